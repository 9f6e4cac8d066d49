// @vitest-environment jsdom
/* The transport panel's controls: what each sends, and what it shows of the state it gets back. */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fireEvent, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { AppSignals } from "../src/state/appSignals";
import { defaultAnalysisParams } from "../src/state/constants";
import { installPageStubs, panelSlot, renderPanel, settle, type PanelRig } from "./support/panelRig";

let rig: PanelRig | null = null;
const open = (opts?: Parameters<typeof renderPanel>[0]) => (rig = renderPanel(opts));

beforeAll(installPageStubs);
afterEach(() => {
  rig?.dispose();
  rig = null;
  vi.restoreAllMocks();
});

/** The menu entry (plain, radio, checkable or submenu) whose label, its first text, is `label`. */
const menuEntry = (label: string): Promise<HTMLElement> =>
  waitFor(() => {
    const found = [...document.querySelectorAll<HTMLElement>("[role^=menuitem]")].find(
      (el) => el.firstChild?.textContent === label,
    );
    if (!found) throw new Error(`no menu entry ${label}`);
    return found;
  });

/** Opens a menu by its button and walks the submenus down to an entry, then chooses it. */
async function choose(t: PanelRig, path: string[], trigger = "Options") {
  await t.user.click(screen.getByRole("button", { name: new RegExp(trigger), hidden: true }));
  for (const sub of path.slice(0, -1)) {
    const entry = await menuEntry(sub);
    entry.focus();
    await t.user.keyboard("{ArrowRight}");
  }
  await t.user.click(await menuEntry(path[path.length - 1]));
  await settle();
}

describe("options menu: radio entries", () => {
  it("Random Pan chosen again renews the pans and sends the mode while playing", async () => {
    const t = open({
      before: (s) => {
        s.transport.setSpatialisation("randomPan");
        s.transport.setRandomPans([0.25, -0.5]);
      },
    });
    await t.play();
    await choose(t, ["Spatialisation", "Random Pan"]);
    expect(t.s.transport.randomPans()).toEqual([]);
    expect(t.argsOf("set_spatialisation_mode")).toEqual([{ mode: "randomPan" }]);
  });

  it("the chosen seed chosen again advances the regeneration counter", async () => {
    const t = open();
    expect(t.s.map.plasmaSeed()).toBe(0.6);
    await choose(t, ["Contours", "0.6 (Default)"]);
    expect([t.s.map.plasmaSeed(), t.s.map.contourRegenerationNonce()]).toEqual([0.6, 1]);
    await choose(t, ["Contours", "0.9"]);
    expect([t.s.map.plasmaSeed(), t.s.map.contourRegenerationNonce()]).toEqual([0.9, 2]);
  });

  it("a MIDI output shown as chosen but unavailable is opened again when chosen again", async () => {
    const t = open({
      answers: {
        midi_list_outputs: [{ id: "3", name: "Synth" }],
        midi_status: { running: true, output_running: false, active_output: null, binding_count: 0 },
      },
    });
    await t.call("refreshMidiInputs");
    await t.call("selectMidiOutput", "3");
    expect(t.s.analysis.status()).toBe("MIDI output unavailable: Synth.");
    t.clear();
    await choose(t, ["MIDI IO", "MIDI Output", "Synth"]);
    expect(t.argsOf("midi_start_output")).toEqual([{ outputId: "3" }]);
  });
});

describe("delay dials", () => {
  const dial = (title: string) => screen.getByRole("button", { name: title, hidden: true });
  const label = (title: string) => dial(title).querySelector(".dial__label")!.textContent;

  it.each([
    ["Delay mix", "set_delay_mix", 0, "0%", 0.02, "2%"],
    ["Delay division", "set_delay_div", 0.5, "1/1", 0.52, "1/1"],
    ["Delay tone", "set_delay_tone", 0.5, "50%", 0.52, "52%"],
    ["Delay feedback", "set_delay_feedback", 0.35, "35%", 0.37, "37%"],
  ])(
    "%s: a wheel step sends and shows the new value, a double click the default",
    async (title, command, byDefault, shown, stepped, steppedText) => {
      const t = open();
      expect(label(title)).toBe(shown);
      fireEvent.wheel(dial(title), { deltaY: -100 });
      await settle();
      const [sentUp] = t.argsOf(command);
      expect(Object.values(sentUp).map((v) => Math.round(Number(v) * 1000) / 1000)).toEqual([stepped]);
      expect(label(title)).toBe(steppedText);
      t.clear();
      fireEvent.dblClick(dial(title));
      await settle();
      expect(t.argsOf(command).map((a) => Object.values(a))).toEqual([[byDefault]]);
      expect(label(title)).toBe(shown);
    },
  );
});

describe("keyboard", () => {
  const dial = (title: string) => screen.getByRole("button", { name: title, hidden: true });

  it.each([
    ["ArrowUp", {}, 0.52],
    ["ArrowRight", {}, 0.52],
    ["ArrowDown", {}, 0.48],
    ["ArrowLeft", { shiftKey: true }, 0.4],
  ])("%s on a focused dial turns it by the wheel's step and is kept from the map", async (key, extra, value) => {
    const t = open();
    const tone = dial("Delay tone");
    tone.focus();
    expect(fireEvent.keyDown(tone, { key, ...extra })).toBe(false);
    await settle();
    expect(t.argsOf("set_delay_tone").map((a) => Math.round(Number(a.tone) * 1000) / 1000)).toEqual([value]);
  });

  it("a key that does not turn a dial is left to the page", async () => {
    const t = open();
    expect(fireEvent.keyDown(dial("Delay tone"), { key: "Home" })).toBe(true);
    await settle();
    expect(t.argsOf("set_delay_tone")).toEqual([]);
  });

  it("each tempo button (halve, double, quadruple, resync) is a Tab stop of its own, in reading order; Enter acts", async () => {
    const t = open();
    const titles = [
      "Halve grid subdivision",
      "Double grid subdivision",
      "Quadruple grid subdivision",
      "Resync BPM grid phase",
    ];
    const buttons = titles.map((title) => screen.getByTitle(title) as HTMLButtonElement);
    expect(buttons.map((b) => b.tabIndex)).toEqual([0, 0, 0, 0]);
    buttons[0].focus();
    for (const next of buttons.slice(1)) {
      await t.user.tab();
      expect(document.activeElement).toBe(next);
    }
    buttons[1].focus();
    const bpm = t.s.map.gridBpm();
    await t.user.keyboard("{Enter}");
    expect(t.s.map.gridBpm()).toBe(bpm * 2);
  });
});

describe("source mixer", () => {
  const loaded = (s: AppSignals) => s.sources.setSourceSlots([panelSlot("a.wav"), null, null, null]);

  it("a rate dial's double click sends rate 1 and shows x1.0; an empty slot's dial is disabled", async () => {
    const t = open({ before: loaded });
    const dials = screen.getAllByRole("button", {
      name: "Layer rate. Wheel/drag to adjust. Double click reset.",
      hidden: true,
    });
    expect(dials.map((d) => d.getAttribute("aria-disabled"))).toEqual([null, "true", "true", "true"]);
    // Still a Tab stop, as are all four faders, but it takes no input.
    const thumbs = [...document.querySelectorAll<HTMLElement>(".transport-attenuator-slider .SliderThumb")];
    expect([...dials, ...thumbs].map((el) => el.tabIndex)).toEqual(new Array(8).fill(0));
    fireEvent.wheel(dials[1], { deltaY: 100 });
    fireEvent.keyDown(dials[1], { key: "ArrowUp" });
    fireEvent.dblClick(dials[1]);
    fireEvent.keyDown(thumbs[1], { key: "ArrowUp" });
    await settle();
    expect(t.names().filter((n) => n === "set_layer_rate" || n === "set_layer_attenuation")).toEqual([]);
    fireEvent.wheel(dials[0], { deltaY: 100 });
    await settle();
    expect(dials[0].textContent).not.toBe("x1.0");
    t.clear();
    fireEvent.dblClick(dials[0]);
    await settle();
    expect(t.argsOf("set_layer_rate").map((a) => Object.values(a).sort())).toEqual([[0, 1]]);
    expect(dials[0].querySelector(".dial__label")!.textContent).toBe("x1.0");
  });

  it("a click on a loaded layer's glyph mutes it and a second click unmutes it", async () => {
    const t = open({ before: loaded });
    const glyph = screen.getByRole("button", { name: "Attenuator 1", hidden: true });
    await t.user.click(glyph);
    await settle();
    expect(t.s.sources.mutedSlots()[0]).toBe(true);
    expect(glyph.classList.contains("transport-attenuator-icon--muted")).toBe(true);
    await t.user.click(glyph);
    await settle();
    expect(t.s.sources.mutedSlots()[0]).toBe(false);
    expect(t.s.analysis.status()).toBe("Layer 1 unmuted.");
  });
});

describe("options menu: checkable entries and the rest", () => {
  const checked = async (label: string) => (await menuEntry(label)).getAttribute("aria-checked");

  it("Limiter flips and sends with or without audio; Loop Overlap sends only while audio runs", async () => {
    const t = open();
    expect(t.s.transport.limiterEnabled()).toBe(true);
    await choose(t, ["Limiter"]);
    expect(t.s.transport.limiterEnabled()).toBe(false);
    expect(t.argsOf("set_limiter_enabled")).toEqual([{ enabled: false }]);
    await choose(t, ["Loop Overlap"]);
    expect(t.s.transport.loopOverlap()).toBe(false);
    expect(t.argsOf("set_loop_overlap")).toEqual([]);
    await t.play();
    await choose(t, ["Loop Overlap"]);
    expect(t.argsOf("set_loop_overlap")).toEqual([{ enabled: true }]);
    await choose(t, ["Limiter"]);
    expect(t.argsOf("set_limiter_enabled")).toEqual([{ enabled: true }]);
    await t.user.click(screen.getByRole("button", { name: /Options/, hidden: true }));
    expect([await checked("Limiter"), await checked("Loop Overlap")]).toEqual(["true", "true"]);
  });

  it("Spatialisation is stored silently while stopped and sent while audio runs", async () => {
    const t = open();
    await choose(t, ["Spatialisation", "X Position"]);
    expect(t.s.transport.spatialisation()).toBe("xPos");
    expect(t.argsOf("set_spatialisation_mode")).toEqual([]);
    await t.play();
    await choose(t, ["Spatialisation", "Y Position"]);
    expect(t.argsOf("set_spatialisation_mode")).toEqual([{ mode: "yPos" }]);
  });

  it("Bake: Tiny-fades sends its flag; both mark the settings changed only with a file chosen", async () => {
    const t = open();
    const before = t.s.window.segmentBurnFades();
    await choose(t, ["Bake", "Tiny-fades"]);
    expect(t.argsOf("set_segment_burn_fades")).toEqual([{ enabled: !before }]);
    expect(t.s.app.settingsDirty()).toBe(false);
    t.s.analysis.setAudioPath("/music/a.wav");
    const pre = t.s.transport.preNormalize();
    await choose(t, ["Bake", "Pre-normalize"]);
    expect(t.s.transport.preNormalize()).toBe(!pre);
    expect(t.s.app.settingsDirty()).toBe(true);
  });

  it.each([
    [["Waveform", "Auto-Select"], (s: AppSignals) => s.sources.waveformAutoSelect(), true],
    [["Sequencer", "Limits", "Analysis Bounds"], (s: AppSignals) => s.map.contourFollowBoundsMode(), "analysis"],
    [["Sequencer", "Rate", "Stay Constant"], (s: AppSignals) => s.map.contourFollowRateMode(), "constant"],
  ])("%j sets its state", async (path, read, expected) => {
    const t = open();
    await choose(t, path);
    expect(read(t.s)).toBe(expected);
  });

  it.each([
    ["WAV — Custom", "custom"],
    ["WAV — Loops", "loops"],
  ])("Export > %s calls the export with %s", async (label, sort) => {
    const t = open();
    const exportWav = vi.fn();
    t.features.provide({ exportWav });
    await choose(t, ["Export", label]);
    expect(exportWav).toHaveBeenCalledWith(sort);
  });
});

describe("options menu: the oversampling lock above 48 kHz", () => {
  it("with the output at 96 kHz and the mode 1x the entry is disabled and choosing it does nothing", async () => {
    const t = open({ before: (s) => s.transport.setOutputSampleRateHz(96000) });
    t.s.transport.setOversamplingMode("1x");
    await t.user.click(screen.getByRole("button", { name: /Options/, hidden: true }));
    const entry = await menuEntry("Oversampling");
    expect([entry.getAttribute("aria-disabled"), entry.hasAttribute("data-disabled")]).toEqual(["true", true]);
    await t.user.click(entry);
    await settle();
    expect(t.s.transport.oversamplingMode()).toBe("1x");
    expect(t.argsOf("set_oversampling_mode")).toEqual([]);
  });

  it("with the mode auto at 96 kHz it can be chosen and sets 1x; at 48 kHz 1x turns to auto", async () => {
    const t = open({ before: (s) => s.transport.setOutputSampleRateHz(96000) });
    t.s.transport.setOversamplingMode("auto");
    await choose(t, ["Oversampling"]);
    expect(t.s.transport.oversamplingMode()).toBe("1x");
    expect(t.argsOf("set_oversampling_mode")).toEqual([{ mode: "1x" }]);
    t.clear();
    t.s.transport.setOutputSampleRateHz(48000);
    await choose(t, ["Oversampling"]);
    expect(t.s.transport.oversamplingMode()).toBe("auto");
    expect(t.argsOf("set_oversampling_mode")).toEqual([{ mode: "auto" }]);
  });
});

describe("BPM fields", () => {
  const field = (label: string) =>
    screen.getAllByRole("textbox", { name: label, hidden: true }).find((el) => el.tagName === "INPUT")!;

  it.each([
    ["Grid BPM", "abc", 120, "120.0"],
    ["Grid BPM", "5000", 2800, "2800.0"],
    ["Path BPM", "0.05", 0.1, "0.100"],
    ["Path BPM", "7.5", 7.5, "7.50"],
  ])("%s: typing %s and leaving stores %d and shows %s", async (label, typed, stored, shown) => {
    const t = open();
    const read = () => (label === "Grid BPM" ? t.s.map.gridBpm() : t.s.map.contourFollowBpm());
    if (label === "Grid BPM") t.s.map.setGridBpm(120);
    else t.s.map.setContourFollowBpm(120);
    const input = field(label) as HTMLInputElement;
    await t.user.click(input);
    await t.user.type(input, typed, { initialSelectionStart: 0, initialSelectionEnd: input.value.length });
    await t.user.keyboard("{Enter}");
    await settle();
    expect(document.activeElement).not.toBe(input);
    expect(read()).toBe(stored);
    expect(input.value).toBe(shown);
  });

  it("the shown text is not replaced while the field has focus", async () => {
    const t = open();
    const input = field("Grid BPM") as HTMLInputElement;
    await t.user.clear(input);
    await t.user.type(input, "90.");
    expect(t.s.map.gridBpm()).toBe(90);
    expect(input.value).toBe("90.");
  });
});

describe("grid quantize buttons and the tempo watcher", () => {
  it("x2 on 300 stores 600 and, while audio runs, the engine gets the clamped 480 with the snap flag", async () => {
    const t = open({ before: (s) => s.map.setGridBpm(300) });
    await t.play();
    await t.user.click(screen.getByTitle("Double grid subdivision"));
    await settle();
    expect(t.s.map.gridBpm()).toBe(600);
    expect(t.argsOf("set_global_bpm")).toEqual([{ bpm: 480 }]);
    expect(t.argsOf("set_bpm_align")).toEqual([{ enabled: t.s.map.snapToGrid() }]);
  });

  it.each([
    ["Quadruple grid subdivision", 800, 1000],
    ["Halve grid subdivision", 0.15, 0.1],
  ])("%s on %d gives %d; nothing is sent while stopped", async (title, from, to) => {
    const t = open({ before: (s) => s.map.setGridBpm(from) });
    await t.user.click(screen.getByTitle(title));
    await settle();
    expect(t.s.map.gridBpm()).toBe(to);
    expect(t.names()).not.toContain("set_global_bpm");
  });

  it("the resync button sends resync_bpm_grid", async () => {
    const t = open();
    await t.user.click(screen.getByRole("button", { name: "Resync BPM grid phase", hidden: true }));
    await settle();
    expect(t.names()).toEqual(["resync_bpm_grid"]);
  });
});

describe("output meter latches", () => {
  afterEach(() => vi.useRealTimers());
  const lamps = () => ({
    clip: [...document.querySelectorAll(".output-meter__clip")].map((e) =>
      e.classList.contains("output-meter__clip--on"),
    ),
    lim: document.querySelector(".output-meter__lim")!.classList.contains("output-meter__lim--on"),
  });
  const stats = (l: number, r: number) => ({ meter_l: l, meter_r: r }) as never;

  it("0.999 lights a clip lamp per channel with the limiter off, for one second after the last such value", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const t = open({ before: (s) => s.transport.setLimiterEnabled(false) });
    t.s.transport.setCloudStats(stats(0.999, 0.5));
    expect(lamps()).toEqual({ clip: [true, false], lim: false });
    vi.advanceTimersByTime(600);
    t.s.transport.setCloudStats(stats(0.999, 0.2));
    vi.advanceTimersByTime(900);
    expect(lamps().clip).toEqual([true, false]);
    vi.advanceTimersByTime(200);
    expect(lamps().clip).toEqual([false, false]);
  });

  it("with the limiter on only the left channel's latch lights LIM", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const t = open();
    t.s.transport.setCloudStats(stats(0.2, 1));
    expect(lamps()).toEqual({ clip: [false, false], lim: false });
    t.s.transport.setCloudStats(stats(0.999, 1));
    expect(lamps()).toEqual({ clip: [false, false], lim: true });
    expect(document.querySelector(".output-meter__lim")!.getAttribute("title")).toBe("Limiter: On");
    vi.advanceTimersByTime(1001);
    expect(lamps().lim).toBe(false);
  });
});

describe("source mixer glyph gestures", () => {
  const glyph = (n: number) => screen.getByRole("button", { name: `Attenuator ${n}`, hidden: true });
  const loadedFirst = (s: AppSignals) => s.sources.setSourceSlots([panelSlot("a.wav"), null, null, null]);

  it("Ctrl-click on a loaded layer unloads it; on an empty one it does nothing", async () => {
    const t = open({ before: loadedFirst });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await t.user.keyboard("{Control>}");
    await t.user.click(glyph(2));
    await settle();
    expect(t.names()).toEqual([]);
    await t.user.click(glyph(1));
    await t.user.keyboard("{/Control}");
    await settle();
    expect(t.argsOf("clear_source_slot")).toEqual([{ slot: 0 }]);
    expect(t.s.sources.sourceSlots()[0]).toBeNull();
    expect(glyph(1).classList.contains("transport-attenuator-icon--loaded")).toBe(false);
  });

  it("Shift-click opens the file picker for that slot, loaded or empty, once per press and click", async () => {
    const t = open({
      before: loadedFirst,
      openPaths: ["/music/b.wav", "/music/c.wav"],
      answers: { prepare_audio: { params: defaultAnalysisParams, overview: [] } },
    });
    await t.user.keyboard("{Shift>}");
    await t.user.click(glyph(3));
    await t.user.keyboard("{/Shift}");
    await settle();
    expect(t.dialogs).toHaveLength(1);
    expect(t.s.sources.analysisTargetSlot()).toBe(2);
    expect(t.argsOf("prepare_audio")[0]).toMatchObject({ path: "/music/b.wav" });
    await t.user.keyboard("{Shift>}");
    await t.user.click(glyph(1));
    await t.user.keyboard("{/Shift}");
    await settle();
    expect(t.dialogs).toHaveLength(2);
    expect([t.s.sources.analysisTargetSlot(), t.s.analysis.audioPath()]).toEqual([0, "/music/c.wav"]);
  });

  it("a click without a press (keyboard) toggles the mute once; the context menu is kept from a loaded glyph", async () => {
    const t = open({ before: loadedFirst });
    fireEvent.click(glyph(1));
    await settle();
    expect(t.s.sources.mutedSlots()[0]).toBe(true);
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    glyph(1).dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    const emptyMenu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    glyph(2).dispatchEvent(emptyMenu);
    expect(emptyMenu.defaultPrevented).toBe(false);
  });
});

describe("Play and Record while the transport starts", () => {
  const loaded = (s: AppSignals) => s.sources.setSourceSlots([panelSlot("a.wav"), null, null, null]);
  const play = () => document.querySelector<HTMLButtonElement>(".transport-btn--play")!;
  const record = () => screen.getByRole("button", { name: /record/i, hidden: true }) as HTMLButtonElement;

  it("Play is marked disabled and greyed, and Record stays off, until the start has answered", async () => {
    // The panel's own style sheet, which the test build leaves out.
    const sheet = document.createElement("style");
    sheet.textContent = readFileSync(join(__dirname, "../src/transport/panel/panel.css"), "utf8");
    document.head.append(sheet);
    let answer = () => {};
    const t = open({
      before: loaded,
      answers: { get_output_sample_rate: () => new Promise((resolve) => (answer = () => resolve(48000))) },
    });
    const look = () => [
      play().getAttribute("aria-disabled"),
      Number(getComputedStyle(play()).opacity || 1),
      record().disabled,
    ];
    expect(look()).toEqual(["false", 1, true]);
    fireEvent.click(play());
    await settle();
    expect(t.s.transport.audioRunning()).toBe(true);
    expect(look()).toEqual(["true", 0.45, true]);
    // A press meanwhile is ignored.
    fireEvent.click(play());
    answer();
    await settle();
    expect(look()).toEqual(["false", 1, false]);
    expect(play().getAttribute("aria-label")).toBe("Stop");
    sheet.remove();
  });

  it("Play in one-shot mode without an output device shows the failure, goes dark and leaves Record off", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const t = open({ before: loaded, answers: { get_output_sample_rate: new Error("No default output device") } });
    fireEvent.click(play());
    await settle();
    expect(t.s.analysis.status()).toBe("Audio start failed: No default output device");
    expect([play().getAttribute("aria-label"), play().classList.contains("active"), record().disabled]).toEqual([
      "Play",
      false,
      true,
    ]);
  });
});
