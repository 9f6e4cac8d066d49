import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { buildFeatures, createCommonInput, type FeatureFactory } from "../src/app/commonInput";
import { commonFeatureDeps, sessionFeatureDeps, sessionResetFeatureDeps } from "../src/app/featureFactories";
import { TestFeatures } from "./support/features";
import { makeOversamplingHandlers } from "../src/app/oversampling";
import { createPersistence } from "../src/app/persistence";
import { createTicker } from "../src/app/ticker";
import { makeBackend } from "../src/backend/commands";
import type { SessionLoadResult, SessionSavePayload } from "../src/backend/sessionTypes";
import type { AnalysisResult } from "../src/backend/types";
import { createViewportController } from "../src/map/viewport";
import { makeWindowHandlers } from "../src/realtime/windowTables";
import { makeSessionHandlers } from "../src/sessions/handlers";
import { makeTransportMachine } from "../src/transport/machine";
import { makeTransportHandlers } from "../src/transport/operations";
import { readLoadedSettings } from "../src/sessions/settingsRecord";
import { estimateText, formatArchiveSize, sessionFilterName } from "../src/sessions/sizeText";
import type { ConfirmOptions, SaveDialogOptions } from "../src/shell/facilities";
import { createAppSignals, type AppSignals } from "../src/state/appSignals";
import { createRuntime } from "../src/state/runtime";
import { testHelpers } from "./support/commonInput";

const analysisOf = (n: number): AnalysisResult => ({
  segments: Array.from({ length: n }, (_, i) => ({ start: i * 100, end: i * 100 + 100 })),
  features: [],
  points: Array.from({ length: n }, (_, i) => [i / n, -i / n]),
  positions: Array.from({ length: n }, (_, i) => i / n),
  novelty: [],
  rms: Array.from({ length: n }, () => 0.5),
});

interface SetupOptions {
  answers?: Record<string, unknown>;
  savePath?: string | null;
  openPath?: string | null;
  confirm?: boolean;
  canvas?: { width: number; height: number };
  handlers?: Record<string, (...args: any[]) => unknown>;
  /** Real features built after the stubs, replacing stubs of the same name. */
  factories?: FeatureFactory[];
}

/** The session handlers over a recording invoke; other features are stubs. */
function setup(opts: SetupOptions = {}) {
  const log: { name: string; args: Record<string, unknown> }[] = [];
  const invoke = (name: string, args: Record<string, unknown> = {}) => {
    log.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const given = opts.answers?.[name];
    const a = typeof given === "function" ? given(args) : given;
    if (a instanceof Error) return Promise.reject(a.message);
    return Promise.resolve(a ?? null);
  };
  const saveCalls: SaveDialogOptions[] = [];
  const confirmCalls: [string, ConfirmOptions | undefined][] = [];
  const stubs = {
    renderStatic: vi.fn(),
    updatePin: vi.fn(),
    recomputeMetaMap: vi.fn(async () => {}),
    stopAudio: vi.fn(async () => {}),
    setParamText: vi.fn(),
    resetContourFollowTrack: vi.fn(),
    applyWindowPreset: vi.fn(async () => true),
  };
  const canvas = opts.canvas
    ? ({
        getBoundingClientRect: () => ({ width: opts.canvas!.width, height: opts.canvas!.height }),
      } as HTMLCanvasElement)
    : undefined;
  return createRoot(() => {
    const appSignals = createAppSignals();
    const features = new TestFeatures();
    const frames = { request: () => 0, cancel: () => {}, now: () => 0 };
    const viewportController = createViewportController(() => undefined, frames);
    const backend = makeBackend(invoke as never);
    const common = createCommonInput({
      appSignals,
      runtime: createRuntime(),
      listen: async () => () => {},
      invoke: invoke as never,
      open: async () => opts.openPath ?? "/tmp/x.zaz",
      save: async (o) => {
        saveCalls.push(o ?? {});
        return opts.savePath === undefined ? "/home/me/x.zaz" : opts.savePath;
      },
      confirm: async (m, o) => {
        confirmCalls.push([m, o]);
        return opts.confirm ?? true;
      },
      getCanvasRef: () => canvas,
      viewportController,
      ticker: createTicker(frames),
      backend,
      deps: commonFeatureDeps(features),
      helpers: testHelpers(appSignals),
      persistence: createPersistence(),
    });
    buildFeatures(common, features, [
      () => ({ ...stubs, ...opts.handlers }),
      () =>
        makeOversamplingHandlers({
          outputSampleRateHz: appSignals.transport.outputSampleRateHz,
          setOversamplingMode: appSignals.transport.setOversamplingMode,
          setStatus: appSignals.analysis.setStatus,
          backend,
        }),
      ...(opts.factories ?? []),
      (c, f) =>
        makeSessionHandlers(c, { nextFrame: async () => {}, ...sessionFeatureDeps(f) }, sessionResetFeatureDeps(f)),
    ]);
    const call = <R = unknown>(name: string, ...args: unknown[]) => features.callByName<R>(name, ...args);
    const names = () => log.map((e) => e.name);
    return { appSignals, viewportController, call, log, names, saveCalls, confirmCalls, stubs };
  });
}

const loadResult = (
  over: Partial<SessionLoadResult> & { settings?: Record<string, unknown> } = {},
): SessionLoadResult => ({
  sources: [],
  window_table_path: null,
  window_thumbnail: null,
  window_plot_frames: [],
  thumbnails: [],
  postcards: [],
  ...over,
  settings: { loop_mode: "forward", ...over.settings },
});

describe("archive size text", () => {
  it.each([
    [1536, "1.5 KB"],
    [1023, "1023 B"],
    [0, "0 B"],
    [-4, "0 B"],
    [Number.NaN, "0 B"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%s bytes read %s", (bytes, text) => expect(formatArchiveSize(bytes)).toBe(text));

  it("labels a known and an unknown estimate", () => {
    expect([estimateText(1536), sessionFilterName(1536)]).toEqual([
      "Estimated archive: 1.5 KB",
      "Tarvix Session (~1.5 KB)",
    ]);
    expect([estimateText(0), sessionFilterName(0)]).toEqual([
      "Estimated archive: unknown",
      "Tarvix Session (~size unknown)",
    ]);
  });
});

describe("loaded settings", () => {
  it.each([
    ["no layer_rates", {}, [1, 1, 1, 1]],
    ["an empty list", { layer_rates: [] }, [1, 1, 1, 1]],
    ["rate 8 and rate 0.01", { layer_rates: [8, 0.01, 2] }, [4, 0.125, 2, 1]],
  ])("%s gives the rates %j", (_, settings, rates) => {
    const loaded = readLoadedSettings(settings);
    expect(loaded.layerRates).toEqual(rates);
    expect(loaded.layerRateDials).toHaveLength(4);
  });

  it("puts the dials of four missing rates at 0.5", () => {
    expect(readLoadedSettings({}).layerRateDials).toEqual([0.5, 0.5, 0.5, 0.5]);
  });

  it.each([
    [{ oversampling_mode: "1x", oversampling_2x: true }, "1x"],
    [{ oversampling_mode: "auto" }, "auto"],
    [{ oversampling_2x: false }, "1x"],
    [{ oversampling_2x: true }, "auto"],
    [{}, "auto"],
    [{ oversampling_mode: null, oversampling_2x: false }, "1x"],
  ])("oversampling of %j is %s", (settings, mode) => expect(readLoadedSettings(settings).oversamplingMode).toBe(mode));

  // Every per-slot array of the store holds four entries, whatever the file held.
  it.each([
    ["empty", [], [], [false, false, false, false], [1, 1, 1, 1]],
    ["short", [true], [0.5, 0.25], [true, false, false, false], [0.5, 0.25, 1, 1]],
    [
      "long",
      [true, true, false, true, true],
      [0.1, 0.2, 0.3, 0.4, 0.5],
      [true, true, false, true],
      [0.1, 0.2, 0.3, 0.4],
    ],
    ["damaged", [1, null, true], ["x", 0.7], [false, false, true, false], [1, 0.7, 1, 1]],
    ["absent", undefined, undefined, [false, false, false, false], [1, 1, 1, 1]],
  ])("%s muted_slots and slot_attenuations become four", (_, muted, atten, wantMuted, wantAtten) => {
    const loaded = readLoadedSettings({ muted_slots: muted, slot_attenuations: atten });
    expect(loaded.mutedSlots).toEqual(wantMuted);
    expect(loaded.slotAttenuations).toEqual(wantAtten);
  });

  it("applies the fallbacks of absent and null keys", () => {
    const loaded = readLoadedSettings({
      loop_overlap: null,
      window_preset_active_id: null,
      contour_follow_rate_mode: "odd",
    });
    expect(loaded).toMatchObject({
      loopOverlap: true,
      limiterEnabled: true,
      stereoWidth: 1,
      delayDiv: 0.5,
      delayFeedback: 0.35,
      reverbMix: 0.18,
      plasmaSeed: 0.6,
      windowDuration: 0.5,
      segmentBurnFades: true,
      waveformAutoSelect: false,
      windowPresetActiveId: "flat",
      contourFollowRateMode: "adapt",
      pinPosition: null,
      viewport: null,
    });
  });
});

describe("unsaved changes", () => {
  const fresh = () => setup();
  it("a fresh document has none", () => expect(fresh().call("hasUnsavedSessionChanges")).toBe(false));

  it.each<[string, (s: AppSignals) => void]>([
    [
      "a loaded slot",
      (s) =>
        s.sources.setSourceSlots([
          { path: "/a.wav", filename: "a.wav", analysis: analysisOf(2), overview: [] },
          null,
          null,
          null,
        ]),
    ],
    ["a postcard", (s) => s.postcards.setPostcards([{ id: "p", label: "P", timestamp: 1 }])],
    ["an envelope file", (s) => s.window.setWindowTableFilePath("/res/factory_flat.wt")],
    ["an analysis", (s) => s.analysis.setAnalysis(analysisOf(1))],
    ["looping", (s) => s.transport.setLooping(true)],
    ["the contour sequencer", (s) => s.map.setContourFollow(true)],
    ["density", (s) => s.transport.setCloudDensity(0.5)],
    ["delay mix", (s) => s.transport.setDelayMix(0.2)],
    ["grid BPM", (s) => s.map.setGridBpm(120)],
    ["waveform auto-select", (s) => s.sources.setWaveformAutoSelect(true)],
    ["the preset", (s) => s.window.setWindowPresetActiveId("gaussian")],
    ["the seed beyond 1e-6", (s) => s.map.setPlasmaSeed(0.6001)],
  ])("%s counts", (_, change) => {
    const t = fresh();
    change(t.appSignals);
    expect(t.call("hasUnsavedSessionChanges")).toBe(true);
  });

  it("a seed within 1e-6 does not", () => {
    const t = fresh();
    t.appSignals.map.setPlasmaSeed(0.6000005);
    expect(t.call("hasUnsavedSessionChanges")).toBe(false);
  });
});

describe("save", () => {
  it("estimates and saves one payload; the dialog and status carry the size", async () => {
    const t = setup({ answers: { estimate_session_archive_size: 1536 } });
    t.appSignals.sources.setLayerRateDials([0.5, 1, 0, 0.75]);
    await t.call("saveSessionFromMenu");
    expect(t.names()).toEqual(["estimate_session_archive_size", "save_session"]);
    const [estimate, save] = t.log;
    expect(save.args.payload).toEqual(estimate.args.payload);
    expect(save.args.path).toBe("/home/me/x.zaz");
    const payload = save.args.payload as unknown as SessionSavePayload;
    expect(payload.sources).toEqual([]);
    expect(payload.thumbnails).toEqual([]);
    expect(payload.postcards).toEqual([]);
    expect(payload.settings.layer_rates).toEqual([1, 4, 0.125, 2]);
    expect(Object.keys(payload.settings).slice(0, 4)).toEqual([
      "analysis_params",
      "pre_normalize",
      "play_mode",
      "looping",
    ]);
    expect(Object.keys(payload.settings).slice(-3)).toEqual(["layer_rates", "map_anchor_slot", "map_anchor_snapshot"]);
    expect(t.saveCalls[0]).toEqual({
      title: "Save Tarvix Session (Estimated archive: 1.5 KB)",
      description: "Estimated archive: 1.5 KB",
      filters: [{ name: "Tarvix Session (~1.5 KB)", extensions: ["zaz"] }],
    });
    expect(t.appSignals.analysis.status()).toBe("Session saved: x.zaz (1.5 KB)");
  });

  it("a failed estimate saves without a size", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const t = setup({
      answers: { estimate_session_archive_size: new Error("Unable to read source metadata '/a.wav'") },
    });
    await t.call("saveSessionFromMenu");
    expect(warn).toHaveBeenCalledWith("Session size estimate failed", "Unable to read source metadata '/a.wav'");
    expect(t.saveCalls[0].filters?.[0].name).toBe("Tarvix Session (~size unknown)");
    expect(t.saveCalls[0].title).toBe("Save Tarvix Session (Estimated archive: unknown)");
    expect(t.appSignals.analysis.status()).toBe("Session saved: x.zaz");
    warn.mockRestore();
  });

  it("a cancelled dialog saves nothing; a failed save says so", async () => {
    const cancelled = setup({ savePath: null });
    await cancelled.call("saveSessionFromMenu");
    expect(cancelled.names()).toEqual(["estimate_session_archive_size"]);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const failed = setup({ answers: { save_session: new Error("disk full") } });
    await failed.call("saveSessionFromMenu");
    expect(failed.appSignals.analysis.status()).toBe("Session save failed: disk full");
    error.mockRestore();
  });

  it("writes each loaded slot and each postcard with its thumbnail", async () => {
    const t = setup();
    const slot = { path: "/a/one.wav", filename: "one.wav", analysis: analysisOf(2), overview: [0, 1, 0, 1, 0] };
    t.appSignals.sources.setSourceSlots([null, slot, null, null]);
    t.appSignals.postcards.setPostcards([
      {
        id: "p1",
        label: "Postcard 10:00",
        timestamp: 5,
        pin: { x: 3, y: 4 },
        viewport: { offset_x: 0 },
        thumbnail: "data:image/png;base64,AA",
        selectedIdx: 1,
      },
    ]);
    await t.call("saveSessionFromMenu");
    const payload = t.log[1].args.payload as unknown as SessionSavePayload;
    expect(payload.sources).toEqual([
      {
        slot: 1,
        path: "/a/one.wav",
        analysis: JSON.parse(JSON.stringify(slot.analysis)),
        overview: slot.overview,
        overview_bins: 2,
        waveform_thumbnail: null,
      },
    ]);
    expect(payload.thumbnails).toEqual([{ name: "postcard_p1.png", data_url: "data:image/png;base64,AA" }]);
    expect(payload.postcards[0]).toMatchObject({
      id: "p1",
      pin_position: [3, 4],
      selected_idx: 1,
      thumbnail_name: "postcard_p1.png",
    });
  });
});

describe("load", () => {
  const twoSources = () =>
    loadResult({
      settings: {
        loop_mode: "pingpong",
        oversampling_mode: "auto",
        limiter_enabled: false,
        loop_overlap: false,
        window_morph: 0.25,
        pin_position: [100, 50],
        viewport: { offset_x: 5, offset_y: 6, zoom: 2, min_zoom: 0.5, max_zoom: 8 },
        muted_slots: [false, true],
        active_source_slot: 2,
      },
      sources: [
        {
          slot: 0,
          path: "/tmp/x/a.wav",
          analysis: analysisOf(2),
          overview: [0, 1],
          overview_bins: 1,
          waveform_thumbnail: null,
        },
        {
          slot: 2,
          path: "/tmp/x/b.wav",
          analysis: analysisOf(3),
          overview: [0, 1, 1, 0],
          overview_bins: 2,
          waveform_thumbnail: null,
        },
      ],
      window_table_path: "/tmp/x/env.wt",
      window_thumbnail: "data:thumb",
      window_plot_frames: ["f0"],
    });

  it("puts the state back and replays the engine commands in order", async () => {
    const t = setup({
      answers: { load_session: twoSources(), load_window_table: { frame_size: 2048, frames: 4 } },
      canvas: { width: 800, height: 600 },
    });
    await t.call("loadSessionFromMenu");
    expect(t.names()).toEqual([
      "load_session",
      "set_oversampling_mode",
      "load_source_slot",
      "load_source_slot",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_limiter_enabled",
      "set_loop_overlap",
      "load_window_table",
    ]);
    const slots = t.log.filter((e) => e.name === "load_source_slot").map((e) => e.args);
    expect(slots.map((a) => [a.slot, a.activate, a.loopMode])).toEqual([
      [0, false, "pingpong"],
      [2, false, "pingpong"],
    ]);
    expect(slots[1].pans).toEqual([0, 1 / 3, 2 / 3].map((p) => 2 * p - 1));
    expect(t.log.at(-1)!.args).toEqual({ path: "/tmp/x/env.wt", morph: 0.25 });
    const s = t.appSignals;
    expect(s.analysis.status()).toBe("Session loaded: x.zaz");
    expect(s.analysis.audioPath()).toBe("/tmp/x/b.wav");
    expect(s.sources.sourceSlots().map((x) => x?.filename ?? null)).toEqual(["a.wav", null, "b.wav", null]);
    expect(s.sources.mutedSlots()).toEqual([false, true, false, false]);
    expect(s.window.windowTablePath()).toBe("env.wt");
    expect(s.window._windowTableInfo()).toEqual({ frame_size: 2048, frames: 4 });
    expect(s.transport.oversamplingMode()).toBe("auto");
    expect(t.stubs.updatePin).toHaveBeenCalledWith([100, 50], 800, 600);
    expect(t.viewportController.viewport()).toMatchObject({ offsetX: 5, offsetY: 6, zoom: 2 });
  });

  it("without a pin places it at the canvas centre; a failed envelope clears only its info", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const result = twoSources();
    delete result.settings.pin_position;
    const t = setup({
      answers: { load_session: result, load_window_table: new Error("File too small") },
      canvas: { width: 800, height: 600 },
    });
    t.appSignals.window.setWindowTableInfo({ frame_size: 1, frames: 1 });
    await t.call("loadSessionFromMenu");
    expect(t.stubs.updatePin).toHaveBeenCalledWith([400, 300], 800, 600);
    expect(t.appSignals.window._windowTableInfo()).toBeNull();
    expect(t.appSignals.analysis.status()).toBe("Session loaded: x.zaz");
    error.mockRestore();
  });

  it("without layer_rates sends rate 1 for every slot; a stored 8 goes out as 4", async () => {
    for (const [settings, rates] of [
      [{}, [1, 1, 1, 1]],
      [{ layer_rates: [8, 1, 1, 0.5] }, [4, 1, 1, 0.5]],
    ] as const) {
      const t = setup({ answers: { load_session: loadResult({ settings }) } });
      await t.call("loadSessionFromMenu");
      expect(t.log.filter((e) => e.name === "set_layer_rate").map((e) => e.args)).toEqual(
        rates.map((rate, slot) => ({ slot, rate })),
      );
    }
  });

  it("keeps the 8 newest of 10 postcards, newest first and active, with their images", async () => {
    const postcards = Array.from({ length: 10 }, (_, i) => ({
      id: `p${i}`,
      label: `P${i}`,
      timestamp: 1000 + ((i * 7) % 10),
      pin_position: [i, i] as [number, number],
      viewport: { offset_x: 0, offset_y: 0, zoom: 1, min_zoom: 0.5, max_zoom: 8 },
      selected_idx: null,
      thumbnail_name: `postcard_p${i}.png`,
    }));
    const t = setup({
      answers: {
        load_session: loadResult({ postcards, thumbnails: [{ name: "postcard_p7.png", data_url: "data:p7" }] }),
      },
    });
    await t.call("loadSessionFromMenu");
    const list = t.appSignals.postcards.postcards();
    expect(list.map((p) => p.timestamp)).toEqual([1009, 1008, 1007, 1006, 1005, 1004, 1003, 1002]);
    expect(t.appSignals.postcards.activePostcardId()).toBe(list[0].id);
    expect(list[0]).toMatchObject({ id: "p7", pin: { x: 7, y: 7 }, thumbnail: "data:p7" });
    expect(list[1].thumbnail).toBe("");
  });

  it.each([
    ["loads", () => twoSources(), "Session loaded: x.zaz"],
    ["fails", () => new Error("missing manifest"), "Session load failed: missing manifest"],
  ])("while an archive %s, the status says it is loading and the header is busy", async (_, answer, after) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let during: unknown[] = [];
    const t = setup({
      openPath: "/tmp/x.zaz",
      answers: {
        load_session: () => {
          const { analysis } = t.appSignals;
          during = [analysis.status(), analysis.sessionLoading()];
          return answer();
        },
        load_window_table: { frame_size: 2048, frames: 4 },
      },
    });
    await t.call("loadSessionFromMenu");
    expect(during).toEqual(["Loading session…", true]);
    expect([t.appSignals.analysis.status(), t.appSignals.analysis.sessionLoading()]).toEqual([after, false]);
    error.mockRestore();
  });

  it("a failed load says so and sends nothing more", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = setup({ answers: { load_session: new Error("missing manifest") } });
    await t.call("loadSessionFromMenu");
    expect(t.names()).toEqual(["load_session"]);
    expect(t.appSignals.analysis.status()).toBe("Session load failed: missing manifest");
    error.mockRestore();
  });
});

/** The transport operations and machine, wired as the root wires them. */
const transportFactory: FeatureFactory = (c) => {
  const ops = makeTransportHandlers({
    appSignals: c.appSignals,
    backend: c.backend,
    updatePin: (position, width, height) => c.updatePin(position, width, height),
    getCanvasRef: c.getCanvasRef,
    mapBounds: c.mapBounds,
    quantizedGlobalBpm: c.helpers.quantizedGlobalBpm,
  });
  const machine = makeTransportMachine({
    appSignals: c.appSignals,
    backend: c.backend,
    ops,
    quantizedGlobalBpm: c.helpers.quantizedGlobalBpm,
  });
  return { ...ops, ...machine };
};

describe("new session", () => {
  it.each([
    ["oneShot", false],
    ["oneLoop", true],
    ["cloud", true],
  ] as const)("while playing in %s stops the engine once, starts nothing and ends new", async (mode, looping) => {
    const t = setup({ factories: [transportFactory] });
    const { transport, sources } = t.appSignals;
    sources.setSourceSlots([
      { path: "/a/one.wav", filename: "one.wav", analysis: analysisOf(3), overview: [] },
      null,
      null,
      null,
    ]);
    transport.setPlayMode(mode);
    transport.setLooping(looping);
    t.call("toggleTransportMachine");
    const settle = () => new Promise((r) => setTimeout(r, 0)).then(() => new Promise((r) => setTimeout(r, 0)));
    await settle();
    expect([t.call("transportState"), transport.audioRunning()]).toEqual(["playing", true]);
    t.log.splice(0);
    await t.call("resetToNewSession");
    for (let i = 0; i < 5; i++) await settle();
    const names = t.names();
    expect(names.filter((n) => n === "stop_loops")).toEqual(["stop_loops"]);
    expect(names.filter((n) => n === "midi_send_notes_reset")).toEqual(["midi_send_notes_reset"]);
    // The notes are silenced before the engine goes, as a stop does.
    expect(names.indexOf("midi_send_notes_reset")).toBeLessThan(names.indexOf("stop_loops"));
    for (const start of ["start_multi_source_loops", "start_loops", "stop_looping", "set_loop_levels"])
      expect(names, start).not.toContain(start);
    expect([t.call("transportState"), transport.audioRunning(), transport.looping()]).toEqual(["paused", false, false]);
    expect(t.appSignals.analysis.status()).toBe("New session.");
  });

  it("a declined confirmation keeps everything", async () => {
    const t = setup({ confirm: false });
    t.appSignals.transport.setCloudDensity(0.7);
    await t.call("handleNewSessionRequest");
    expect(t.confirmCalls).toEqual([
      [
        "You have unsaved changes. New will discard current session edits. Continue?",
        { title: "New", kind: "warning", okLabel: "Continue", cancelLabel: "Cancel" },
      ],
    ]);
    expect(t.names()).toEqual([]);
    expect(t.appSignals.transport.cloudDensity()).toBe(0.7);
  });

  it("a fresh document resets without asking", async () => {
    const t = setup();
    await t.call("handleNewSessionRequest");
    expect(t.confirmCalls).toEqual([]);
    expect(t.appSignals.analysis.status()).toBe("New session.");
  });

  it("resets the engine in order and the document to a fresh one", async () => {
    const t = setup();
    const s = t.appSignals;
    s.transport.setRecording(true);
    s.transport.setLimiterEnabled(false);
    s.sources.setMutedSlots([true, true, false, false]);
    s.map.setPinPosition([3, 3]);
    await t.call("resetToNewSession");
    await new Promise((r) => setTimeout(r, 0));
    expect(t.names()).toEqual([
      "cancel_analysis",
      "stop_recording",
      "stop_loops",
      "clear_source_slot",
      "clear_source_slot",
      "clear_source_slot",
      "clear_source_slot",
      "clear_runtime_caches",
      "reset_window_table",
      "set_oversampling_mode",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_loop_mode",
      "set_loop_overlap",
      "set_cloud_mode",
      "set_cloud_density",
      "set_cloud_cost",
      "set_cloud_iris",
      "set_bpm_align",
      "set_global_bpm",
      "set_output_attenuation",
      "set_stereo_width",
      "set_delay_div",
      "set_delay_tone",
      "set_delay_feedback",
      "set_delay_mix",
      "set_reverb_send",
      "set_reverb_mix",
      "set_window_morph",
      "set_window_duration",
      "set_window_duration_deviation",
      "set_window_use_segment_duration",
      "set_segment_burn_fades",
    ]);
    expect(t.stubs.applyWindowPreset).toHaveBeenCalledWith("flat", { skipLoopingRefresh: true });
    expect(s.transport.recording()).toBe(false);
    expect(s.transport.limiterEnabled()).toBe(false);
    expect(s.sources.mutedSlots()).toEqual([false, false, false, false]);
    expect(s.map.pinPosition()).toBeNull();
    expect(s.analysis.status()).toBe("New session.");
    expect(t.call("hasUnsavedSessionChanges")).toBe(false);
  });

  it.each([
    ["the flat preset's file fails to load", { flat: "/res/preset-windows/flat.wav" }],
    ["the flat preset has no file", {}],
  ])("falls back to a flat envelope when %s", async (_, presetPaths: Record<string, string>) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let flatLoads = 0;
    const t = setup({
      answers: {
        load_window_table: (a: { path: string }) =>
          a.path.endsWith("flat.wav") ? (flatLoads++, new Error("unreadable")) : { frame_size: 2048, frames: 4 },
        get_window_thumbnail: "thumb",
        get_window_plot_frames: ["p0", "p1"],
        set_window_flat: { frame_size: 2048, frames: 1 },
        get_window_generated_frames: ["g0", "g1"],
      },
      factories: [
        (c) =>
          makeWindowHandlers({
            appSignals: c.appSignals,
            backend: c.backend,
            open: c.open,
            updateLoopingState: async () => {},
          }),
      ],
    });
    const w = t.appSignals.window;
    w.setWindowPresetPaths(presetPaths);
    await t.call("loadWindowTableFromPath", "/home/me/my.wt");
    expect(w.windowTableFilePath()).toBe("/home/me/my.wt");
    await t.call("resetToNewSession");
    expect(flatLoads).toBe(presetPaths.flat ? 1 : 0);
    const names = t.names();
    expect(names.slice(names.indexOf("set_window_flat"), names.indexOf("set_window_flat") + 2)).toEqual([
      "set_window_flat",
      "get_window_generated_frames",
    ]);
    expect([
      w.windowPresetActiveId(),
      w.windowTablePath(),
      w.windowTableFilePath(),
      w.windowTableIsMorphable(),
      w.windowThumbnailUrl(),
      w.windowPlotFrames(),
      w.windowRejectMessage(),
    ]).toEqual(["flat", "Flat", null, false, "g0", ["g0", "g1"], null]);
    error.mockRestore();
  });

  it("falls back to a flat envelope when the default one fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = setup({
      answers: {
        reset_window_table: new Error("gone"),
        set_window_flat: { frame_size: 2048, frames: 1 },
        get_window_generated_frames: ["g0", "g1", "g2"],
      },
    });
    t.appSignals.window.setWindowTableFilePath("/x.wt");
    await t.call("resetToNewSession");
    const names = t.names();
    expect(names.slice(names.indexOf("reset_window_table"), names.indexOf("reset_window_table") + 3)).toEqual([
      "reset_window_table",
      "set_window_flat",
      "get_window_generated_frames",
    ]);
    expect(t.log.find((e) => e.name === "get_window_generated_frames")!.args).toEqual({
      kind: "flat",
      width: 84,
      height: 84,
    });
    const w = t.appSignals.window;
    expect([w.windowTablePath(), w.windowTableFilePath(), w.windowThumbnailUrl(), w._windowTableInfo()]).toEqual([
      "Flat",
      null,
      "g0",
      { frame_size: 2048, frames: 1 },
    ]);
    error.mockRestore();
  });
});

describe("slots of a loaded session", () => {
  const source = (slot: number, path: string, extra: Record<string, unknown> = {}) =>
    ({
      slot,
      path,
      analysis: analysisOf(1),
      overview: [],
      overview_bins: 0,
      waveform_thumbnail: null,
      ...extra,
    }) as never;

  it("name each layer by the archive's original file name, else by the extracted file", async () => {
    const { slotsFromLoad } = await import("../src/sessions/payload");
    const slots = slotsFromLoad({
      sources: [
        source(3, "/tmp/s/audio/slot3_track10.ogg.ogg", { audio_original_name: "track10.ogg" }),
        source(0, "/tmp/s/audio/slot0_a.wav.wav"),
        source(1, "/tmp/s/audio/slot1_b.wav.wav", { audio_original_name: "" }),
        source(2, "/tmp/s/audio/slot2_c.wav.wav", { audio_original_name: 7 }),
      ],
    });
    expect(slots.map((s) => [s?.filename, s?.path])).toEqual([
      ["slot0_a.wav.wav", "/tmp/s/audio/slot0_a.wav.wav"],
      ["slot1_b.wav.wav", "/tmp/s/audio/slot1_b.wav.wav"],
      ["slot2_c.wav.wav", "/tmp/s/audio/slot2_c.wav.wav"],
      ["track10.ogg", "/tmp/s/audio/slot3_track10.ogg.ogg"],
    ]);
  });

  it("a loaded layer saved again sends the archive's name, a layer added later none", async () => {
    const t = setup({
      answers: {
        load_session: loadResult({
          sources: [source(3, "/tmp/s/audio/slot3_track10.ogg.ogg", { audio_original_name: "track10.ogg" })],
        }),
      },
    });
    await t.call("loadSessionFromMenu");
    expect(t.appSignals.sources.sourceSlots()[3]?.filename).toBe("track10.ogg");
    t.appSignals.sources.setSourceSlots((s) => [
      { path: "/a/one.wav", filename: "one.wav", analysis: analysisOf(1), overview: [] },
      ...s.slice(1),
    ]);
    await t.call("saveSessionFromMenu");
    const payload = t.log.find((e) => e.name === "save_session")!.args.payload as unknown as SessionSavePayload;
    expect(payload.sources.map((x) => [x.slot, x.path, x.audio_original_name])).toEqual([
      [0, "/a/one.wav", undefined],
      [3, "/tmp/s/audio/slot3_track10.ogg.ogg", "track10.ogg"],
    ]);
  });
});
