import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnalysisResult } from "../src/backend/types";
import { buildFeatures } from "../src/app/commonInput";
import { analysisRunFeatureDeps, sourceSlotFeatureDeps } from "../src/app/featureFactories";
import { TestFeatures } from "./support/features";
import { makeAnalysisParamHandlers } from "../src/sources/analysisParams";
import { makeAnalysisRunHandlers } from "../src/sources/analysisRun";
import {
  defaultAnalysisParamText,
  deriveAnalysisPresetParams,
  parseParamText,
  sanitizeAnalysisParams,
} from "../src/sources/params";
import { makeSourceSlotHandlers } from "../src/sources/slots";
import { createAppSignals } from "../src/state/appSignals";
import { defaultAnalysisParams } from "../src/state/constants";
import { createRuntime } from "../src/state/runtime";
import { testCommonInput } from "./support/commonInput";

const result = (n: number): AnalysisResult => ({
  segments: Array.from({ length: n }, (_, i) => ({ start: i * 100, end: i * 100 + 100 })),
  features: [],
  points: Array.from({ length: n }, (_, i) => [i / n, -i / n]),
  positions: Array.from({ length: n }, (_, i) => i / n),
  novelty: [],
  rms: Array.from({ length: n }, () => 0.5),
});

type Pending = {
  name: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
};

/** A feature set over a scripted back end: commands named in `held` wait until released. */
function setup(
  opts: {
    held?: string[];
    answers?: Record<string, unknown>;
    confirm?: boolean;
    open?: () => Promise<string>;
    /** A map canvas exists (pins are then placed). */
    canvas?: boolean;
  } = {},
) {
  const log: { name: string; args: Record<string, unknown> }[] = [];
  const pending: Pending[] = [];
  const held = new Set(opts.held ?? []);
  const answers: Record<string, unknown> = {
    prepare_audio: { params: { ...defaultAnalysisParams, fft_size: 2048, window_size: 2048 }, overview: [0, 1] },
    analyze_audio: result(3),
    get_waveform_overview: [0.1, 0.2],
    ...opts.answers,
  };
  const invoke = (name: string, args: Record<string, unknown> = {}) => {
    log.push({ name, args });
    if (held.has(name)) return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
    const given = answers[name];
    const a = typeof given === "function" ? given(args) : given;
    if (a instanceof Error) return Promise.reject(a.message);
    return Promise.resolve(a ?? null);
  };
  return createRoot(() => {
    const appSignals = createAppSignals();
    const runtime = createRuntime();
    const features = new TestFeatures();
    const common = testCommonInput({
      appSignals,
      runtime,
      features,
      invoke: invoke as never,
      open: opts.open ?? (async () => "/music/a.wav"),
      ...(opts.canvas ? { getCanvasRef: () => ({}) as HTMLCanvasElement } : {}),
    });
    const updateLoopingState = vi.fn(async () => {});
    const updatePin = vi.fn();
    buildFeatures(common, features, [
      () => ({ renderStatic: () => {}, updatePin, updateLoopingState, recomputeMetaMap: () => {} }),
      (c) => makeAnalysisParamHandlers(c),
      (c, f) =>
        makeSourceSlotHandlers(c, {
          pageConfirm: () => opts.confirm ?? true,
          devicePixelRatio: () => 1,
          ...sourceSlotFeatureDeps(f),
        }),
      (c, f) =>
        makeAnalysisRunHandlers(c, {
          nextFrame: async () => {},
          ...analysisRunFeatureDeps(f),
          now: () => 1000,
        }),
    ]);
    const call = <R = unknown>(name: string, ...args: unknown[]) => features.callByName<R>(name, ...args);
    const release = async (name: string, value: unknown) => {
      const i = pending.findIndex((p) => p.name === name);
      const [p] = pending.splice(i, 1);
      if (value instanceof Error) p.reject(value.message);
      else p.resolve(value);
      await settle();
    };
    return { appSignals, runtime, features, call, log, pending, release, updateLoopingState, updatePin };
  });
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("parameters", () => {
  it("sanitises to whole numbers with window ≤ fft and hop ≤ window", () => {
    expect(
      sanitizeAnalysisParams({
        fft_size: 256,
        window_size: 1024,
        hop_size: 700,
        novelty_kernel: 4,
        novelty_filter: Number.NaN,
        novelty_threshold: -1,
        min_slice_length: 0,
      }),
    ).toEqual({
      window_size: 256,
      hop_size: 256,
      fft_size: 256,
      novelty_kernel: 5,
      novelty_filter: 1,
      novelty_threshold: 0,
      min_slice_length: 1,
      max_simultaneous_grains: 128,
    });
  });

  it.each([
    [
      "B",
      {
        novelty_kernel: 25,
        novelty_threshold: 0.0125,
        min_slice_length: 128,
        novelty_filter: 10,
        fft_size: 2048,
        window_size: 1024,
        hop_size: 256,
      },
    ],
    [
      "E",
      { fft_size: 512, window_size: 512, hop_size: 512, novelty_kernel: 27, novelty_filter: 20, min_slice_length: 160 },
    ],
    ["A", { ...defaultAnalysisParams }],
  ] as const)("preset %s on the defaults", (letter, expected) => {
    expect(deriveAnalysisPresetParams(letter, { ...defaultAnalysisParams })).toMatchObject(expected);
  });

  it.each([
    ["1e", null],
    ["-", null],
    ["abc", null],
    ["34", 34],
    ["-2.5e+1", -25],
    [".5", 0.5],
    ["", 0],
  ])("reads %j as %s", (text, value) => {
    expect(parseParamText(text)).toBe(value);
  });

  it("writes the shortest texts", () => {
    expect(defaultAnalysisParamText(defaultAnalysisParams)).toMatchObject({
      novelty_threshold: "0.1",
      hop_size: "256",
    });
    expect(
      defaultAnalysisParamText({ ...defaultAnalysisParams, max_simultaneous_grains: undefined as never })
        .max_simultaneous_grains,
    ).toBe("128");
  });

  it("a half-typed field still marks the settings changed and shows the ready line", async () => {
    const t = setup();
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 1);
    t.appSignals.app.setSettingsDirty(false);
    t.appSignals.analysis.setStatus("");
    t.call("updateParam", "hop_size", "1e");
    expect(t.appSignals.analysis.params().hop_size).toBe(256);
    expect(t.appSignals.app.settingsDirty()).toBe(true);
    expect(t.appSignals.analysis.status()).toBe("Source: a.wav ✂︎┈┈ Ready to segment into layer 2 (Custom).");
  });

  it("keeps a half-typed field and stores an odd kernel", () => {
    const t = setup();
    t.call("updateParam", "novelty_kernel", "34");
    expect(t.appSignals.analysis.params().novelty_kernel).toBe(35);
    expect(t.call<Record<string, string>>("paramText").novelty_kernel).toBe("34");
    t.call("updateParam", "novelty_threshold", "1e");
    expect(t.appSignals.analysis.params().novelty_threshold).toBe(0.1);
    expect(t.call<Record<string, string>>("paramText").novelty_threshold).toBe("1e");
    expect(t.appSignals.analysis.activeAnalysisPreset()).toBeNull();
  });

  it("compounds presets before a preparation and derives from the suggestion after it", async () => {
    const t = setup();
    t.call("applyAnalysisPreset", "B");
    t.call("applyAnalysisPreset", "B");
    expect(t.appSignals.analysis.params().novelty_threshold).toBeCloseTo(0.1 / 64, 12);
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
    t.call("applyAnalysisPreset", "B");
    const once = t.appSignals.analysis.params();
    t.call("applyAnalysisPreset", "B");
    expect(t.appSignals.analysis.params()).toEqual(once);
    expect(t.appSignals.analysis.status()).toBe("Source: a.wav ✂︎┈┈ Ready to segment into layer 1 (Preset B).");
  });
});

describe("slots", () => {
  it.each([
    [[true, true, true, true], 2, 2, 3],
    [[true, false, true, false], 0, 1, 2],
    [[false, false, false, false], 3, 3, 0],
    [[true, true, true, false], 0, 3, 0],
  ])("full %j from %d claims %d and then starts at %d", (full, next, claimed, after) => {
    const t = setup();
    t.appSignals.sources.setSourceSlots(
      full.map((f) => (f ? { path: "/x", filename: "x", analysis: result(1), overview: [] } : null)),
    );
    t.appSignals.sources.setNextSourceSlot(next);
    expect(t.call("claimNextSourceSlot")).toBe(claimed);
    expect(t.appSignals.sources.nextSourceSlot()).toBe(after);
  });

  it("finds a slot by path with either separator", () => {
    const t = setup();
    t.appSignals.sources.setSourceSlots([
      null,
      { path: "C:\\music\\a.wav", filename: "a.wav", analysis: result(1), overview: [] },
      null,
      null,
    ]);
    expect(t.call("findSourceSlotByPath", "C:/music/a.wav")).toBe(1);
    expect(t.call("findSourceSlotByPath", "C:/music/b.wav")).toBeNull();
  });
});

describe("runs and their tokens", () => {
  it("runs, loads the slot and ends ready for the next file", async () => {
    const t = setup();
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
    await t.call("runAnalysis");
    const names = t.log.map((e) => e.name);
    expect(names.slice(names.indexOf("analyze_audio") - 2)).toEqual([
      "cancel_analysis",
      "set_max_simultaneous_grains",
      "analyze_audio",
      "get_waveform_overview",
      "load_source_slot",
    ]);
    const load = t.log.find((e) => e.name === "load_source_slot")!.args;
    expect(load).toMatchObject({ slot: 0, path: "/music/a.wav", loopMode: "forward", activate: false });
    expect(load.pans).toEqual([-1, expect.closeTo(-1 / 3, 12), expect.closeTo(1 / 3, 12)]);
    const { analysis, sources, map } = t.appSignals;
    expect(analysis.status()).toBe("Analysis complete. Segments: 3 (Preset A).");
    expect(analysis.busy()).toBe(false);
    expect(analysis.audioPath()).toBeNull();
    expect(sources.sourceSlots()[0]?.filename).toBe("a.wav");
    expect(map.mapAnchorSlot()).toBe(0);
  });

  it("a loaded layer analysed again keeps the archive's name; another file in its slot drops it", async () => {
    const t = setup();
    const { sources } = t.appSignals;
    const extracted = "/tmp/s/audio/slot0_a.wav.wav";
    sources.setSourceSlots([
      { path: extracted, filename: "a.wav", originalName: "a.wav", analysis: result(1), overview: [] },
      null,
      null,
      null,
    ]);
    sources.setAnalysisTargetSlot(0);
    await t.call("runAnalysis");
    expect(sources.sourceSlots()[0]).toMatchObject({ path: extracted, filename: "a.wav", originalName: "a.wav" });
    await t.call("loadSelectionIntoSlot", "/music/b.wav", 0);
    await t.call("runAnalysis");
    expect(sources.sourceSlots()[0]?.filename).toBe("b.wav");
    expect(sources.sourceSlots()[0]?.originalName).toBeUndefined();
  });

  it("says so when there is no file", async () => {
    const t = setup();
    await t.call("runAnalysis");
    expect(t.appSignals.analysis.status()).toBe("Pick an audio file first.");
    expect(t.log).toEqual([]);
  });

  it("reports an unregistered engine command and keeps the result without writing the slot", async () => {
    const t = setup({ answers: { load_source_slot: new Error("unknown command: load_source_slot") } });
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 1);
    await t.call("runAnalysis");
    const { analysis, sources } = t.appSignals;
    expect(analysis.status()).toBe("Analysis failed: unknown command: load_source_slot");
    expect(analysis.analysis()?.segments).toHaveLength(3);
    expect(sources.sourceSlots()[1]).toBeNull();
    expect(analysis.audioPath()).toBe("/music/a.wav");
    expect(analysis.busy()).toBe(false);
  });

  it("ignores a stopped run's late answer when a second run follows", async () => {
    const t = setup({ held: ["analyze_audio"] });
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
    const first = t.call<Promise<void>>("runAnalysis");
    await settle();
    t.call("stopAnalysis");
    expect(t.appSignals.analysis.status()).toBe("Stopping analysis...");
    const second = t.call<Promise<void>>("runAnalysis");
    await settle();
    await t.release("analyze_audio", result(7));
    await first;
    expect(t.appSignals.analysis.analysis()).toBeNull();
    expect(t.appSignals.analysis.busy()).toBe(true);
    await t.release("analyze_audio", result(2));
    await second;
    expect(t.appSignals.analysis.analysis()?.segments).toHaveLength(2);
    expect(t.appSignals.analysis.busy()).toBe(false);
  });

  it("fails the run when the engine refuses the grain limit, and analyses nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const t = setup({ answers: { set_max_simultaneous_grains: new Error("sending on a dead channel") } });
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
    await t.call("runAnalysis");
    const { analysis, sources } = t.appSignals;
    expect(analysis.status()).toBe("Analysis failed: sending on a dead channel");
    expect(t.log.map((e) => e.name)).not.toContain("analyze_audio");
    expect([analysis.busy(), analysis.analysis(), sources.sourceSlots()[0]]).toEqual([false, null, null]);
    vi.restoreAllMocks();
  });

  it("shows a cancellation by another request", async () => {
    const t = setup({ answers: { analyze_audio: new Error("analysis_cancelled") } });
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
    await t.call("runAnalysis");
    expect(t.appSignals.analysis.status()).toBe("Analysis cancelled.");
  });

  it("a late preparation does not end a run's busy state", async () => {
    const t = setup({ held: ["prepare_audio", "analyze_audio"] });
    const prep = t.call<Promise<void>>("loadSelectionIntoSlot", "/music/a.wav", 0);
    await settle();
    t.call("stopAnalysis");
    const run = t.call<Promise<void>>("runAnalysis");
    await settle();
    await t.release("prepare_audio", { params: { ...defaultAnalysisParams }, overview: [] });
    await prep;
    expect(t.appSignals.analysis.busy()).toBe(true);
    expect(t.appSignals.analysis.status()).toBe("Analysing... (Layer 1, Custom)");
    await t.release("analyze_audio", result(1));
    await run;
    expect(t.appSignals.analysis.busy()).toBe(false);
  });

  it("Stop while preparing ends busy at once and the preparation still ends ready", async () => {
    const t = setup({ held: ["prepare_audio"] });
    const prep = t.call<Promise<void>>("loadSelectionIntoSlot", "/music/a.wav", 2);
    await settle();
    t.call("stopAnalysis");
    expect(t.appSignals.analysis.busy()).toBe(false);
    await t.release("prepare_audio", { params: { ...defaultAnalysisParams }, overview: [] });
    await prep;
    expect(t.appSignals.analysis.status()).toBe("Source: a.wav ✂︎┈┈ Ready to segment into layer 3 (Preset A).");
    expect(t.appSignals.app.settingsDirty()).toBe(true);
  });

  it("an overtaken preparation sets neither parameters nor the ready line", async () => {
    const t = setup({ held: ["prepare_audio"] });
    const first = t.call<Promise<void>>("loadSelectionIntoSlot", "/music/a.wav", 0);
    await settle();
    const second = t.call<Promise<void>>("loadSelectionIntoSlot", "/music/b.wav", 1);
    await settle();
    await t.release("prepare_audio", { params: { ...defaultAnalysisParams, hop_size: 111 }, overview: [] });
    await first;
    expect(t.appSignals.analysis.params().hop_size).toBe(256);
    expect(t.appSignals.analysis.busy()).toBe(true);
    await t.release("prepare_audio", { params: { ...defaultAnalysisParams, hop_size: 222 }, overview: [] });
    await second;
    expect(t.appSignals.analysis.params().hop_size).toBe(222);
    expect(t.appSignals.analysis.status()).toContain("b.wav");
  });
});

describe("loops active: a loop play mode with looping on", () => {
  const cases = [
    ["oneLoop", true, 1],
    ["cloud", true, 1],
    ["oneShot", true, 0],
    ["cloud", false, 0],
  ] as const;

  it.each(cases)(
    "an analysis ending while playing %s with looping %s restarts the loops %i time(s)",
    async (mode, looping, n) => {
      const t = setup({ canvas: true });
      const { transport, map } = t.appSignals;
      batchState(t, mode, looping);
      map.setPinPosition([10, 10]);
      await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
      await t.call("runAnalysis");
      expect(t.updateLoopingState).toHaveBeenCalledTimes(n);
      expect(t.updatePin).toHaveBeenCalledTimes(n);
      expect(transport.audioRunning()).toBe(true);
    },
  );

  it.each(cases)(
    "a fader moved while playing %s with looping %s recomputes the levels %i time(s)",
    (mode, looping, n) => {
      const t = setup({ canvas: true });
      t.appSignals.sources.setSourceSlots([
        { path: "/s0.wav", filename: "s0.wav", analysis: result(2), overview: [] },
        null,
        null,
        null,
      ]);
      batchState(t, mode, looping);
      t.appSignals.map.setPinPosition([10, 10]);
      t.call("setLayerAttenuation", 0, 0.5);
      expect(t.appSignals.sources.slotAttenuations()[0]).toBe(0.5);
      expect(t.updatePin).toHaveBeenCalledTimes(n);
    },
  );

  function batchState(t: ReturnType<typeof setup>, mode: "oneShot" | "oneLoop" | "cloud", looping: boolean) {
    t.appSignals.transport.setAudioRunning(true);
    t.appSignals.transport.setPlayMode(mode);
    t.appSignals.transport.setLooping(looping);
  }
});

describe("a file that cannot be prepared", () => {
  const notAudio = "Invalid data found when processing input";
  const prepared = { params: { ...defaultAnalysisParams }, overview: [0, 1] };
  /** prepare_audio fails for text files and answers for the rest. */
  const byFile = (args: Record<string, unknown>) =>
    String(args.path).endsWith(".txt") ? new Error(notAudio) : prepared;

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("shows its error, is not ready, runs nothing and gives its slot back; a good file then clears it", async () => {
    const chosen = ["/music/notes.txt", "/music/a.wav"];
    const t = setup({ answers: { prepare_audio: byFile }, open: async () => chosen.shift()! });
    await t.call("pickFile");
    const { analysis, sources, app } = t.appSignals;
    expect(analysis.status()).toBe(`Loading notes.txt failed: ${notAudio}`);
    expect(console.error).toHaveBeenCalledWith("prepare_audio failed:", notAudio);
    expect(analysis.busy()).toBe(false);
    expect(app.settingsDirty()).toBe(false);
    // No file is selected, so the header reads "Prepare." and Run Analysis is off.
    expect(analysis.audioPath()).toBe(null);
    expect(analysis.pendingAnalysisPath()).toBe(null);
    expect([sources.activeSourceSlot(), sources.selectedLayerSlot(), sources.analysisTargetSlot()]).toEqual([
      null,
      null,
      null,
    ]);
    await t.call("runAnalysis");
    expect(t.log.map((e) => e.name)).not.toContain("analyze_audio");
    expect(analysis.status()).toBe("Pick an audio file first.");

    await t.call("pickFile");
    expect(analysis.status()).toBe("Source: a.wav ✂︎┈┈ Ready to segment into layer 1 (Preset A).");
    expect(analysis.audioPath()).toBe("/music/a.wav");
    expect(app.settingsDirty()).toBe(true);
  });

  it("leaves a file chosen before it selected and ready", async () => {
    const t = setup({ answers: { prepare_audio: byFile } });
    await t.call("loadSelectionIntoSlot", "/music/a.wav", 0);
    await t.call("loadSelectionIntoSlot", "/music/notes.txt", 1);
    const { analysis, sources } = t.appSignals;
    expect(analysis.status()).toBe(`Loading notes.txt failed: ${notAudio}`);
    expect(analysis.audioPath()).toBe("/music/a.wav");
    expect(sources.analysisTargetSlot()).toBe(0);
    await t.call("runAnalysis");
    expect(t.log.find((e) => e.name === "analyze_audio")?.args.path).toBe("/music/a.wav");
    expect(t.log.find((e) => e.name === "load_source_slot")?.args.slot).toBe(0);
  });

  it("an overtaken failure shows nothing and keeps the newer file", async () => {
    const t = setup({ held: ["prepare_audio"] });
    const first = t.call<Promise<void>>("loadSelectionIntoSlot", "/music/notes.txt", 0);
    await settle();
    const second = t.call<Promise<void>>("loadSelectionIntoSlot", "/music/b.wav", 1);
    await settle();
    await t.release("prepare_audio", new Error(notAudio));
    await first;
    expect(t.appSignals.analysis.status()).toBe("Loading: b.wav");
    expect(t.appSignals.analysis.audioPath()).toBe("/music/b.wav");
    await t.release("prepare_audio", prepared);
    await second;
    expect(t.appSignals.analysis.status()).toBe("Source: b.wav ✂︎┈┈ Ready to segment into layer 2 (Preset A).");
  });
});

describe("unloading", () => {
  const loaded = (t: ReturnType<typeof setup>, slots: number[]) =>
    t.appSignals.sources.setSourceSlots(
      [0, 1, 2, 3].map((i) =>
        slots.includes(i) ? { path: `/s${i}.wav`, filename: `s${i}.wav`, analysis: result(2), overview: [1] } : null,
      ),
    );

  it("asks first and does nothing when declined", async () => {
    const t = setup({ confirm: false });
    loaded(t, [0]);
    await t.call("unloadSourceSlot", 0);
    expect(t.appSignals.sources.sourceSlots()[0]).not.toBeNull();
    expect(t.log).toEqual([]);
  });

  it("empties the analysis when the only slot goes", async () => {
    const t = setup();
    loaded(t, [0]);
    t.appSignals.analysis.setAnalysis(result(2));
    t.appSignals.sources.setActiveSourceSlot(null);
    await t.call("unloadSourceSlot", 0);
    expect(t.log.map((e) => e.name)).toEqual(["clear_source_slot"]);
    expect(t.appSignals.analysis.analysis()).toBeNull();
    expect(t.appSignals.analysis.overview()).toEqual([]);
  });

  it("leaves the current analysis when another slot goes, and rebuilds loops that play", async () => {
    const t = setup();
    loaded(t, [0, 1, 2]);
    const { analysis, sources, transport } = t.appSignals;
    analysis.setAnalysis(result(2));
    sources.setActiveSourceSlot(0);
    transport.setAudioRunning(true);
    transport.setLooping(true);
    await t.call("unloadSourceSlot", 1);
    expect(analysis.analysis()).not.toBeNull();
    expect(transport.looping()).toBe(true);
    expect(t.updateLoopingState).toHaveBeenCalledTimes(1);
  });

  it("unloading the active slot switches looping off and drops the pin", async () => {
    const t = setup();
    loaded(t, [0, 1]);
    const { sources, transport, map } = t.appSignals;
    sources.setActiveSourceSlot(1);
    map.setPinPosition([100, 100]);
    transport.setLooping(true);
    await t.call("unloadSourceSlot", 1);
    expect(transport.looping()).toBe(false);
    expect(map.pinPosition()).toBeNull();
    expect(sources.activeSourceSlot()).toBeNull();
    expect(t.updateLoopingState).toHaveBeenCalledTimes(1);
  });

  it("mutes only a loaded slot", () => {
    const t = setup();
    loaded(t, [2]);
    t.call("toggleSlotMuted", 0);
    expect(t.appSignals.sources.mutedSlots()).toEqual([false, false, false, false]);
    t.call("toggleSlotMuted", 2);
    expect(t.appSignals.sources.mutedSlots()[2]).toBe(true);
    expect(t.appSignals.analysis.status()).toBe("Layer 3 muted.");
  });
});
