import { createRoot } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import type { CommonInput } from "../src/app/commonInput";
import { createTicker } from "../src/app/ticker";
import { createContourClient } from "../src/contour/client";
import type { MarqueeClock } from "../src/grid/marquee";
import { createMapCompositor } from "../src/map/composite";
import { pinPulseBounds, type PinPulseInput } from "../src/map/pinPulse";
import { makeCanvasRenderer } from "../src/map/renderer";
import { createViewportController, initialViewport } from "../src/map/viewport";
import { testCommonInput } from "./support/commonInput";

type Call = [string, ...unknown[]];

/** A 2-D context that records every call, and every assignment as ["set", name, value]. */
function recordingContext() {
  const calls: Call[] = [];
  const ctx = new Proxy(
    {},
    {
      get:
        (_t, name: string) =>
        (...args: unknown[]) => {
          calls.push([name, ...args]);
          return name === "createRadialGradient" ? { addColorStop: () => {} } : undefined;
        },
      set: (_t, name: string, value) => {
        calls.push(["set", name, value]);
        return true;
      },
    },
  ) as unknown as CanvasRenderingContext2D;
  return { ctx, calls };
}

/** A canvas element with a recording context, a parent of the given CSS size and its listeners. */
function fakeCanvas(width: number, height: number, id = "") {
  const { ctx, calls } = recordingContext();
  const listeners = new Map<string, () => void>();
  const box = { width, height };
  const canvas = {
    id,
    width,
    height,
    style: {} as Record<string, string>,
    parentElement: { getBoundingClientRect: () => ({ ...box }) },
    getContext: () => ctx,
    addEventListener: (type: string, fn: () => void) => listeners.set(type, fn),
    removeEventListener: (type: string) => listeners.delete(type),
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, calls, listeners, box };
}

/** The renderer on a fake map canvas, with a ticker stepped by hand. */
function rig(opts: { follow?: (c: CommonInput, t: number) => boolean | void } = {}) {
  let pending: ((ts: number) => void) | null = null;
  let now = 0;
  const frames = {
    request: (cb: (ts: number) => void) => {
      pending = cb;
      return 1;
    },
    cancel: () => {
      pending = null;
    },
    now: () => now,
  };
  const map = fakeCanvas(400, 300, "canvas-2d-map");
  let current = map.canvas;
  let clockValue = 0;
  const clockCalls: string[] = [];
  return createRoot((dispose) => {
    const c = testCommonInput({
      getCanvasRef: () => current,
      ticker: createTicker(frames),
      viewportController: createViewportController(() => current, frames),
      helpers: {
        msCounterStart: () => clockCalls.push("start"),
        msCounterStop: () => clockCalls.push("stop"),
        msCounterRead: () => clockValue,
      },
    });
    const contour = createContourClient({
      createWorker: () => ({ postMessage: () => {}, onmessage: null, onerror: null }),
      requestFrame: () => {},
      loadImage: () => new Promise(() => {}),
      makePath: () => ({}) as Path2D,
      makeCanvas: (w, h) => fakeCanvas(w, h).canvas,
    });
    const renderer = makeCanvasRenderer(c, {
      contour,
      devicePixelRatio: () => 1,
      makeCanvas: (w, h) => fakeCanvas(w, h).canvas,
      selectedMapPointIndexSet: () => new Set<number>(),
      stepContourFollow: (t: number) => opts.follow?.(c, t),
    });
    renderer.resizeCanvas();
    const stop = renderer.startRenderLoop();
    /** Runs one frame 16 ms on; answers the calls it made on the map canvas. */
    const step = () => {
      now += 16;
      map.calls.length = 0;
      const run = pending;
      pending = null;
      run?.(now);
      return [...map.calls];
    };
    return {
      c,
      renderer,
      map,
      step,
      /** A frame is requested. */
      requested: () => pending !== null,
      clockCalls,
      setClock: (v: number) => (clockValue = v),
      replaceCanvas: (next: HTMLCanvasElement) => (current = next),
      dispose: () => {
        stop();
        dispose();
      },
    };
  });
}

type Rig = ReturnType<typeof rig>;
let active: Rig | null = null;
const start = (opts?: Parameters<typeof rig>[0]) => (active = rig(opts));
afterEach(() => {
  active?.dispose();
  active = null;
});

const drewLayer = (calls: Call[]) => calls.some((k) => k[0] === "drawImage");
const arcs = (calls: Call[]) => calls.filter((k) => k[0] === "arc").length;

describe("map composite", () => {
  it("draws an idle map on its first frame and nothing after", () => {
    const r = start();
    expect(drewLayer(r.step())).toBe(true);
    for (let i = 0; i < 20; i++) expect(r.step()).toEqual([]);
  });

  const changes: [string, (r: Rig) => void][] = [
    ["the static layer is redrawn", (r) => r.renderer.renderStatic()],
    [
      "the canvas is resized",
      (r) => {
        r.map.box.width = 420;
        r.renderer.resizeCanvas(() => {});
      },
    ],
    ["a marquee appears", (r) => r.c.appSignals.map.setMarqueeRect({ x: 10, y: 10, width: 40, height: -30 })],
    ["the context is restored after a loss", (r) => r.map.listeners.get("contextrestored")?.()],
    [
      "another canvas takes the map's place",
      (r) => {
        const next = fakeCanvas(400, 300, "canvas-2d-map");
        r.replaceCanvas(next.canvas);
        r.map.calls = next.calls;
      },
    ],
  ];

  it.each(changes)("draws exactly the next frame when %s", (_name, change) => {
    const r = start();
    r.step();
    r.step();
    change(r);
    const next = r.step();
    expect(drewLayer(next)).toBe(true);
    // A marquee stays drawn as long as it is shown; the rest is static again.
    for (let i = 0; i < 5; i++) expect(r.step()).toEqual([]);
  });

  it("does not draw for what is not drawn: a pin without playback, playback without a pin, a view change", () => {
    const r = start();
    r.step();
    r.c.appSignals.map.setPinPosition([100, 100]);
    expect(r.step()).toEqual([]);
    r.c.appSignals.map.setPinPosition(null);
    r.c.appSignals.transport.setAudioRunning(true);
    expect(r.step()).toEqual([]);
    r.c.viewportController.panBy(5, 5);
    expect(r.step()).toEqual([]);
  });

  it("draws the pulse on every frame while it runs, and one clearing frame after it stops", () => {
    const r = start();
    r.step();
    r.c.appSignals.map.setPinPosition([100, 100]);
    r.c.appSignals.transport.setAudioRunning(true);
    for (let i = 0; i < 10; i++) {
      const calls = r.step();
      expect(drewLayer(calls)).toBe(true);
      expect(arcs(calls)).toBe(3);
    }
    r.c.appSignals.transport.setAudioRunning(false);
    const clearing = r.step();
    expect(drewLayer(clearing)).toBe(true);
    expect(arcs(clearing)).toBe(0);
    for (let i = 0; i < 5; i++) expect(r.step()).toEqual([]);
  });

  it("repaints only the rectangle around the last and the new rings while the pulse runs", () => {
    const r = start();
    r.step();
    const pin = r.c.appSignals.map;
    const clips = (calls: Call[]) => calls.filter((k) => k[0] === "rect").map((k) => k.slice(1) as number[]);
    const holds = ([x, y, w, h]: number[], px: number, py: number) => px > x && px < x + w && py > y && py < y + h;
    const small = ([, , w, h]: number[]) => w * h < (400 * 300) / 4;
    pin.setPinPosition([100, 100]);
    r.c.appSignals.transport.setAudioRunning(true);
    // The first pulse frame follows a frame without it: its own rings only.
    const [first, ...more] = clips(r.step());
    expect(more).toEqual([]);
    expect(holds(first, 100, 100) && small(first)).toBe(true);
    pin.setPinPosition([104, 102]);
    const [step] = clips(r.step());
    expect(holds(step, 100, 100) && holds(step, 104, 102) && small(step)).toBe(true);
    pin.setPinPosition([300, 200]);
    const jump = r.step();
    const [both] = clips(jump);
    expect(holds(both, 104, 102) && holds(both, 300, 200)).toBe(true);
    // The clip is set before any pixel is touched, and taken off at the end.
    const names = jump.map((k) => k[0]);
    expect(names.indexOf("clip")).toBeLessThan(names.indexOf("clearRect"));
    expect(names.at(-1)).toBe("restore");
  });

  it("draws everything while a marquee and the pulse are both shown, and on the frame the marquee goes", () => {
    const r = start();
    r.step();
    r.c.appSignals.map.setPinPosition([100, 100]);
    r.c.appSignals.transport.setAudioRunning(true);
    r.step();
    r.c.appSignals.map.setMarqueeRect({ x: 10, y: 10, width: 40, height: 30 });
    for (const expected of [true, true]) {
      const calls = r.step();
      expect(calls.some((k) => k[0] === "strokeRect")).toBe(expected);
      expect(calls.some((k) => k[0] === "clip")).toBe(false);
    }
    r.c.appSignals.map.setMarqueeRect(null);
    const gone = r.step();
    expect(gone.some((k) => k[0] === "clip") || gone.some((k) => k[0] === "strokeRect")).toBe(false);
    expect(drewLayer(gone)).toBe(true);
  });

  it("keeps the marquee's dash clock running while frames are kept, and draws when the dashes move", () => {
    const r = start();
    r.step();
    r.c.appSignals.map.setMarqueeRect({ x: 10, y: 10, width: 40, height: 30 });
    r.step();
    r.clockCalls.length = 0;
    expect(r.step()).toEqual([]);
    expect(r.clockCalls).toContain("start");
    r.setClock(66);
    const moved = r.step();
    expect(moved).toContainEqual(["set", "lineDashOffset", 66]);
    r.c.appSignals.map.setMarqueeRect(null);
    expect(drewLayer(r.step())).toBe(true);
    expect(r.clockCalls.at(-1)).toBe("stop");
    expect(r.step()).toEqual([]);
  });

  it("draws the frame in which the follow step redrew the static layer", () => {
    let redraw = false;
    const r = start({
      follow: () => {
        if (redraw) active?.renderer.renderStatic();
      },
    });
    r.step();
    expect(r.step()).toEqual([]);
    redraw = true;
    expect(drewLayer(r.step())).toBe(true);
  });
});

describe("map composite at rest", () => {
  // Contour following idle, as it is while switched off.
  const rest = () => {
    let following = false;
    const r = start({ follow: () => following });
    r.step();
    return { r, follow: (on: boolean) => ((following = on), r.c.appSignals.map.setContourFollow(on)) };
  };
  /** Steps while frames are requested (at most `limit`); answers each frame's calls. */
  const run = (r: Rig, limit = 50) => {
    const frames: Call[][] = [];
    while (r.requested() && frames.length < limit) frames.push(r.step());
    return frames;
  };

  it("asks for no frame once the map is drawn", () => {
    const { r } = rest();
    expect(r.requested()).toBe(false);
    // A pin without playback is not drawn: nothing to do.
    r.c.appSignals.map.setPinPosition([100, 100]);
    expect(run(r).flat()).toEqual([]);
    expect(r.requested()).toBe(false);
  });

  const once: [string, (r: Rig) => void, boolean][] = [
    ["the static layer is redrawn", (r) => r.renderer.renderStatic(), true],
    [
      "the canvas is resized",
      (r) => {
        r.map.box.width = 420;
        r.renderer.resizeCanvas(() => {});
      },
      true,
    ],
    ["the context is restored after a loss", (r) => r.map.listeners.get("contextrestored")?.(), true],
    ["the view pans", (r) => r.c.viewportController.panBy(5, 5), false],
    ["the iris changes", (r) => r.c.appSignals.transport.setCloudIris(0.5), false],
  ];

  it.each(once)("wakes for one frame when %s, then rests", (_name, change, draws) => {
    const { r } = rest();
    change(r);
    const frames = run(r);
    expect(frames).toHaveLength(1);
    expect(drewLayer(frames[0])).toBe(draws);
    expect(r.requested()).toBe(false);
  });

  const moving: [string, (r: ReturnType<typeof rest>, on: boolean) => void][] = [
    [
      "the pin pulse runs",
      ({ r }, on) => {
        r.c.appSignals.map.setPinPosition([100, 100]);
        r.c.appSignals.transport.setAudioRunning(on);
      },
    ],
    [
      "a marquee is shown",
      ({ r }, on) => r.c.appSignals.map.setMarqueeRect(on ? { x: 10, y: 10, width: 40, height: 30 } : null),
    ],
    [
      "the pin follows a contour",
      (t, on) => {
        t.r.c.appSignals.map.setPinPosition([100, 100]);
        t.follow(on);
      },
    ],
  ];

  it.each(moving)("takes every frame while %s, and rests one frame after it stops", (_name, set) => {
    const t = rest();
    set(t, true);
    expect(run(t.r, 20)).toHaveLength(20);
    expect(t.r.requested()).toBe(true);
    set(t, false);
    const after = run(t.r);
    expect(after).toHaveLength(1);
    expect(t.r.requested()).toBe(false);
  });
});

describe("pin pulse bounds", () => {
  const input = (over: Partial<PinPulseInput> = {}): PinPulseInput => ({
    viewport: { ...initialViewport, width: 800, height: 600 },
    scale: 1,
    pin: [200, 150],
    timeMs: 0,
    cloudStats: null,
    iris: 0,
    audioRunning: true,
    ...over,
  });

  it.each([
    ["at rest", {}],
    [
      "zoomed in and panned, ratio 2",
      { viewport: { ...initialViewport, zoom: 2.5, offsetX: -130.4, offsetY: 77.7 }, scale: 2 },
    ],
    [
      "zoomed out, wide iris, loud, long grains",
      {
        viewport: { ...initialViewport, zoom: 0.3 },
        iris: 1,
        cloudStats: { avg_rms: 1, avg_duration_ms: 1900 } as PinPulseInput["cloudStats"],
      },
    ],
    ["late in the period", { timeMs: 599 }],
  ])("hold every arc drawn %s, with its stroke", (_name, over) => {
    const p = input(over as Partial<PinPulseInput>);
    const b = pinPulseBounds(p);
    if (!b) throw new Error("no bounds");
    // The device extent of each arc: centre and radius through the pulse's transform.
    const { ctx, calls } = recordingContext();
    const compositor = createMapCompositor({ patchPulse: false });
    const canvas = { width: 4000, height: 4000, addEventListener: () => {}, removeEventListener: () => {} };
    const clock: MarqueeClock = { start: () => {}, stop: () => {}, read: () => 0 };
    compositor.frame(canvas, ctx, {
      layer: {} as CanvasImageSource,
      layerVersion: 1,
      pulse: p,
      marquee: null,
      scale: 1,
      clock,
    });
    const k = p.scale * p.viewport.zoom;
    let lineWidth = 0;
    for (const call of calls) {
      if (call[0] === "set" && call[1] === "lineWidth") lineWidth = call[2] as number;
      if (call[0] !== "arc") continue;
      const [, x, y, radius] = call as [string, number, number, number];
      const cx = p.scale * (p.viewport.offsetX + p.viewport.zoom * x);
      const cy = p.scale * (p.viewport.offsetY + p.viewport.zoom * y);
      const reach = k * (radius + lineWidth / 2) + 1;
      expect(cx - reach).toBeGreaterThanOrEqual(b.x0);
      expect(cy - reach).toBeGreaterThanOrEqual(b.y0);
      expect(cx + reach).toBeLessThanOrEqual(b.x1);
      expect(cy + reach).toBeLessThanOrEqual(b.y1);
    }
  });

  it("is null without a pin or playback, and unbounded for values that are not finite", () => {
    expect(pinPulseBounds(input({ pin: null }))).toBeNull();
    expect(pinPulseBounds(input({ audioRunning: false }))).toBeNull();
    expect(pinPulseBounds(input({ pin: [Number.NaN, 3] }))).toBeUndefined();
    expect(pinPulseBounds(input({ iris: Number.POSITIVE_INFINITY }))).toBeUndefined();
  });
});
