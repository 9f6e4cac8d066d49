import { afterEach, describe, expect, it, vi } from "vitest";
import type { OpenDialogOptions } from "../src/shell/facilities";
import { makeWindowHandlers, windowTableDialog } from "../src/realtime/windowTables";
import { makeHarness } from "./support/harness";

const tooLong = "Window file is 9.00s. Maximum supported window length is 8.00s.";

function setup(frames = 1) {
  const h = makeHarness();
  h.answers.set("load_window_table", { frame_size: 2048, frames });
  h.answers.set("get_window_thumbnail", (a: Record<string, unknown>) => `thumb:${a.path}`);
  h.answers.set("get_window_plot_frames", ["p0", "p1", "p2"]);
  const dialogs: OpenDialogOptions[] = [];
  let chosen: string | string[] | null = null;
  const loopRefresh = vi.fn(async () => {});
  const w = makeWindowHandlers({
    appSignals: h.appSignals,
    backend: h.backend,
    open: async (options) => {
      dialogs.push(options ?? {});
      return chosen;
    },
    updateLoopingState: loopRefresh,
  });
  h.appSignals.window.setWindowPresetPaths({ flat: "/res/factory_flat.wt", "preset-d": "/res/tarvix_preset_D.wt" });
  return { h, w, dialogs, loopRefresh, choose: (p: string | string[] | null) => (chosen = p) };
}

afterEach(() => vi.restoreAllMocks());

describe("loading a grain envelope", () => {
  it("a preset loads its table, then its thumbnail, then resets the morph", async () => {
    const { h, w } = setup();
    h.appSignals.window.setWindowMorph(0.6);
    await w.applyWindowPreset("flat");
    expect(h.sent).toEqual([
      ["load_window_table", { path: "/res/factory_flat.wt" }],
      ["get_window_thumbnail", { path: "/res/factory_flat.wt" }],
      ["set_window_morph", { morph: 0 }],
    ]);
    const win = h.appSignals.window;
    expect(win.windowPresetActiveId()).toBe("flat");
    expect(win.windowTablePath()).toBe("Flat");
    expect(win.windowTableFilePath()).toBe("/res/factory_flat.wt");
    expect(win._windowTableInfo()).toEqual({ frame_size: 2048, frames: 1 });
    expect(win.windowTableIsMorphable()).toBe(false);
    expect(win.windowMorph()).toBe(0);
    expect(win.windowThumbnailUrl()).toBe("thumb:/res/factory_flat.wt");
    expect(win.windowPlotFrames()).toEqual([]);
    expect(h.appSignals.analysis.status()).toBe("Grain Envelope: Flat");
  });

  it.each([
    ["/env/Morph.WTB", 8, true],
    ["/env/set.wt", 140, true],
    ["/env/one.wt", 1, false],
    ["C:\\env\\short.wav", 1, false],
    // Only wavetable files morph, whatever the reader answers.
    ["/env/odd.flac", 3, false],
  ])("%s with %i frames is morphable: %s", async (path, frames, morphable) => {
    const { h, w } = setup(frames);
    await w.loadWindowTableFromPath(path);
    const win = h.appSignals.window;
    expect(win.windowTableIsMorphable()).toBe(morphable);
    expect(win.windowPlotFrames()).toEqual(morphable ? ["p0", "p1", "p2"] : []);
    expect(h.names().includes("get_window_plot_frames")).toBe(morphable);
    if (morphable) expect(h.sent.at(-1)).toEqual(["get_window_plot_frames", { path, width: 84, height: 84 }]);
    const name = path.split(/[/\\]/).pop();
    expect(win.windowTablePath()).toBe(name);
    expect(h.appSignals.analysis.status()).toBe(`Grain Envelope: ${name}`);
  });

  it.each([
    // The engine keeps the previous table when the load itself fails ...
    ["load_window_table", "/res/factory_flat.wt", "Flat"],
    // ... and plays the new one when a later step fails (the name is shown once the thumbnail came).
    ["get_window_thumbnail", "/env/long.wav", "Flat"],
    ["set_window_morph", "/env/long.wav", "long.wav"],
  ])("a failure of %s shows the reject dialog and names the table that plays", async (failing, playing, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { h, w } = setup();
    await w.applyWindowPreset("flat");
    h.appSignals.window.setWindowMorph(0.3);
    h.failures.set(failing, tooLong);
    await w.loadWindowTableFromPath("/env/long.wav");
    const win = h.appSignals.window;
    expect(win.windowRejectMessage()).toBe(tooLong);
    expect(h.appSignals.analysis.status()).toBe(`Envelope load failed: ${tooLong}`);
    expect(win.windowTableFilePath()).toBe(playing);
    expect(win.windowThumbnailUrl()).toBeNull();
    expect(win.windowPlotFrames()).toEqual([]);
    expect(win.windowTablePath()).toBe(shown);
    expect(win.windowPresetActiveId()).toBe("flat");
    // A table the engine took starts at morph 0.
    expect(win.windowMorph()).toBe(failing === "load_window_table" ? 0.3 : 0);
    expect(console.error).toHaveBeenCalled();
    w.dismissWindowReject();
    expect(win.windowRejectMessage()).toBeNull();
  });

  it("running loops restart with the new table unless the caller restarts them", async () => {
    const { h, w, loopRefresh } = setup();
    await w.loadWindowTableFromPath("/env/a.wav");
    expect(loopRefresh).not.toHaveBeenCalled();
    h.appSignals.transport.setAudioRunning(true);
    await w.applyWindowPreset("flat", { skipLoopingRefresh: true });
    expect(loopRefresh).not.toHaveBeenCalled();
    await w.loadWindowTableFromPath("/env/a.wav", "A");
    expect(loopRefresh).toHaveBeenCalledTimes(1);
  });

  it("a failed loop restart is no envelope failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { h, w, loopRefresh } = setup();
    loopRefresh.mockRejectedValueOnce(new Error("[updateLoopingState:start_multi_source_loops] boom"));
    h.appSignals.transport.setAudioRunning(true);
    await w.loadWindowTableFromPath("/env/a.wav");
    expect(h.appSignals.analysis.status()).toBe("Grain Envelope: a.wav");
    expect(h.appSignals.window.windowRejectMessage()).toBeNull();
  });
});

describe("presets and import", () => {
  it("an unknown preset does nothing; an unresolved one is only marked active", async () => {
    const { h, w } = setup();
    await w.applyWindowPreset("nope");
    expect(h.appSignals.window.windowPresetActiveId()).toBe("flat");
    await w.applyWindowPreset("gaussian");
    expect(h.appSignals.window.windowPresetActiveId()).toBe("gaussian");
    expect(h.sent).toEqual([]);
  });

  it("the 140-envelope preset is loaded under its label", async () => {
    const { h, w } = setup(140);
    await w.applyWindowPreset("preset-d");
    expect(h.appSignals.window.windowTablePath()).toMatch(/^140 Handmade Envelopes by /);
    expect(h.appSignals.window.windowTableIsMorphable()).toBe(true);
  });

  it("an imported file clears the active preset; a cancelled dialog changes nothing", async () => {
    const { h, w, dialogs, choose } = setup();
    await w.pickWindowTable();
    expect(dialogs).toEqual([windowTableDialog]);
    expect(windowTableDialog).toEqual({
      multiple: false,
      title: "Import Wavetable. Any mono wav. For morphing use a valid .wt file",
      filters: [{ name: "Envelope Tables", extensions: ["wt", "wtb", "wav", "aif", "aiff", "flac"] }],
    });
    expect(h.appSignals.window.windowPresetActiveId()).toBe("flat");
    expect(h.sent).toEqual([]);
    choose(["/env/mine.wt"]);
    await w.pickWindowTable();
    expect(h.appSignals.window.windowPresetActiveId()).toBeNull();
    expect(h.appSignals.window.windowTableFilePath()).toBe("/env/mine.wt");
    expect(h.appSignals.window.windowTablePath()).toBe("mine.wt");
  });
});
