import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { Point } from "../src/backend/types";
import { buildFeatures } from "../src/app/commonInput";
import { stubFeatures, TestFeatures } from "./support/features";
import { createTicker } from "../src/app/ticker";
import { makeContourFollowHandlers, type RingSnapshot } from "../src/contour/follow";
import {
  buildFollowPaths,
  extendedArea,
  findClosestRing,
  findClosestRingInScreenSpace,
  lapsPerSecond,
  nearestOnPath,
  samplePathAt,
} from "../src/contour/followPaths";
import { createViewportController } from "../src/map/viewport";
import { createAppSignals } from "../src/state/appSignals";
import { createRuntime } from "../src/state/runtime";
import { makeSlot } from "./support/harness";
import { testCommonInput } from "./support/commonInput";

const W = 1048;
const H = 648;
const area = extendedArea(W, H, 0.5);
/** A ring of n vertices around a world point, written as the worker writes it (fractions of the extended grid). */
const worldRing = (id: string, cx: number, cy: number, r: number, n = 224) => ({
  id,
  points: Array.from({ length: n }, (_, k): [number, number] => {
    const a = (2 * Math.PI * k) / n;
    return [(cx + r * Math.cos(a) - area.x) / area.w, (cy + r * Math.sin(a) - area.y) / area.h];
  }),
});
const perimeter = (r: number, n = 224) => 2 * n * r * Math.sin(Math.PI / n);

function setup(opts: { rings?: RingSnapshot["rings"]; random?: number[] } = {}) {
  return createRoot(() => {
    const appSignals = createAppSignals();
    const runtime = createRuntime();
    const features = new TestFeatures();
    const frameQueue: ((t: number) => void)[] = [];
    let clock = 0;
    const frames = {
      request: (cb: (t: number) => void) => frameQueue.push(cb),
      cancel: (h: number) => void (frameQueue[h - 1] = () => {}),
      now: () => clock,
    };
    const ticker = createTicker(frames);
    const canvas = {
      getBoundingClientRect: () => ({ left: 0, top: 0, width: W, height: H }),
    } as unknown as HTMLCanvasElement;
    const vc = createViewportController(() => canvas, { request: () => 0, cancel: () => {}, now: () => 0 });
    vc.setSize(W, H);
    const snapshot = { version: 1, rings: opts.rings ?? [worldRing("a", 524, 324, 100)] };
    const common = testCommonInput({
      appSignals,
      runtime,
      getCanvasRef: () => canvas,
      viewportController: vc,
      ticker,
      features,
      helpers: { quantizedContourFollowBpm: () => Math.min(480, Math.max(1, appSignals.map.contourFollowBpm())) },
    });
    const pins: Point[] = [];
    const updatePin = vi.fn((p: Point) => {
      pins.push(p);
      appSignals.map.setPinPosition([p[0], p[1]]);
    });
    const startAudio = vi.fn();
    const renderStatic = vi.fn();
    const randoms = [...(opts.random ?? [0.9])];
    const snapshotReads = { count: 0 };
    buildFeatures(common, features, [
      () => stubFeatures({ updatePin, renderStatic, startAudio }),
      (c, f) =>
        makeContourFollowHandlers(c, {
          getContourRingSnapshot: () => (snapshotReads.count++, snapshot),
          getContourRingVersion: () => snapshot.version,
          random: () => randoms.shift() ?? 0.9,
          startAudio: f.late("startAudio"),
        }),
    ]);
    const call = <R = void>(name: string, ...args: unknown[]) => features.callByName<R>(name, ...args);
    /** Runs the follow step at 60 frames a second for the given seconds, starting at t. */
    const run = (fromMs: number, seconds: number, fps = 60) => {
      const n = Math.round(seconds * fps);
      for (let i = 0; i <= n; i++) call("stepContourFollow", fromMs + (i * 1000) / fps);
      return fromMs + (n * 1000) / fps;
    };
    const runTickerFrame = () => {
      clock += 16;
      for (const cb of frameQueue.splice(0)) cb(clock);
    };
    return {
      appSignals,
      runtime,
      features,
      vc,
      snapshot,
      snapshotReads,
      updatePin,
      pins,
      startAudio,
      renderStatic,
      call,
      run,
      runTickerFrame,
    };
  });
}

/** Puts the pin on a ring point and switches following on. */
function following(t: ReturnType<typeof setup>, pin: Point = [624, 324]) {
  t.appSignals.map.setPinPosition(pin);
  t.call("handleContourFollowToggle", true);
}

describe("follow paths", () => {
  it("cleans rings: near-duplicate and closing vertices go, short or tiny rings are dropped", () => {
    const square = {
      id: "sq",
      points: [
        [0.5, 0.5],
        [0.5, 0.5],
        [0.55, 0.5],
        [0.55, 0.55],
        [0.5, 0.55],
        [0.5, 0.5],
      ] as [number, number][],
    };
    const [path] = buildFollowPaths([square], W, H, 0.5);
    expect(path.points).toHaveLength(4);
    expect(path.segmentLengths).toHaveLength(4);
    expect(path.cumulative).toHaveLength(5);
    expect(path.totalLength).toBeCloseTo(2 * 0.05 * area.w + 2 * 0.05 * area.h, 6);
    const two = {
      id: "two",
      points: [
        [0.1, 0.1],
        [0.2, 0.2],
        [0.1, 0.1],
      ] as [number, number][],
    };
    const tiny = {
      id: "tiny",
      points: [
        [0.5, 0.5],
        [0.5001, 0.5],
        [0.5, 0.5001],
      ] as [number, number][],
    };
    expect(buildFollowPaths([two, tiny], W, H, 0.5)).toEqual([]);
  });

  it("samples by arc length with wrapping and finds the nearest ring point", () => {
    const [path] = buildFollowPaths([worldRing("a", 524, 324, 100)], W, H, 0.5);
    const start = samplePathAt(path, 0);
    expect(start[0]).toBeCloseTo(624, 6);
    expect(start[1]).toBeCloseTo(324, 6);
    const back = samplePathAt(path, -path.totalLength / 4);
    const fwd = samplePathAt(path, (3 * path.totalLength) / 4);
    expect(back[0]).toBeCloseTo(fwd[0], 6);
    expect(back[1]).toBeCloseTo(fwd[1], 6);
    const hit = nearestOnPath(path, [524, 524]);
    expect(hit.arcLength).toBeCloseTo(path.totalLength / 4, 3);
    expect(Math.sqrt(hit.distSq)).toBeCloseTo(100, 0);
  });

  it("chooses the nearest ring, or only one within 24 px in screen space", () => {
    const paths = buildFollowPaths([worldRing("far", 524, 324, 200), worldRing("near", 524, 324, 100)], W, H, 0.5);
    expect(findClosestRing(paths, [640, 324])?.path.id).toBe("near");
    expect(findClosestRingInScreenSpace(paths, [645, 324])?.path.id).toBe("near");
    expect(findClosestRingInScreenSpace(paths, [680, 324])).toBeNull();
    expect(findClosestRing(paths, [680, 324])?.path.id).toBe("far");
  });

  it.each([
    [60, 16],
    [120, 8],
    [2800, 2],
    [480, 2],
  ])("one lap at %d BPM takes %d s", (bpm, seconds) => {
    expect(1 / lapsPerSecond(Math.min(480, bpm), 4)).toBeCloseTo(seconds, 9);
  });
});

describe("the contour sequencer", () => {
  it.each([
    [60, 16],
    [120, 8],
    [2800, 2],
  ])("in adapt mode at Path BPM %d travels one lap in %d s", (bpm, seconds) => {
    const t = setup();
    t.appSignals.map.setContourFollowBpm(bpm);
    following(t);
    const L = perimeter(100);
    t.run(1000, seconds);
    // One lap brings the pin back to its start, whichever way it went.
    const last = t.pins[t.pins.length - 1];
    expect(Math.hypot(last[0] - 624, last[1] - 324)).toBeLessThan((L / (seconds * 60)) * 1.5);
    expect(t.runtime.contour.arcLength < L / 30 || t.runtime.contour.arcLength > L - L / 30).toBe(true);
  });

  it.each([40, 160])("in constant mode at 60 BPM moves 30 px a second on a ring of radius %d", (radius) => {
    const t = setup({ rings: [worldRing("a", 524, 324, radius)] });
    t.appSignals.map.setContourFollowRateMode("constant");
    following(t, [524 + radius, 324]);
    const before = t.runtime.contour.arcLength;
    t.run(1000, 1);
    const L = perimeter(radius);
    const moved = (t.runtime.contour.direction * (t.runtime.contour.arcLength - before) + L) % L;
    // The last frame's time may still wait in the accumulator.
    expect(moved).toBeGreaterThan(29.4);
    expect(moved).toBeLessThanOrEqual(30 + 1e-9);
  });

  it("counts a 500 ms frame gap as at most 60 ms of travel", () => {
    const t = setup();
    t.appSignals.map.setContourFollowRateMode("constant");
    t.appSignals.map.setContourFollowBpm(480);
    following(t);
    t.call("stepContourFollow", 1000);
    t.call("stepContourFollow", 1017);
    const before = t.runtime.contour.arcLength;
    t.call("stepContourFollow", 1517);
    const L = t.runtime.contour.cached.paths.length ? perimeter(100) : 0;
    const moved = (t.runtime.contour.direction * (t.runtime.contour.arcLength - before) + L) % L;
    expect(moved).toBeCloseTo(240 * 0.06, 6);
  });

  const fastConstant = (t: ReturnType<typeof setup>, pin: Point) => {
    t.appSignals.map.setContourFollowRateMode("constant");
    t.appSignals.map.setContourFollowBpm(480);
    following(t, pin);
  };

  it("turns back at the edge of the visible area", () => {
    const t = setup();
    // At the ring's right point, going forward moves down the screen, which is 6 px from the edge.
    fastConstant(t, [624, 324]);
    t.vc.setViewportState({ zoom: 4, offsetX: W / 2 - 624 * 4, offsetY: H - 30 - 324 * 4 });
    expect(t.runtime.contour.direction).toBe(1);
    t.run(1000, 0.5);
    expect(t.runtime.contour.direction).toBe(-1);
    expect(t.pins.length).toBeGreaterThan(10);
    for (const [x, y] of t.pins) expect(t.vc.worldToScreen(x, y)[1]).toBeLessThanOrEqual(H - 24);
    expect(t.pins[t.pins.length - 1][1]).toBeLessThan(324 - 10);
  });

  it("stands still when both ways leave the visible area", () => {
    const t = setup();
    // The ring's bottom point just below the top edge: both neighbours lie above it on screen.
    fastConstant(t, [524, 424]);
    t.vc.setViewportState({ zoom: 8, offsetX: W / 2 - 524 * 8, offsetY: 24.5 - 424 * 8 });
    const held = t.runtime.contour.arcLength;
    t.run(1000, 0.2);
    expect(t.pins.length).toBeGreaterThan(5);
    expect(t.runtime.contour.arcLength).toBe(held);
    for (const [x, y] of t.pins) {
      expect(x).toBeCloseTo(524, 6);
      expect(y).toBeCloseTo(424, 6);
    }
  });

  it("keeps to the analysis bounds in that mode", () => {
    // The ring pokes out of the map's drawing area at the top and the bottom.
    const t = setup({ rings: [worldRing("a", 524, 324, 320)] });
    t.appSignals.sources.setSourceSlots([
      makeSlot("a.wav", [
        [-1, -1],
        [1, 1],
      ]),
      null,
      null,
      null,
    ]);
    t.appSignals.map.setContourFollowBoundsMode("analysis");
    t.appSignals.map.setContourFollowBpm(480);
    following(t, [844, 324]);
    t.run(1000, 4);
    const ys = t.pins.map((p) => p[1]);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(24);
    expect(Math.min(...ys)).toBeLessThan(30);
    expect(Math.max(...ys)).toBeLessThanOrEqual(H - 24);
    expect(Math.max(...ys)).toBeGreaterThan(H - 30);
  });

  it("moves nothing without rings (greyscale landscape), without a pin, or while the pin is dragged", () => {
    const grey = setup({ rings: [] });
    following(grey);
    grey.run(1000, 1);
    expect(grey.updatePin).not.toHaveBeenCalled();
    const dragged = setup();
    following(dragged);
    dragged.appSignals.map.setPinDragging(true);
    dragged.run(1000, 1);
    expect(dragged.updatePin).not.toHaveBeenCalled();
    const nopin = setup();
    nopin.call("handleContourFollowToggle", true);
    nopin.run(1000, 1);
    expect(nopin.updatePin).not.toHaveBeenCalled();
  });

  // What a frame's step answers: whether following goes on and needs the next frame.
  it.each([
    ["following a ring", (t: ReturnType<typeof setup>) => following(t), true],
    ["switched off", (t: ReturnType<typeof setup>) => t.appSignals.map.setPinPosition([624, 324]), false],
    ["without a pin", (t: ReturnType<typeof setup>) => t.call("handleContourFollowToggle", true), false],
    [
      "while the pin is dragged",
      (t: ReturnType<typeof setup>) => (following(t), t.appSignals.map.setPinDragging(true)),
      false,
    ],
  ])("answers whether it needs the next frame: %s", (_name, arrange, expected) => {
    const t = setup();
    arrange(t);
    const answers = [0, 16, 33, 50, 66, 83].map((ms) => t.call<boolean>("stepContourFollow", 1000 + ms));
    expect(answers).toEqual(answers.map(() => expected));
    // Switched on over a landscape without rings: nothing to follow until one arrives.
    const grey = setup({ rings: [] });
    following(grey);
    expect(grey.call<boolean>("stepContourFollow", 1000)).toBe(false);
  });

  it("jumps to the nearest ring of a regenerated landscape on the next frame", () => {
    const t = setup();
    following(t);
    t.run(1000, 0.5);
    expect(t.runtime.contour.ringId).toBe("a");
    t.snapshot.rings = [worldRing("b", 524, 324, 160), worldRing("c", 524, 324, 120)];
    t.snapshot.version = 2;
    t.call("resetContourFollowPaths");
    expect(t.renderStatic).toHaveBeenCalled();
    const pin = t.appSignals.map.pinPosition()!;
    t.run(2000, 0.1);
    expect(t.runtime.contour.ringId).toBe("c");
    const [x, y] = t.pins[t.pins.length - 1];
    expect(Math.hypot(x - 524, y - 324)).toBeCloseTo(120, 0);
    expect(Math.hypot(pin[0] - 524, pin[1] - 324)).toBeCloseTo(100, 0);
  });

  it("rebuilds the paths only for a new landscape, canvas size or minimum zoom", () => {
    const t = setup();
    following(t);
    t.run(1000, 0.5);
    expect(t.snapshotReads.count).toBe(1);
    t.vc.setSize(W, H + 0.4);
    t.run(2000, 0.1);
    expect(t.snapshotReads.count).toBe(1);
    t.vc.setSize(W, H + 10);
    t.run(3000, 0.1);
    expect(t.snapshotReads.count).toBe(2);
    t.snapshot.version = 5;
    t.run(4000, 0.1);
    expect(t.snapshotReads.count).toBe(3);
  });

  it("draws a direction at random each time it is switched on", () => {
    const t = setup({ random: [0.2, 0.7] });
    following(t);
    expect(t.runtime.contour.direction).toBe(-1);
    t.call("handleContourFollowToggle", false);
    expect(t.runtime.contour.ringId).toBeNull();
    t.call("handleContourFollowToggle", true);
    expect(t.runtime.contour.direction).toBe(1);
  });

  it.each([
    ["a loaded slot, the current file already cleared by its analysis", true, true],
    ["nothing loaded", false, false],
  ])("switched on while stopped with %s starts playback: %s", async (_what, loaded, starts) => {
    const t = setup();
    if (loaded) {
      t.appSignals.sources.setSourceSlots([
        makeSlot("a.wav", [
          [0, 0],
          [1, 1],
        ]),
        null,
        null,
        null,
      ]);
      t.appSignals.analysis.setAudioPath(null);
    }
    t.call("handleContourFollowToggle", true);
    await Promise.resolve();
    await Promise.resolve();
    expect(t.startAudio).toHaveBeenCalledTimes(starts ? 1 : 0);
  });

  it("does not start playback that already runs", async () => {
    const t = setup();
    t.appSignals.sources.setSourceSlots([
      makeSlot("a.wav", [
        [0, 0],
        [1, 1],
      ]),
      null,
      null,
      null,
    ]);
    t.appSignals.transport.setAudioRunning(true);
    t.call("handleContourFollowToggle", true);
    await Promise.resolve();
    await Promise.resolve();
    expect(t.startAudio).not.toHaveBeenCalled();
  });

  it("holds still for 17 ms after a recall, then resumes", () => {
    const t = setup();
    following(t);
    t.call("stepContourFollow", 5);
    t.call("holdContourFollowForFrame");
    const held = t.runtime.contour.holdUntilTs;
    expect(held).toBe(17);
    t.call("stepContourFollow", 10);
    t.call("stepContourFollow", 16);
    expect(t.updatePin).not.toHaveBeenCalled();
    t.call("stepContourFollow", 34);
    expect(t.updatePin).toHaveBeenCalledTimes(1);
  });

  it("a new analysis while following forgets the ring", () => {
    const t = setup();
    following(t);
    t.run(1000, 0.1);
    t.appSignals.analysis.setAnalysisKey((k) => k + 1);
    expect(t.runtime.contour.ringId).toBeNull();
    expect(t.runtime.contour.snapshotVersion).toBe(-1);
    expect(t.runtime.contour.lastFrameTs).toBe(0);
  });

  it("puts the pin back on the nearest ring when the view leaves it off screen", () => {
    const t = setup();
    following(t);
    t.vc.setViewportState({ offsetX: -700 });
    expect(t.runtime.contour.rescueKey).toBe("-700000:0:1000");
    expect(t.updatePin).not.toHaveBeenCalled();
    // The same view again schedules nothing more.
    t.vc.setViewportState({ offsetX: -700 });
    t.runTickerFrame();
    expect(t.updatePin).toHaveBeenCalledTimes(1);
    const [x, y] = t.pins[0];
    expect(Math.hypot(x - 524, y - 324)).toBeCloseTo(100, 1);
    expect(t.runtime.contour.rescueTween).toBeNull();
  });

  it("switching off cancels a pending rescue and empties the track", () => {
    const t = setup();
    following(t);
    t.vc.setViewportState({ offsetX: -700 });
    t.call("handleContourFollowToggle", false);
    t.runTickerFrame();
    expect(t.updatePin).not.toHaveBeenCalled();
    expect(t.runtime.contour.cached.version).toBe(-1);
    expect(t.runtime.contour.rescueKey).toBeNull();
  });
});
