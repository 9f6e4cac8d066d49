import { createEffect, createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { appSignals, createAppSignals } from "../src/state/appSignals";
import { createSignalGroup, setterName } from "../src/state/signalGroup";

/** Counts how often an effect reading `read` runs after its first run. */
function countRuns(read: () => unknown) {
  let runs = -1;
  const dispose = createRoot((d) => {
    createEffect(() => {
      read();
      runs += 1;
    });
    return d;
  });
  return { runs: () => runs, dispose };
}

describe("setter names", () => {
  it.each([
    ["audioPath", "setAudioPath"],
    ["_windowTableInfo", "setWindowTableInfo"],
    ["_mapEditDebug", "setMapEditDebug"],
    ["_multiSourceDebug", "setMultiSourceDebug"],
    ["osPlatform", "setOsPlatform"],
  ])("%s → %s", (field, setter) => expect(setterName(field)).toBe(setter));

  it("every field of every group has its getter and setter", () => {
    const store = createRoot(() => createAppSignals());
    expect(Object.keys(store)).toEqual(["app", "analysis", "transport", "window", "map", "sources", "postcards"]);
    expect(typeof store.window.setWindowTableInfo).toBe("function");
    expect(typeof store.map.setMapEditDebug).toBe("function");
    expect(typeof store.sources.setMultiSourceDebug).toBe("function");
  });
});

describe("initial values", () => {
  it.each([
    [() => appSignals.app.appVersion(), ""],
    [() => appSignals.analysis.progress(), 0],
    [() => appSignals.transport.playMode(), "oneShot"],
    [() => appSignals.transport.recordingMaxBytes(), 52428800],
    [() => appSignals.transport.oversamplingMode(), "1x"],
    [() => appSignals.transport.outputSampleRateHz(), null],
    [() => appSignals.window.windowPresetActiveId(), "flat"],
    [() => appSignals.map.gridBpm(), 140],
    [() => appSignals.map.contourFollowBoundsMode(), "viewport"],
    [() => appSignals.sources.layerRateDials(), [0.5, 0.5, 0.5, 0.5]],
    [() => appSignals.sources.slotAttenuations(), [1, 1, 1, 1]],
    [() => appSignals.sources.sourceSlots(), [null, null, null, null]],
    [() => appSignals.sources.layerSegLevels(), [[], [], [], []]],
  ])("field %#", (read, expected) => expect(read()).toEqual(expected));

  it("params start as the default analysis parameters", () => {
    expect(appSignals.analysis.params()).toEqual({
      window_size: 1024,
      hop_size: 256,
      fft_size: 1024,
      novelty_kernel: 33,
      novelty_filter: 5,
      novelty_threshold: 0.1,
      min_slice_length: 32,
      max_simultaneous_grains: 96,
    });
  });

  it("per-slot arrays are not shared between slots", () => {
    const levels = appSignals.sources.layerSegLevels();
    expect(levels[0]).not.toBe(levels[1]);
  });
});

describe("setter semantics", () => {
  it("an identical value notifies nobody; a different one notifies", () => {
    const group = createRoot(() => createSignalGroup({ status: "", progress: 0 }));
    const counter = countRuns(group.status);
    group.setStatus("");
    expect(counter.runs()).toBe(0);
    group.setStatus("Analysis done.");
    expect(counter.runs()).toBe(1);
    group.setStatus("Analysis done.");
    expect(counter.runs()).toBe(1);
    counter.dispose();
  });

  it("takes a function of the previous value", () => {
    const group = createRoot(() => createSignalGroup({ analysisKey: 0 }));
    group.setAnalysisKey((k) => k + 1);
    group.setAnalysisKey((k) => k + 1);
    expect(group.analysisKey()).toBe(2);
  });

  it("returning the same array from an updater notifies nobody; a copy notifies", () => {
    const group = createRoot(() => createSignalGroup({ mutedSlots: [false, false, false, false] }));
    const counter = countRuns(group.mutedSlots);
    const before = group.mutedSlots();
    group.setMutedSlots((prev) => prev);
    expect(counter.runs()).toBe(0);
    group.setMutedSlots((prev) => prev.map((m, i) => (i === 2 ? true : m)));
    expect(counter.runs()).toBe(1);
    expect(group.mutedSlots()).toEqual([false, false, true, false]);
    expect(before).toEqual([false, false, false, false]);
    counter.dispose();
  });

  it("stores a record value as given, not as an updater", () => {
    const group = createRoot(() => createSignalGroup({ windowPresetIcons: {} as Record<string, string[]> }));
    const icons = { flat: ["a"] };
    group.setWindowPresetIcons(icons);
    expect(group.windowPresetIcons()).toBe(icons);
  });
});

describe("per-slot arrays keep four elements", () => {
  it.each([
    ["short", [true], [true, false, false, false]],
    ["long", [true, true, true, true, true], [true, true, true, true]],
    ["not an array", "yes" as unknown as boolean[], [false, false, false, false]],
  ])("%s input", (_name, input, expected) => {
    const store = createRoot(() => createAppSignals());
    store.sources.setMutedSlots(input);
    expect(store.sources.mutedSlots()).toEqual(expected);
  });

  it("a correct array is stored as the same object", () => {
    const store = createRoot(() => createAppSignals());
    const rates = [0.5, 0.25, 0.75, 1];
    store.sources.setLayerRateDials(rates);
    expect(store.sources.layerRateDials()).toBe(rates);
  });

  it("other groups store arrays of any length", () => {
    const store = createRoot(() => createAppSignals());
    store.analysis.setLevels([0.1, 0.2]);
    expect(store.analysis.levels()).toEqual([0.1, 0.2]);
  });
});
