// @vitest-environment jsdom
/* The transport panel's controls: what each sends, and what it shows of the state it gets back. */
import { fireEvent, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { AppSignals } from "../src/state/appSignals";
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

describe("source mixer", () => {
  const loaded = (s: AppSignals) => s.sources.setSourceSlots([panelSlot("a.wav"), null, null, null]);

  it("a rate dial's double click sends rate 1 and shows x1.0; an empty slot's dial is disabled", async () => {
    const t = open({ before: loaded });
    const dials = screen.getAllByRole("button", {
      name: "Layer rate. Wheel/drag to adjust. Double click reset.",
      hidden: true,
    });
    expect(dials.map((d) => (d as HTMLButtonElement).disabled)).toEqual([false, true, true, true]);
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
