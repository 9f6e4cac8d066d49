import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createTicker, type FrameScheduler } from "../src/app/ticker";
import { computeMapBounds, findClosestPoint, mapScreenPoint, unmapScreenPoint } from "../src/map/geometry";
import {
  createViewportController,
  formatZoom,
  nearestCopy,
  nextZoomStep,
  wrapLimit,
  wrapOffset,
} from "../src/map/viewport";
import type { Point } from "../src/backend/types";

function manualFrames() {
  let now = 0;
  let next = 1;
  const pending = new Map<number, (t: number) => void>();
  const frames: FrameScheduler = {
    request: (cb) => {
      pending.set(next, cb);
      return next++;
    },
    cancel: (h) => void pending.delete(h),
    now: () => now,
  };
  const advance = (ms: number) => {
    now += ms;
    const due = [...pending.values()];
    pending.clear();
    for (const cb of due) cb(now);
  };
  return { frames, advance, pending };
}

const controller = (width = 1000, height = 600) =>
  createRoot(() => {
    const f = manualFrames();
    const vc = createViewportController(() => undefined, f.frames);
    vc.setSize(width, height);
    return { vc, ...f };
  });

describe("pan wrapping", () => {
  it.each([
    [0, 0],
    [899, 899],
    [900, -900],
    [-900, -900],
    [-901, 899],
    [2700, -900],
    [12345, -255],
  ])("offset %d at width 1000 wraps to %d", (v, expected) => {
    const w = wrapOffset(v, wrapLimit(1000, 1));
    expect(w).toBeCloseTo(expected, 9);
    expect(w).toBeGreaterThanOrEqual(-900);
    expect(w).toBeLessThan(900);
  });

  it("keeps panning far in one direction within [−900, 900)", () => {
    const { vc } = controller();
    for (let i = 0; i < 500; i++) {
      vc.panBy(37, -53);
      const s = vc.viewport();
      expect(s.offsetX).toBeGreaterThanOrEqual(-900);
      expect(s.offsetX).toBeLessThan(900);
      expect(s.offsetY).toBeGreaterThanOrEqual(-540);
      expect(s.offsetY).toBeLessThan(540);
    }
  });

  it("has a floor of 24 pixels and leaves a zero period alone", () => {
    expect(wrapLimit(10, 1)).toBe(24);
    expect(wrapOffset(5, 0)).toBe(5);
  });

  it.each([
    [850, -850, 900, -950],
    [0, 10, 900, 0],
    [-100, 1700, 900, 1700],
    [0, 900, 450, 900],
  ])("animation target %d seen from %d (limit %d) goes to %d", (t, current, limit, expected) => {
    expect(nearestCopy(t, current, limit)).toBe(expected);
  });
});

describe("zoom", () => {
  it.each([
    [1.1, 1.25],
    [1, 1.25],
    [2, 0.75],
    [0.5, 1],
    [1.125, 1.25],
    [8, 0.75],
    [1.74, 2],
  ])("the indicator at %d steps to %d", (zoom, expected) => {
    expect(nextZoomStep(zoom)).toBe(expected);
  });

  it("shows a star and two decimals", () => {
    expect(formatZoom(1)).toBe("＊1.00");
    expect(formatZoom(1.254)).toBe("＊1.25");
  });

  it("clamps centred zoom to 0.5..8 and keeps the centre's world point", () => {
    const { vc } = controller();
    vc.setViewportState({ zoom: 7.95 });
    vc.setZoomCentered(vc.viewport().zoom + 0.1);
    expect(vc.viewport().zoom).toBe(8);
    vc.setZoomCentered(0.01);
    expect(vc.viewport().zoom).toBe(0.5);
    vc.reset();
    vc.panBy(40, 30);
    const before = vc.screenToWorld(500, 300);
    vc.setZoomCentered(1.5);
    const after = vc.screenToWorld(500, 300);
    expect(after[0]).toBeCloseTo(before[0], 9);
    expect(after[1]).toBeCloseTo(before[1], 9);
  });

  it("converts between screen and world", () => {
    const { vc } = controller();
    vc.setViewportState({ zoom: 2, offsetX: 10, offsetY: -20 });
    expect(vc.worldToScreen(5, 5)).toEqual([20, -10]);
    expect(vc.screenToWorld(20, -10)).toEqual([5, 5]);
  });

  it("ignores non-finite fields and a zoom of 0 or less", () => {
    const { vc } = controller();
    vc.setViewportState({ offsetX: 12, zoom: 2 });
    vc.setViewportState({ offsetX: NaN, offsetY: Infinity, zoom: 0 });
    vc.setViewportState({ zoom: -1, minZoom: Number.NaN });
    expect(vc.viewport()).toMatchObject({ offsetX: 12, offsetY: 0, zoom: 2, minZoom: 0.5 });
  });
});

describe("viewport animation", () => {
  it("eases over 220 ms to zoom 1 and stops", () => {
    const { vc, advance, pending } = controller();
    vc.setViewportState({ zoom: 2, offsetX: 100 });
    vc.animateTo({ offsetX: 0, offsetY: 0, zoom: 1 });
    advance(110);
    const half = vc.viewport();
    // e = 1 − 0.5³ = 0.875
    expect(half.zoom).toBeCloseTo(2 - 0.875, 9);
    expect(half.offsetX).toBeCloseTo(100 - 87.5, 9);
    advance(110);
    expect(vc.viewport()).toMatchObject({ zoom: 1, offsetX: 0, offsetY: 0 });
    expect(pending.size).toBe(0);
  });

  it("centres on a point the short way round in 180 ms", () => {
    const { vc, advance } = controller();
    vc.setViewportState({ offsetX: 850 });
    // The target −800 has the copy 1000, 150 px from 850.
    vc.centerOn(1300, 300);
    advance(180);
    expect(vc.viewport().offsetX).toBeCloseTo(1000, 9);
    expect(vc.viewport().offsetY).toBeCloseTo(0, 9);
  });

  it("a new animation cancels the running one", () => {
    const { vc, advance, pending } = controller();
    vc.animateTo({ offsetX: 300, offsetY: 0, zoom: 1 });
    advance(50);
    vc.animateTo({ offsetX: 0, offsetY: 0, zoom: 2 });
    expect(pending.size).toBe(1);
    advance(300);
    expect(vc.viewport()).toMatchObject({ offsetX: 0, zoom: 2 });
  });
});

describe("geometry", () => {
  const bounds = computeMapBounds([
    [-1, -1],
    [1, 1],
  ])!;

  it("maps into the margin-inset area with y up, and back", () => {
    expect(mapScreenPoint([-1, -1], bounds, 1048, 648)).toEqual([24, 624]);
    expect(mapScreenPoint([1, 1], bounds, 1048, 648)).toEqual([1024, 24]);
    expect(unmapScreenPoint([524, 324], bounds, 1048, 648)).toEqual([0, 0]);
    expect(unmapScreenPoint([-50, 9999], bounds, 1048, 648)).toEqual([-1, -1]);
  });

  it("widens a flat axis by 1 each way", () => {
    expect(computeMapBounds([[0.5, 2]])).toEqual({ minX: -0.5, maxX: 1.5, minY: 1, maxY: 3 });
    expect(computeMapBounds([])).toBeNull();
  });

  it.each([
    [9, 0],
    [9.99, 0],
    [10, null],
    [12, null],
  ])("a click %d px from a marker snaps to %s", (dx, expected) => {
    const points: Point[] = [
      [0, 0],
      [1, 1],
    ];
    const [mx, my] = mapScreenPoint(points[0], bounds, 1048, 648);
    expect(findClosestPoint(points, bounds, mx + dx, my, 1048, 648)).toBe(expected);
  });

  it("has no nearest point without bounds", () => {
    expect(findClosestPoint([[0, 0]], null, 0, 0, 100, 100)).toBeNull();
  });
});

describe("ticker", () => {
  it("runs while subscribed and hands out time since its start", () => {
    const f = manualFrames();
    f.advance(1000);
    const ticker = createTicker(f.frames);
    const seen: number[] = [];
    const remove = ticker.add((t) => seen.push(t));
    f.advance(16);
    f.advance(16);
    expect(seen).toEqual([16, 32]);
    remove();
    expect(f.pending.size).toBe(0);
    f.advance(16);
    expect(seen).toEqual([16, 32]);
  });

  // Each callback's answers, frame by frame; the frames requested after each.
  it.each([
    ["one callback that needs no frame", [[false]], [false]],
    ["one that needs two, then none", [[true, true, false]], [true, true, false]],
    ["one that answers nothing keeps its frames", [[undefined, undefined]], [true, true]],
    [
      "two, one of them still moving",
      [
        [false, false, false],
        [true, true, false],
      ],
      [true, true, false],
    ],
  ] as [string, unknown[][], boolean[]][])(
    "rests once every callback answers false: %s",
    (_name, answers, requested) => {
      const f = manualFrames();
      const ticker = createTicker(f.frames);
      const frame = answers.map(() => 0);
      answers.forEach((list, k) => ticker.add(() => list[frame[k]++]));
      const seen = requested.map(() => {
        f.advance(16);
        return f.pending.size > 0;
      });
      expect(seen).toEqual(requested);
      expect(ticker.running).toBe(requested.at(-1));
    },
  );

  it("runs every callback again on the frame after a wake, once", () => {
    const f = manualFrames();
    const ticker = createTicker(f.frames);
    const seen: number[] = [];
    ticker.add((t) => {
      seen.push(t);
      return false;
    });
    f.advance(16);
    f.advance(16);
    expect(seen).toEqual([16]);
    ticker.wake();
    ticker.wake();
    expect(f.pending.size).toBe(1);
    f.advance(16);
    f.advance(16);
    expect(seen).toEqual([16, 48]);
    // A wake from inside a frame asks for the next one.
    ticker.add(() => (ticker.wake(), false));
    f.advance(16);
    expect(f.pending.size).toBe(1);
  });

  it("keeps going when a callback throws", () => {
    const f = manualFrames();
    const ticker = createTicker(f.frames);
    let calls = 0;
    ticker.add(() => {
      throw new Error("boom");
    });
    ticker.add(() => calls++);
    const err = console.error;
    console.error = () => {};
    f.advance(16);
    f.advance(16);
    console.error = err;
    expect(calls).toBe(2);
  });
});
