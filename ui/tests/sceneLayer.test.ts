import { describe, expect, it } from "vitest";
import {
  createSceneLayer,
  marginWithin,
  subtract,
  wholeShift,
  type LayerPlacement,
  type PixelRect,
  type SceneRequest,
} from "../src/map/sceneLayer";

/** A canvas whose context only records what is asked of it. */
function recordingCanvas(width: number, height: number) {
  const calls: string[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, name: string) => () => calls.push(name),
      set: () => true,
    },
  ) as unknown as CanvasRenderingContext2D;
  const canvas = { width, height, getContext: () => ctx } as unknown as HTMLCanvasElement;
  return { canvas, ctx, calls };
}

const area = (rs: { x0: number; y0: number; x1: number; y1: number }[]) =>
  rs.reduce((s, r) => s + (r.x1 - r.x0) * (r.y1 - r.y0), 0);

describe("scene layer geometry", () => {
  it.each([
    ["inner inside", { x0: 0, y0: 0, x1: 10, y1: 10 }, { x0: 2, y0: 3, x1: 5, y1: 6 }, 91],
    ["disjoint", { x0: 0, y0: 0, x1: 10, y1: 10 }, { x0: 20, y0: 20, x1: 30, y1: 30 }, 100],
    ["covering", { x0: 0, y0: 0, x1: 10, y1: 10 }, { x0: -1, y0: -1, x1: 11, y1: 11 }, 0],
    ["shifted", { x0: 0, y0: 0, x1: 10, y1: 10 }, { x0: 3, y0: -2, x1: 13, y1: 8 }, 44],
  ])("subtracts %s", (_name, outer: PixelRect, inner: PixelRect, left) => {
    const parts = subtract(outer, inner);
    expect(area(parts)).toBe(left);
    // The parts neither overlap the inner rectangle nor leave the outer one.
    for (const p of parts) {
      expect(p.x0 >= outer.x0 && p.y0 >= outer.y0 && p.x1 <= outer.x1 && p.y1 <= outer.y1).toBe(true);
      expect(p.x1 <= inner.x0 || p.x0 >= inner.x1 || p.y1 <= inner.y0 || p.y0 >= inner.y1).toBe(true);
    }
  });

  it("keeps the grown layer within its pixel budget", () => {
    for (const [w, h] of [
      [2478, 954],
      [100, 4000],
      [1, 1],
    ]) {
      const m = marginWithin(w, h, 3);
      expect((w + 2 * m) * (h + 2 * m)).toBeLessThanOrEqual(3 * w * h);
      expect((w + 2 * m + 4) * (h + 2 * m + 4)).toBeGreaterThan(3 * w * h);
    }
  });

  it("shifts by whole pixels only at the same scale and phase", () => {
    const at = (scale: number, panX: number, panY: number): LayerPlacement => ({ scale, panX, panY });
    expect(wholeShift(at(2, 0.5, 1), at(2, 7.5, -3))).toEqual({ dx: 7, dy: -4 });
    expect(wholeShift(at(2, 0.5, 1), at(2, 7.25, 1))).toBeNull();
    expect(wholeShift(at(2, 0, 0), at(3, 0, 0))).toBeNull();
  });
});

describe("scene layer", () => {
  const width = 200;
  const height = 100;
  const setup = () => {
    const made: ReturnType<typeof recordingCanvas>[] = [];
    const scene = createSceneLayer<number>((w, h) => {
      const c = recordingCanvas(w, h);
      made.push(c);
      return c.canvas;
    });
    const target = recordingCanvas(width, height);
    const regions: { x0: number; y0: number; x1: number; y1: number }[][] = [];
    const draw = (panX: number, panY: number, key = 1, scale = 2) =>
      scene.draw(target.ctx, {
        placement: { scale, panX, panY },
        width,
        height,
        content: { x0: -10_000, y0: -10_000, x1: 10_000, y1: 10_000 },
        key,
        same: (a, b) => a === b,
        render: (_ctx, r) => regions.push(r),
      } satisfies SceneRequest<number>);
    return { scene, draw, regions, made };
  };

  it("draws once, then copies while pans stay inside the grown layer", () => {
    const { scene, draw, regions, made } = setup();
    expect(draw(0, 0)).toBe("drawn");
    expect(draw(0, 0)).toBe("copied");
    // The first pan grows the layer by its margin and draws only what is new.
    expect(draw(-5, 3)).toBe("scrolled");
    const viewWorld = (width * height) / 4;
    expect(area(regions[1])).toBeGreaterThan(0);
    for (const [x, y] of [
      [7, -9],
      [-20, 12],
      [3, 3],
    ])
      expect(draw(x, y)).toBe("copied");
    expect(scene.renders()).toBe(2);
    expect(made).toHaveLength(1);
    // Walking far enough leaves the layer: only the strips that came into view are drawn again.
    let outcome = "";
    for (let x = 0; outcome !== "scrolled"; x -= 10) outcome = draw(x, 0);
    const last = regions[regions.length - 1];
    expect(area(last)).toBeLessThan(3 * viewWorld);
    expect(area(last)).toBeGreaterThan(0);
  });

  it("draws the whole view again on a new phase, scale or content", () => {
    const { draw } = setup();
    expect(draw(0, 0)).toBe("drawn");
    expect(draw(0.5, 0)).toBe("drawn");
    expect(draw(0.5, 0, 1, 3)).toBe("drawn");
    expect(draw(0.5, 0, 2, 3)).toBe("drawn");
    expect(draw(1.5, 0, 2, 3)).toBe("scrolled");
  });
});

describe("scene layer copy", () => {
  it("draws the layer's whole canvas at a whole-pixel offset, clipped to the layer's pixels in view", () => {
    const ops: unknown[][] = [];
    const target = new Proxy(
      {},
      {
        get:
          (_t, name: string) =>
          (...args: unknown[]) =>
            ops.push([name, ...args]),
        set: () => true,
      },
    ) as unknown as CanvasRenderingContext2D;
    const layers: HTMLCanvasElement[] = [];
    const scene = createSceneLayer<number>((w, h) => {
      const c = recordingCanvas(w, h).canvas;
      layers.push(c);
      return c;
    });
    // A first drawing holds the view alone: the layer uses only part of its canvas.
    for (const background of [undefined, "black"]) {
      ops.length = 0;
      scene.draw(target, {
        placement: { scale: 2, panX: 0, panY: 0 },
        width: 200,
        height: 100,
        content: { x0: -50, y0: -20, x1: 250, y1: 110 },
        key: 1,
        same: (a, b) => a === b,
        background,
        render: () => {},
      });
      const copies = ops.filter(([name]) => name === "drawImage");
      // A sub-rectangle of a canvas is copied out before it is drawn; the whole canvas is not.
      expect(copies).toEqual([["drawImage", layers[0], 0, 0]]);
      expect(ops.find(([name]) => name === "rect")).toEqual(["rect", 0, 0, 200, 100]);
      expect(ops.some(([name]) => name === "clip")).toBe(true);
    }
  });
});
