import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { makeOversamplingHandlers } from "../src/app/oversampling";
import { makeBackend } from "../src/backend/commands";
import type { Point } from "../src/backend/types";
import { createViewportController } from "../src/map/viewport";
import { makePostcardHandlers } from "../src/postcards/handlers";
import type { GridAccess } from "../src/postcards/layout";
import { formatPostcardLabel, newPostcardId, postcardSlotsOf, type PostcardRecord } from "../src/postcards/record";
import { thumbnailGeometry } from "../src/postcards/thumbnail";
import { createAppSignals } from "../src/state/appSignals";
import { dialToRate } from "../src/state/helpers";
import type { Sent } from "./support/harness";

/** Every recall command in its order (layer rates and audio start follow). */
const realtimeOrder = [
  "set_loop_mode",
  "set_loop_overlap",
  "set_cloud_mode",
  "set_cloud_density",
  "set_cloud_cost",
  "set_cloud_iris",
  "set_delay_div",
  "set_delay_tone",
  "set_delay_feedback",
  "set_delay_mix",
  "set_reverb_send",
  "set_reverb_mix",
  "set_spatialisation_mode",
  "set_bpm_align",
  "set_global_bpm",
  "resync_bpm_grid",
  "set_oversampling_mode",
  "set_limiter_enabled",
  "set_window_morph",
  "set_window_duration",
  "set_window_use_segment_duration",
  "set_window_duration_deviation",
  "set_segment_burn_fades",
  "set_output_attenuation",
  "set_stereo_width",
];

function fakeGrid(key = "k") {
  const state: Record<string, unknown> = {
    gridLayoutMode: "grid",
    gridOversample: 2,
    gridExtent: 8,
    gridAxis: 1,
    gridBlend: 0.25,
    gridMotionMode: "bpm",
    rawPointsKey: key,
    gridCacheSignature: `${key}|os:2|ext:8|ax:1`,
    gridCacheSnapshot: [{ slot: 0, points: [[0.5, 0.5]] }],
  };
  const calls: [string, ...unknown[]][] = [];
  const grid = new Proxy({} as GridAccess, {
    get:
      (_t, name: string) =>
      (...args: unknown[]) => {
        if (name.startsWith("set") || name === "restoreGridCacheSnapshot") {
          calls.push([name, ...args]);
          return undefined;
        }
        return state[name];
      },
  });
  return { grid, calls, state };
}

function setup(options: { failures?: Record<string, string>; canvas?: boolean } = {}) {
  const sent: Sent[] = [];
  const events: string[] = [];
  const failures = options.failures ?? {};
  const backend = makeBackend(async (cmd, args) => {
    sent.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
    events.push(cmd);
    if (cmd in failures) throw failures[cmd];
    return null as never;
  });
  const appSignals = createRoot(() => createAppSignals());
  const viewport = createRoot(() => createViewportController(() => undefined));
  viewport.setSize(800, 600);
  const canvas = { width: 1600, height: 1200 } as HTMLCanvasElement;
  const ctx = {
    scale: vi.fn(),
    drawImage: vi.fn(),
    beginPath: vi.fn(),
    arc: vi.fn(),
    fill: vi.fn(),
    stroke: vi.fn(),
  };
  let shot = 0;
  const makeCanvas = vi.fn(
    (width: number, height: number) =>
      ({
        width,
        height,
        getContext: () => ctx,
        toDataURL: () => `data:image/png;base64,${++shot}`,
      }) as unknown as HTMLCanvasElement,
  );
  const { grid, calls: gridCalls } = fakeGrid();
  const oversampling = makeOversamplingHandlers({
    outputSampleRateHz: appSignals.transport.outputSampleRateHz,
    setOversamplingMode: appSignals.transport.setOversamplingMode,
    setStatus: appSignals.analysis.setStatus,
    backend,
  });
  const stub = (name: string) =>
    vi.fn(async (...args: unknown[]) => {
      events.push(`${name}(${args.map((a) => JSON.stringify(a)).join(", ")})`);
    });
  const envelope = {
    applyWindowPreset: stub("applyWindowPreset"),
    loadWindowTableFromPath: stub("loadWindowTableFromPath"),
  };
  const contour = {
    holdContourFollowForFrame: stub("hold"),
    resetContourFollowTrack: stub("reset"),
    syncContourFollowNow: stub("sync"),
  };
  const startAudio = stub("startAudio");
  const updatePin = vi.fn((..._args: unknown[]) => {
    events.push("updatePin");
  });
  const renderStatic = vi.fn(() => {
    events.push("renderStatic");
  });
  let now = Date.UTC(2026, 0, 1, 12, 0);
  const handlers = createRoot(() =>
    makePostcardHandlers({
      appSignals,
      backend,
      viewport,
      getCanvasRef: () => (options.canvas === false ? undefined : canvas),
      canvasScale: () => 2,
      devicePixelRatio: () => 2,
      makeCanvas,
      renderStatic,
      updatePin,
      dialToRate,
      applyOversamplingMode: oversampling.applyOversamplingMode,
      startAudio,
      envelope,
      contour,
      grid,
      nextFrame: async () => {
        events.push("frame");
      },
      now: () => (now += 60000),
    }),
  );
  return {
    appSignals,
    viewport,
    handlers,
    sent,
    events,
    names: () => sent.map(([c]) => c),
    clear: () => {
      sent.splice(0);
      events.splice(0);
    },
    envelope,
    contour,
    startAudio,
    updatePin,
    gridCalls,
    makeCanvas,
    ctx,
  };
}

type Setup = ReturnType<typeof setup>;

const list = (s: Setup) => s.appSignals.postcards.postcards() as PostcardRecord[];

/** A postcard made by saving, then changed in place of what a session would hold. */
function savedWith(s: Setup, realtime: Record<string, unknown> | null, extra: Partial<PostcardRecord> = {}) {
  s.appSignals.map.setPinPosition([100, 200]);
  s.handlers.savePostcardSnapshot();
  const saved = list(s)[0];
  const changed = { ...saved, realtimeSettings: realtime, ...extra };
  s.appSignals.postcards.setPostcards([changed]);
  s.clear();
  return changed;
}

describe("saving", () => {
  it("without a pin only sets the status; without a canvas nothing happens", () => {
    const s = setup();
    s.handlers.savePostcardSnapshot();
    expect(s.appSignals.analysis.status()).toBe("Drop the pin on the map to save a postcard.");
    expect(list(s)).toEqual([]);
    const t = setup({ canvas: false });
    t.appSignals.map.setPinPosition([1, 2]);
    t.handlers.savePostcardSnapshot();
    expect(t.appSignals.analysis.status()).toBe("");
    expect(list(t)).toEqual([]);
  });

  it("keeps pin, view, layout, realtime values with dial positions, selection and a 2x thumbnail", () => {
    const s = setup();
    s.appSignals.map.setPinPosition([100, 200]);
    s.appSignals.sources.setLayerRateDials([0.2, 0.5, 0.7, 1]);
    s.appSignals.transport.setDelayMix(0.4);
    s.appSignals.window.setWindowTableFilePath("/env/a.wt");
    s.appSignals.analysis.setSelectedIdx(3);
    s.viewport.setViewportState({ offsetX: 5, offsetY: -7, zoom: 1.5 });
    s.handlers.savePostcardSnapshot();
    const [p] = list(s);
    expect(p).toMatchObject({
      pin: { x: 100, y: 200 },
      viewport: { offset_x: 5, offset_y: -7, zoom: 1.5, min_zoom: 0.5, max_zoom: 8 },
      selectedIdx: 3,
      thumbnail: "data:image/png;base64,1",
      layoutSettings: {
        grid_layout_mode: "grid",
        grid_oversample: 2,
        grid_extent: 8,
        grid_axis: 1,
        grid_blend: 0.25,
        grid_motion_mode: "bpm",
        raw_points_key: "k",
      },
    });
    expect(p.label).toMatch(/^Postcard \d\d:\d\d$/);
    expect(p.realtimeSettings).toMatchObject({
      layer_rates: [0.2, 0.5, 0.7, 1],
      delay_mix: 0.4,
      window_table_path: "/env/a.wt",
      oversampling_mode: "1x",
      play_mode: "oneShot",
    });
    expect(s.appSignals.postcards.activePostcardId()).toBe(p.id);
    expect(s.makeCanvas).toHaveBeenCalledWith(440, 280);
    // Pin at screen (5 + 150, -7 + 300) on a 2x canvas: corner ((155 - 110)·2, (293 - 70)·2).
    expect(s.ctx.drawImage.mock.calls[0].slice(1)).toEqual([90, 446, 440, 280, 0, 0, 220, 140]);
  });

  it("a ninth postcard drops the oldest; replace keeps count and label and moves to the front", () => {
    const s = setup();
    s.appSignals.map.setPinPosition([10, 10]);
    for (let i = 0; i < 9; i++) s.handlers.savePostcardSnapshot();
    const saved = list(s);
    expect(saved).toHaveLength(8);
    const times = saved.map((p) => p.timestamp);
    expect(times).toEqual([...times].sort((a, b) => b - a));
    const oldest = saved[7];
    s.handlers.renamePostcard(oldest.id, "  Kept name ");
    s.handlers.replacePostcard(oldest.id);
    const after = list(s);
    expect(after).toHaveLength(8);
    expect(after[0]).toMatchObject({ id: oldest.id, label: "Kept name" });
    expect(after[0].timestamp).toBeGreaterThan(saved[0].timestamp);
    expect(s.appSignals.postcards.activePostcardId()).toBe(oldest.id);
    s.handlers.replacePostcard("unknown");
    expect(list(s)).toEqual(after);
  });

  it("the drawer's cells are exactly eight; renaming to blanks keeps the label; deleting the active clears it", () => {
    expect(postcardSlotsOf([1, 2, 3])).toEqual([1, 2, 3, null, null, null, null, null]);
    const s = setup();
    s.appSignals.map.setPinPosition([10, 10]);
    s.handlers.savePostcardSnapshot();
    const [p] = list(s);
    s.handlers.renamePostcard(p.id, "   ");
    expect(list(s)[0].label).toBe(p.label);
    expect(s.handlers.postcardSlots().filter(Boolean)).toHaveLength(1);
    s.handlers.deletePostcard(p.id);
    expect(list(s)).toEqual([]);
    expect(s.appSignals.postcards.activePostcardId()).toBeNull();
  });

  it("takes a UUID for the id, or the time and hex digits without a UUID source", () => {
    expect(newPostcardId(5, { randomUUID: () => "u-1" })).toBe("u-1");
    expect(newPostcardId(123, {})).toMatch(/^postcard-123-[0-9a-f]{8}$/);
  });

  it("a canvas that cannot be read saves nothing and says so", () => {
    const s = setup();
    s.makeCanvas.mockImplementationOnce(() => {
      throw new DOMException("The canvas has been tainted", "SecurityError");
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    s.appSignals.map.setPinPosition([10, 10]);
    s.handlers.savePostcardSnapshot();
    expect(list(s)).toEqual([]);
    expect(s.appSignals.analysis.status()).toBe("Unable to capture postcard thumbnail.");
    log.mockRestore();
  });

  it("formats the label from the local hour and minute", () => {
    expect(formatPostcardLabel(new Date(2026, 4, 3, 9, 5).getTime())).toBe("Postcard 09:05");
  });
});

describe("the thumbnail crop", () => {
  it.each([
    // pin x, y, scale, canvas w, h -> sx, sy, markX, markY
    [400, 300, 1, 800, 600, 290, 230, 110, 70],
    [20, 10, 2, 1600, 1200, 0, 0, 20, 10],
    [2, 1, 1, 800, 600, 0, 0, 6, 6],
    [799, 599, 1, 800, 600, 580, 460, 214, 134],
    [50, 50, 1, 100, 80, 0, 0, 50, 50],
  ])("pin (%d, %d) at scale %d", (x, y, s, w, h, sx, sy, mx, my) => {
    expect(thumbnailGeometry(x, y, s, w, h)).toEqual({ sx, sy, sw: 220 * s, sh: 140 * s, markX: mx, markY: my });
  });
});

const fullRealtime = {
  play_mode: "cloud",
  looping: true,
  loop_mode: "pingpong",
  loop_overlap: false,
  cloud_density: 0.7,
  cloud_cost: 2,
  cloud_iris: 0.4,
  delay_div: 0.1,
  delay_tone: 0.2,
  delay_feedback: 0.3,
  delay_mix: 0.4,
  reverb_send: 0.5,
  reverb_mix: 0.6,
  spatialisation: "xPos",
  random_pans: [],
  snap_to_grid: true,
  grid_bpm: 128,
  contour_follow: true,
  contour_follow_bpm: 90,
  contour_follow_bounds_mode: "analysis",
  contour_follow_rate_mode: "constant",
  plasma_seed: 0.9,
  oversampling_mode: "auto",
  limiter_enabled: false,
  window_morph: 0.3,
  window_duration: 0.25,
  use_segment_duration: true,
  window_duration_deviation: 0.1,
  segment_burn_fades: false,
  window_preset_active_id: "gaussian",
  window_table_path: "/p/factory_gaussian.wt",
  window_table_is_morphable: true,
  output_atten_db: -6,
  stereo_width: 1.5,
  muted_slots: [false, true, false, false],
  slot_attenuations: [1, 0.5, 1, 1],
  layer_rates: [0.5, 1, 0, 0.5],
};

describe("recall", () => {
  it("replays pin, view, layout, sequencer, envelope, store, engine, rates, audio and pin in order", async () => {
    const s = setup();
    const p = savedWith(s, fullRealtime, {
      viewport: { offset_x: 12, offset_y: 34, zoom: 2, min_zoom: 0.5, max_zoom: 8 },
      selectedIdx: 4,
    });
    await s.handlers.recallPostcard(p.id);
    const { events } = s;
    const commands = events.filter((e) => e.startsWith("set_") || e === "resync_bpm_grid");
    expect(commands).toEqual([
      ...realtimeOrder,
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
    ]);
    const at = (e: string) => events.indexOf(e);
    expect(events.slice(0, 2)).toEqual(["hold()", "reset()"]);
    expect(at("sync()")).toBeLessThan(at('applyWindowPreset("gaussian", {"skipLoopingRefresh":true})'));
    expect(at('applyWindowPreset("gaussian", {"skipLoopingRefresh":true})')).toBeLessThan(at("set_loop_mode"));
    expect(events.slice(-4)).toEqual(['startAudio("cloud", true)', "frame", "updatePin", "renderStatic"]);

    const args = Object.fromEntries(s.sent.filter(([c]) => c !== "set_layer_rate"));
    expect(args.set_cloud_mode).toEqual({ enabled: true });
    expect(args.set_global_bpm).toEqual({ bpm: 128 });
    expect(args.set_oversampling_mode).toEqual({ mode: "auto" });
    expect(s.sent.filter(([c]) => c === "set_layer_rate").map(([, a]) => a)).toEqual([
      { slot: 0, rate: 1 },
      { slot: 1, rate: 4 },
      { slot: 2, rate: 0.125 },
      { slot: 3, rate: 1 },
    ]);

    const { transport, window: win, map, sources, analysis } = s.appSignals;
    expect(map.pinPosition()).toEqual([100, 200]);
    expect(s.viewport.viewport()).toMatchObject({ offsetX: 12, offsetY: 34, zoom: 2 });
    expect([transport.playMode(), transport.loopMode(), transport.loopOverlap(), transport.delayMix()]).toEqual([
      "cloud",
      "pingpong",
      false,
      0.4,
    ]);
    expect([map.contourFollow(), map.contourFollowBpm(), map.contourFollowRateMode(), map.plasmaSeed()]).toEqual([
      true,
      90,
      "constant",
      0.9,
    ]);
    expect([win.windowPresetActiveId(), win.windowDuration(), win.windowTableIsMorphable()]).toEqual([
      "gaussian",
      0.25,
      true,
    ]);
    expect(sources.mutedSlots()).toEqual([false, true, false, false]);
    expect(sources.layerRateDials()).toEqual([0.5, 1, 0, 0.5]);
    expect(transport.oversamplingMode()).toBe("auto");
    expect(analysis.selectedIdx()).toBe(4);
    expect(s.appSignals.postcards.activePostcardId()).toBe(p.id);
    expect(s.updatePin).toHaveBeenCalledWith([100, 200], 800, 600, { disableLoopSmoothing: true });
    expect(s.gridCalls.map(([n]) => n)).toEqual([
      "restoreGridCacheSnapshot",
      "setGridLayoutMode",
      "setGridOversample",
      "setGridOversampleUi",
      "setGridExtent",
      "setGridExtentUi",
      "setGridAxis",
      "setGridBlend",
      "setGridMotionMode",
    ]);
  });

  it("absent keys take the step-5 defaults, and no snapping sends no resync", async () => {
    const s = setup();
    s.appSignals.transport.setDelayDiv(0.9);
    s.appSignals.transport.setReverbMix(0.9);
    s.appSignals.window.setWindowDuration(2);
    const p = savedWith(s, {
      play_mode: "oneLoop",
      looping: true,
      window_morph: 0.2,
      window_duration: 1,
      window_duration_deviation: 0,
      use_segment_duration: false,
    });
    s.appSignals.transport.setCloudDensity(0.61);
    await s.handlers.recallPostcard(p.id);
    const args = Object.fromEntries(s.sent);
    expect(args.set_loop_overlap).toEqual({ enabled: true });
    expect([args.set_delay_div, args.set_delay_tone, args.set_delay_feedback, args.set_delay_mix]).toEqual([
      { div: 0.5 },
      { tone: 0.5 },
      { feedback: 0.35 },
      { mix: 0 },
    ]);
    expect([args.set_reverb_send, args.set_reverb_mix]).toEqual([{ send: 0 }, { mix: 0.18 }]);
    expect(args.set_segment_burn_fades).toEqual({ enabled: true });
    // Keys without a default keep the current value.
    expect(args.set_cloud_density).toEqual({ density: 0.61 });
    expect(s.names()).not.toContain("resync_bpm_grid");
    const { window: win } = s.appSignals;
    expect([win.windowPresetActiveId(), win.windowTableFilePath(), win.windowTableIsMorphable()]).toEqual([
      null,
      null,
      false,
    ]);
    expect(win.windowDuration()).toBe(1);
    // Neither preset nor file: the default envelope.
    expect(s.envelope.applyWindowPreset).toHaveBeenCalledWith("flat", { skipLoopingRefresh: true });
  });

  it("a non-number window_duration restores the default envelope before the stored one", async () => {
    const s = setup();
    const p = savedWith(s, { ...fullRealtime, window_duration: "long" });
    await s.handlers.recallPostcard(p.id);
    const envelopeEvents = s.events.filter(
      (e) => e.startsWith("apply") || e.startsWith("set_window") || e === "set_segment_burn_fades",
    );
    expect(envelopeEvents.slice(0, 7)).toEqual([
      "set_window_morph",
      "set_window_duration",
      "set_window_use_segment_duration",
      "set_window_duration_deviation",
      "set_segment_burn_fades",
      'applyWindowPreset("flat", {"skipLoopingRefresh":true})',
      'applyWindowPreset("gaussian", {"skipLoopingRefresh":true})',
    ]);
    expect(s.sent.slice(0, 5).map(([, a]) => a)).toEqual([
      { morph: 0 },
      { secs: 0.5 },
      { enabled: false },
      { deviation: 0 },
      { enabled: true },
    ]);
    expect(s.sent.find(([c], i) => c === "set_window_duration" && i > 5)?.[1]).toEqual({ secs: 0.5 });
  });

  it("an envelope file without a preset clears the preset and loads the file; a failure falls back to flat", async () => {
    const s = setup();
    const p = savedWith(s, { ...fullRealtime, window_preset_active_id: null, window_table_path: "/env/mine.wav" });
    s.envelope.loadWindowTableFromPath.mockRejectedValueOnce(new Error("Window file is 9.00s."));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await s.handlers.recallPostcard(p.id);
    expect(s.envelope.loadWindowTableFromPath).toHaveBeenCalledWith("/env/mine.wav", "mine.wav", {
      skipLoopingRefresh: true,
    });
    expect(log.mock.calls.some((c) => c[0] === "[postcards] envelope recall failed, using fallback:")).toBe(true);
    expect(s.envelope.applyWindowPreset).toHaveBeenCalledWith("flat", { skipLoopingRefresh: true });
    log.mockRestore();
  });

  it("a failing realtime command stops the rest but not the rates, the start or the pin", async () => {
    const s = setup({ failures: { set_cloud_iris: "sending on a closed channel" } });
    const p = savedWith(s, fullRealtime);
    s.clear();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await s.handlers.recallPostcard(p.id);
    const names = s.names();
    expect(names.slice(0, 6)).toEqual(realtimeOrder.slice(0, 6));
    expect(names.slice(6)).toEqual(["set_layer_rate", "set_layer_rate", "set_layer_rate", "set_layer_rate"]);
    expect(log.mock.calls.some((c) => c[0] === "[postcards] realtime recall command failed")).toBe(true);
    expect(s.startAudio).toHaveBeenCalledWith("cloud", true);
    expect(s.updatePin).toHaveBeenCalled();
    log.mockRestore();
  });

  it("a failing layer rate goes on with the next slot", async () => {
    const s = setup({ failures: { set_layer_rate: "Layer rate must be finite." } });
    const p = savedWith(s, fullRealtime);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await s.handlers.recallPostcard(p.id);
    expect(s.names().filter((n) => n === "set_layer_rate")).toHaveLength(4);
    expect(log.mock.calls.filter((c) => c[0] === "[postcards] set_layer_rate recall failed")).toHaveLength(4);
    log.mockRestore();
  });

  it("a pin that is not two numbers is neither set nor placed", async () => {
    const s = setup();
    const p = savedWith(s, fullRealtime, { pin: { x: Number.NaN, y: 3 } });
    s.appSignals.map.setPinPosition([7, 7]);
    await s.handlers.recallPostcard(p.id);
    expect(s.appSignals.map.pinPosition()).toEqual([7, 7]);
    expect(s.updatePin).not.toHaveBeenCalled();
  });

  it("starts audio only while stopped and with realtime settings; an unknown id does nothing", async () => {
    const s = setup();
    const p = savedWith(s, fullRealtime);
    s.appSignals.transport.setAudioRunning(true);
    await s.handlers.recallPostcard(p.id);
    expect(s.startAudio).not.toHaveBeenCalled();
    s.appSignals.transport.setAudioRunning(false);
    const bare = savedWith(s, null);
    await s.handlers.recallPostcard(bare.id);
    expect(s.startAudio).not.toHaveBeenCalled();
    expect(s.names()).toEqual([
      "set_window_morph",
      "set_window_duration",
      "set_window_use_segment_duration",
      "set_window_duration_deviation",
      "set_segment_burn_fades",
    ]);
    s.clear();
    await s.handlers.recallPostcard("nope");
    expect(s.events).toEqual([]);
  });

  it("recalls 'auto' as '1x' above a 48 kHz output rate", async () => {
    const s = setup();
    const p = savedWith(s, fullRealtime);
    s.appSignals.transport.setOutputSampleRateHz(96000);
    await s.handlers.recallPostcard(p.id);
    expect(s.sent.filter(([c]) => c === "set_oversampling_mode").map(([, a]) => a)).toEqual([{ mode: "1x" }]);
    expect(s.appSignals.transport.oversamplingMode()).toBe("1x");
    // "2x" from an older session means oversampling on.
    s.appSignals.transport.setOutputSampleRateHz(48000);
    const q = savedWith(s, { ...fullRealtime, oversampling_mode: "2x" });
    await s.handlers.recallPostcard(q.id);
    expect(s.sent.filter(([c]) => c === "set_oversampling_mode").map(([, a]) => a)).toEqual([{ mode: "auto" }]);
  });

  it.each([
    [[true], [0.5, 0.2, 0.3, 0.4, 0.9], [1], [true, false, false, false], [0.5, 0.2, 0.3, 0.4], [4, 1, 1, 1]],
    [[], [], [], [false, false, false, false], [1, 1, 1, 1], [1, 1, 1, 1]],
    ["x", [null, "a", 0.3], [0, "fast", 1, 1, 1], [false, false, false, false], [1, 1, 0.3, 1], [0.125, 1, 4, 4]],
  ])(
    "reads per-slot lists as four entries: muted %j, attenuations %j, dials %j",
    async (muted, atten, dials, m4, a4, rates) => {
      const s = setup();
      const p = savedWith(s, { ...fullRealtime, muted_slots: muted, slot_attenuations: atten, layer_rates: dials });
      await s.handlers.recallPostcard(p.id);
      expect(s.appSignals.sources.mutedSlots()).toEqual(m4);
      expect(s.appSignals.sources.slotAttenuations()).toEqual(a4);
      expect(s.sent.filter(([c]) => c === "set_layer_rate").map(([, a]) => (a as { rate: number }).rate)).toEqual(
        rates,
      );
    },
  );

  it("restores the grid cache only when it was built from the current points, and skips values outside the controls", async () => {
    const s = setup();
    const p = savedWith(s, null, {
      layoutSettings: {
        grid_layout_mode: "hex",
        grid_oversample: 3,
        grid_extent: 16,
        grid_axis: 1,
        grid_blend: 1.7,
        grid_motion_mode: "bpm",
        raw_points_key: "other",
        grid_cache_signature: "sig",
        grid_cache_snapshot: [{ slot: 0, points: [[0, 1]] as Point[] }],
      },
    });
    s.gridCalls.splice(0);
    await s.handlers.recallPostcard(p.id);
    expect(s.gridCalls).toEqual([
      ["setGridExtent", 16],
      ["setGridExtentUi", 16],
      ["setGridAxis", 1],
      ["setGridBlend", 1],
      ["setGridMotionMode", "bpm"],
    ]);
  });
});
