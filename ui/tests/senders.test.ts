import { batch, createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import type { Point } from "../src/backend/types";
import type { PlacedPin } from "../src/pin/repin";
import { makeRealtimeSenders } from "../src/realtime/senders";
import { makeHarness } from "./support/harness";

function setup(pin: PlacedPin | null = null) {
  const h = makeHarness();
  const pinMoves: [Point, number, number][] = [];
  const s = createRoot(() =>
    makeRealtimeSenders({
      appSignals: h.appSignals,
      backend: h.backend,
      placedPin: () => pin,
      updatePin: (p, w, hgt) => pinMoves.push([p, w, hgt]),
    }),
  );
  return { h, s, pinMoves };
}

describe("realtime senders", () => {
  it.each([
    [0, 0, 0.125],
    [-3, 0, 0.125],
    [0.75, 0.75, 2],
    [2, 1, 4],
  ])("rate dial %f is stored as %f and sent as rate %f", async (dial, stored, rate) => {
    const { h, s } = setup();
    await s.setLayerRateDial(2, dial);
    expect(h.appSignals.sources.layerRateDials()).toEqual([0.5, 0.5, stored, 0.5]);
    expect(h.sent).toHaveLength(1);
    expect(h.sent[0][0]).toBe("set_layer_rate");
    expect(h.sent[0][1].slot).toBe(2);
    expect(h.sent[0][1].rate).toBeCloseTo(rate, 12);
  });

  it("a reset puts the dial at rate 1", async () => {
    const { h, s } = setup();
    await s.setLayerRateDial(1, 0);
    await s.resetLayerRateDial(1);
    expect(h.appSignals.sources.layerRateDials()[1]).toBe(0.5);
    expect(h.sent[1]).toEqual(["set_layer_rate", { slot: 1, rate: 1 }]);
  });

  it("a failed send keeps the stored value", async () => {
    const { h, s } = setup();
    h.failures.set("set_limiter_enabled", "sending on a closed channel");
    await s.setLimiterEnabledAndApply(false);
    expect(h.appSignals.transport.limiterEnabled()).toBe(false);
  });

  it.each([
    [null, false],
    ["/a.wav", true],
  ])("with file %s, tiny-fades and pre-normalise mark dirty: %s", async (path, dirty) => {
    const { h, s } = setup();
    h.appSignals.analysis.setAudioPath(path);
    await s.setSegmentBurnFadesAndApply(false);
    expect(h.appSignals.app.settingsDirty()).toBe(dirty);
    expect(h.sent).toEqual([["set_segment_burn_fades", { enabled: false }]]);
    h.appSignals.app.setSettingsDirty(!dirty);
    s.setPreNormalizeAndDirty(false);
    expect(h.appSignals.transport.preNormalize()).toBe(false);
    expect(h.appSignals.app.settingsDirty()).toBe(dirty);
    expect(h.sent).toHaveLength(1);
  });
});

describe("realtime panel senders", () => {
  type Name =
    | "applyCloudDensity"
    | "applyWindowDurationDeviation"
    | "applyWindowMorph"
    | "applyOutputAttenDb"
    | "applyStereoWidth";
  type Read = (h: ReturnType<typeof setup>["h"]) => number;
  const cases: [Name, number, string, Record<string, unknown>, Read][] = [
    ["applyCloudDensity", 0.2, "set_cloud_density", { density: 0.2 }, (h) => h.appSignals.transport.cloudDensity()],
    [
      "applyWindowDurationDeviation",
      0.3,
      "set_window_duration_deviation",
      { deviation: 0.3 },
      (h) => h.appSignals.window.windowDurationDeviation(),
    ],
    ["applyWindowMorph", 0.75, "set_window_morph", { morph: 0.75 }, (h) => h.appSignals.window.windowMorph()],
    ["applyOutputAttenDb", -6.5, "set_output_attenuation", { db: -6.5 }, (h) => h.appSignals.transport.outputAttenDb()],
    ["applyStereoWidth", 1.5, "set_stereo_width", { width: 1.5 }, (h) => h.appSignals.transport.stereoWidth()],
  ];

  it.each(cases)(
    "%s(%f) is stored always and sends %s only while audio runs",
    async (name, value, command, args, read) => {
      const { h, s } = setup();
      s[name](value);
      expect(read(h)).toBe(value);
      expect(h.sent).toEqual([]);
      h.appSignals.transport.setAudioRunning(true);
      s[name](value);
      await h.flush();
      expect(h.sent).toEqual([[command, args]]);
    },
  );

  it("a missing stereo width is 1", () => {
    const { h, s } = setup();
    s.applyStereoWidth(Number.NaN);
    expect(h.appSignals.transport.stereoWidth()).toBe(1);
  });

  it("a failed parameter command is logged and the value stays", async () => {
    const { h, s } = setup();
    h.appSignals.transport.setAudioRunning(true);
    h.failures.set("set_cloud_density", "sending on a closed channel");
    s.applyCloudDensity(0.6);
    await h.flush();
    expect(h.appSignals.transport.cloudDensity()).toBe(0.6);
  });

  it("the iris goes out with a placed pin, running or not, and the pin levels follow", async () => {
    const none = setup();
    none.s.applyCloudIris(0.4);
    expect(none.h.appSignals.transport.cloudIris()).toBe(0.4);
    expect(none.h.sent).toEqual([]);
    expect(none.pinMoves).toEqual([]);

    const placed = setup({ pin: [100, 80], width: 640, height: 480 });
    placed.s.applyCloudIris(0.4);
    await placed.h.flush();
    expect(placed.h.sent).toEqual([["set_cloud_iris", { iris: 0.4 }]]);
    expect(placed.pinMoves).toEqual([[[100, 80], 640, 480]]);
  });

  it.each([
    [120, 0, 0.0625],
    [120, 5, 2],
    [60, 0, 0.125],
    [480, 0, 0.0625],
  ])("at %i BPM musical position %i stores %f s", async (bpm, index, secs) => {
    const { h, s } = setup();
    h.appSignals.map.setGridBpm(bpm);
    h.appSignals.transport.setAudioRunning(true);
    s.applyWindowDuration(index);
    await h.flush();
    expect(h.appSignals.window.windowDuration()).toBeCloseTo(secs, 12);
    expect(h.sent).toEqual([["set_window_duration", { secs: h.appSignals.window.windowDuration() }]]);
  });

  it("segment mode positions give 1 % to 400 % of the segment", () => {
    const { h, s } = setup();
    h.appSignals.window.setUseSegmentDuration(true);
    s.applyWindowDuration(1);
    expect(h.appSignals.window.windowDuration()).toBeCloseTo(4, 12);
    s.applyWindowDuration(0);
    expect(h.appSignals.window.windowDuration()).toBeCloseTo(0.01, 12);
  });
});

describe("the duration mode", () => {
  it("the user's switch to segment mode takes the whole segment; switching back keeps it as 1 s", async () => {
    const { h, s } = setup();
    const win = h.appSignals.window;
    h.appSignals.transport.setAudioRunning(true);
    s.toggleUseSegmentDuration();
    await h.flush();
    expect(win.useSegmentDuration()).toBe(true);
    expect(win.windowDuration()).toBe(1);
    expect(h.sent).toEqual([
      ["set_window_duration", { secs: 1 }],
      ["set_window_use_segment_duration", { enabled: true }],
    ]);
    h.clear();
    s.toggleUseSegmentDuration();
    await h.flush();
    expect(win.useSegmentDuration()).toBe(false);
    expect(win.windowDuration()).toBe(1);
    expect(h.sent).toEqual([["set_window_use_segment_duration", { enabled: false }]]);
  });

  it("while stopped the switch sends nothing", async () => {
    const { h, s } = setup();
    s.toggleUseSegmentDuration();
    await h.flush();
    expect(h.appSignals.window.windowDuration()).toBe(1);
    expect(h.sent).toEqual([]);
  });

  it.each([
    // A session or postcard that writes mode and duration together keeps its duration, within the bounds.
    [false, true, 0.5, 0.5],
    [false, true, 6, 4],
    [true, false, 0.01, 0.05],
    [true, false, 2.5, 2.5],
  ])("written from %s to %s with %f keeps %f", (from, to, written, kept) => {
    const { h } = setup();
    const win = h.appSignals.window;
    win.setUseSegmentDuration(from);
    batch(() => {
      win.setUseSegmentDuration(to);
      win.setWindowDuration(written);
    });
    expect(win.windowDuration()).toBe(kept);
  });

  it("a mode written while audio runs reaches the engine with its clamped duration", async () => {
    const { h } = setup();
    h.appSignals.transport.setAudioRunning(true);
    batch(() => {
      h.appSignals.window.setUseSegmentDuration(true);
      h.appSignals.window.setWindowDuration(9);
    });
    await h.flush();
    expect(h.sent).toEqual([
      ["set_window_duration", { secs: 4 }],
      ["set_window_use_segment_duration", { enabled: true }],
    ]);
  });
});
