import { describe, expect, it } from "vitest";
import type { Point } from "../src/backend/types";
import { computeLevels, sparsifyLevelsForLoop, topLevelIndexes } from "../src/pin/levels";
import type { PlayMode } from "../src/state/types";
import { makeHarness, makeSlot, pinHandlersFor, type Harness } from "./support/harness";

// A 1048 px square map: analysis [-1, 1] spans world 24..1024 on each axis.
const W = 1048;
const world = ([x, y]: Point): Point => [24 + ((x + 1) / 2) * 1000, 24 + (1 - (y + 1) / 2) * 1000];

function setup(opts: { mode?: PlayMode; looping?: boolean; running?: boolean } = {}) {
  const h = makeHarness();
  const pin = pinHandlersFor(h);
  const t = h.appSignals.transport;
  t.setPlayMode(opts.mode ?? "oneLoop");
  t.setLooping(opts.looping ?? true);
  t.setAudioRunning(opts.running ?? true);
  return { h, pin };
}

const twoLayers = (h: Harness) =>
  h.appSignals.sources.setSourceSlots([
    makeSlot("a.wav", [
      [-1, -1],
      [0, 0],
      [1, 1],
    ]),
    makeSlot("b.wav", [
      [-0.9, -0.9],
      [0.5, 0.5],
    ]),
    null,
    null,
  ]);

const sentLevels = (h: Harness) => h.sent.filter(([c]) => c === "set_loop_levels").map(([, a]) => a.levels as number[]);
const nonZero = (v: number[]) => v.flatMap((x, i) => (x !== 0 ? [i] : []));

describe("the level field", () => {
  it("is 1 on a point at iris 0 and 1 everywhere at iris 1", () => {
    const pts: Point[] = [
      [-1, -1],
      [1, 1],
    ];
    const [x, y] = world([-1, -1]);
    expect(computeLevels(pts, x, y, W, W, 0)[0]).toBeCloseTo(1, 12);
    expect(computeLevels(pts, x, y, W, W, 1)).toEqual([1, 1]);
  });

  it("picks the same top entries as a stable descending sort, ties by lower index", () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const levels = Array.from({ length: 500 }, () => Math.round(rnd() * 20) / 20 - 0.1);
    const sorted = levels
      .map((v, i) => [Math.max(0, v), i] as const)
      .sort((a, b) => b[0] - a[0])
      .map(([, i]) => i);
    for (const n of [1, 7, 96, 500, 900]) expect(topLevelIndexes(levels, n)).toEqual(sorted.slice(0, n));
  });

  it.each([
    // iris, density, grains: kept count and shape
    [0, 0.33, 96, 1],
    [1, 1, 96, 96],
    [0.5, 0.33, 1, 1],
  ])("sparsifies at iris %f density %f with %i grains to %i entries", (iris, density, grains, kept) => {
    const levels = Array.from({ length: 200 }, (_, i) => 1 - i / 400);
    const out = sparsifyLevelsForLoop(levels, iris, density, grains);
    expect(out[0]).toBe(1);
    const nz = nonZero(out);
    // With several kept, the last kept entry tapers to 0.
    expect(nz.length).toBe(kept === 1 ? 1 : kept - 1);
    expect(nz.every((i) => i < kept)).toBe(true);
  });
});

describe("updatePin and the level stream", () => {
  it("sends each layer's nearest segment with overlap on, one entry per layer", () => {
    const { h, pin } = setup();
    twoLayers(h);
    h.appSignals.sources.setSlotAttenuations([1, 0.5, 1, 1]);
    pin.updatePin(world([0.1, 0.1]), W, W, { disableLoopSmoothing: true });
    h.runFrames();
    const [v] = sentLevels(h);
    expect(v).toHaveLength(5);
    expect(nonZero(v)).toEqual([1, 4]);
    expect(v[4]).toBeLessThanOrEqual(0.5);
  });

  it("sends one entry at level 1 times the fader with overlap off at iris 0", () => {
    const { h, pin } = setup();
    twoLayers(h);
    h.appSignals.transport.setLoopOverlap(false);
    h.appSignals.transport.setCloudIris(0);
    h.appSignals.sources.setSlotAttenuations([0.8, 1, 1, 1]);
    pin.updatePin(world([0.02, 0]), W, W, { disableLoopSmoothing: true });
    h.runFrames();
    const [v] = sentLevels(h);
    expect(nonZero(v)).toEqual([1]);
    expect(v[1]).toBeCloseTo(0.8, 12);
  });

  it.each([
    [155, true],
    [160, false],
  ])("in one loop, %i px from every point, sounds: %s", (dx, sounds) => {
    const { h, pin } = setup();
    h.appSignals.sources.setSourceSlots([
      makeSlot("a.wav", [
        [-1, -1],
        [1, 1],
      ]),
      null,
      null,
      null,
    ]);
    const [x, y] = world([-1, -1]);
    pin.updatePin([x + dx, y], W, W, { disableLoopSmoothing: true });
    h.runFrames();
    const [v] = sentLevels(h);
    expect(v).toHaveLength(2);
    expect(nonZero(v).length > 0).toBe(sounds);
  });

  it("sends every unmuted segment at its fader in cloud at iris 1; a muted layer keeps its places at 0", () => {
    const { h, pin } = setup({ mode: "cloud" });
    twoLayers(h);
    h.appSignals.transport.setCloudIris(1);
    h.appSignals.sources.setSlotAttenuations([0.25, 1, 1, 1]);
    h.appSignals.sources.setMutedSlots([false, true, false, false]);
    pin.updatePin(world([-0.9, -0.9]), W, W);
    h.runFrames();
    expect(sentLevels(h)).toEqual([[0.25, 0.25, 0.25, 0, 0]]);
    expect(h.appSignals.sources.layerMeters()[1]).toBe(0);
    expect(h.appSignals.analysis.levels()).toHaveLength(3);
    // The muted layer's point at the pin is no hover candidate.
    expect(h.mapPointRefs()[h.appSignals.analysis.hoverIdx() ?? -1]?.slot).not.toBe(1);
  });

  it("sends one vector for three moves in a frame, the last one's, and nothing once settled", () => {
    const { h, pin } = setup({ mode: "cloud" });
    twoLayers(h);
    for (const p of [
      [0, 0],
      [0.2, 0.2],
      [0.4, 0.4],
    ] as Point[]) {
      h.advance(5);
      pin.updatePin(world(p), W, W);
    }
    const last = h.runtime.loop.pendingLevels;
    expect(h.pendingFrames()).toBe(1);
    h.runFrames();
    expect(sentLevels(h)).toEqual([last]);
    h.runFrames();
    expect(sentLevels(h)).toHaveLength(1);
  });

  it("drops a vector that finds the loop stopped at frame time", () => {
    const { h, pin } = setup({ mode: "cloud" });
    twoLayers(h);
    pin.updatePin(world([0, 0]), W, W);
    h.appSignals.transport.setLooping(false);
    h.runFrames();
    expect(sentLevels(h)).toEqual([]);
  });

  it("smooths toward the pin with a 40 ms time constant while a loop plays", () => {
    const { h, pin } = setup({ mode: "cloud" });
    twoLayers(h);
    pin.updatePin([100, 100], W, W);
    h.advance(40);
    pin.updatePin([200, 100], W, W);
    expect(h.runtime.loop.smoothedPin?.[0]).toBeCloseTo(100 + 100 * (1 - Math.exp(-1)), 9);
    expect(h.appSignals.map.pinPosition()).toEqual([200, 100]);
    pin.updatePin({ x: 300, y: 50 }, W, W, { disableLoopSmoothing: true });
    expect(h.runtime.loop.smoothedPin).toEqual([300, 50]);
  });

  it("publishes levels but sends nothing while stopped", () => {
    const { h, pin } = setup({ running: false });
    twoLayers(h);
    pin.updatePin(world([0, 0]), W, W);
    h.runFrames();
    expect(h.sent).toEqual([]);
    expect(h.appSignals.analysis.levels()).toHaveLength(5);
    expect(h.appSignals.analysis.hoverIdx()).toBe(1);
  });
});

describe("one-shots", () => {
  // Sweeps the pin back and forth over the two points every 10 ms for 2 s.
  function sweep(density: number) {
    const { h, pin } = setup({ mode: "oneShot", looping: false });
    h.appSignals.sources.setSourceSlots([
      makeSlot("a.wav", [
        [-0.5, 0],
        [0.5, 0],
      ]),
      null,
      null,
      null,
    ]);
    h.appSignals.transport.setCloudDensity(density);
    const times: number[] = [];
    for (let i = 0; i < 200; i++) {
      h.advance(10);
      const before = h.sent.length;
      pin.updatePin(world([i % 2 ? 0.5 : -0.5, 0]), W, W);
      if (h.sent.slice(before).some(([c]) => c === "play_segment_once")) times.push(h.now());
    }
    return times;
  }

  it.each([
    [1, 30],
    [0, 320],
  ])("at density %f fire more than %i ms apart", (density, gap) => {
    const times = sweep(density);
    expect(times.length).toBeGreaterThan(3);
    for (let i = 1; i < times.length; i++) expect(times[i] - times[i - 1]).toBeGreaterThan(gap);
  });

  it("plays the hovered segment with its path and makes its layer current", () => {
    const { h, pin } = setup({ mode: "oneShot", looping: false });
    twoLayers(h);
    pin.updatePin(world([0.5, 0.5]), W, W);
    const shots = h.sent.filter(([c]) => c === "play_segment_once");
    expect(shots).toHaveLength(1);
    expect(shots[0][1]).toMatchObject({ slot: 1, path: "/audio/b.wav", segment: { start: 4800, end: 9600 } });
    expect(shots[0][1].gain).toBeCloseTo(1, 6);
    expect(h.appSignals.sources.activeSourceSlot()).toBe(1);
    expect(h.appSignals.analysis.audioPath()).toBe("/audio/b.wav");
  });

  it("does not fire when the layer's fader is at 0", () => {
    const { h, pin } = setup({ mode: "oneShot", looping: false });
    twoLayers(h);
    h.appSignals.sources.setSlotAttenuations([1, 0, 1, 1]);
    pin.updatePin(world([0.5, 0.5]), W, W);
    expect(h.names()).not.toContain("play_segment_once");
  });

  it("registers a phase event of at least 8 ms for a 100-frame segment", () => {
    const { h, pin } = setup({ mode: "oneShot", looping: false });
    h.appSignals.sources.setSourceSlots([
      makeSlot(
        "a.wav",
        [
          [0, 0],
          [1, 1],
        ],
        { frames: 100 },
      ),
      null,
      null,
      null,
    ]);
    pin.updatePin(world([0, 0]), W, W);
    expect(h.appSignals.transport.oneShotPhaseEvents()).toEqual([
      { slot: 0, segmentIndex: 0, startedAtMs: h.now(), durationMs: 8, gain: expect.closeTo(1, 6) },
    ]);
  });

  it("keeps the newest 128 phase events", () => {
    const { h, pin } = setup({ mode: "oneShot", looping: false });
    h.appSignals.sources.setSourceSlots([makeSlot("a.wav", [[0, 0]], { frames: 480000 }), null, null, null]);
    for (let i = 0; i < 130; i++) pin.registerOneShotPhaseEvent(0, { start: 0, end: 480000 }, i, 1);
    const events = h.appSignals.transport.oneShotPhaseEvents();
    expect(events).toHaveLength(128);
    expect(events[0].segmentIndex).toBe(2);
  });
});

describe("resets", () => {
  it("stopping clears stats, meters, the smoothed pin and a requested frame", () => {
    const { h, pin } = setup({ mode: "cloud" });
    twoLayers(h);
    h.appSignals.transport.setCloudStats({ meter_l: 0.5 });
    pin.updatePin(world([0, 0]), W, W);
    expect(h.appSignals.sources.layerMeters().some((m) => m > 0)).toBe(true);
    h.appSignals.transport.setAudioRunning(false);
    expect(h.appSignals.transport.cloudStats()).toBeNull();
    expect(h.appSignals.sources.layerMeters()).toEqual([0, 0, 0, 0]);
    expect(h.runtime.loop.smoothedPin).toBeNull();
    expect(h.pendingFrames()).toBe(0);
  });
});
