/* The map with pointer handling and point editing over two slots, for tests and benchmarks. */
import { createRoot } from "solid-js";
import { vi } from "vitest";
import { buildFeatures } from "../../src/app/commonInput";
import { pointerFeatureDeps } from "../../src/app/featureFactories";
import { TestFeatures } from "./features";
import type { Point } from "../../src/backend/types";
import { makeGridFeature } from "../../src/grid/feature";
import { makeMapPointerHandlers } from "../../src/map/pointer";
import { createViewportController } from "../../src/map/viewport";
import { makeHarness, makeSlot } from "./harness";
import { testCommonInput } from "./commonInput";

export const W = 1048;
export const H = 648;
export const slot0: Point[] = [
  [-1, -1],
  [0.5, 0.5],
  [1, 1],
];
export const slot1: Point[] = [
  [-0.5, -0.5],
  [0, 0.5],
];
/** World (here also screen) position of an analysis point; the analysis square fills the map. */
export const world = (p: Point): Point => [((p[0] + 1) / 2) * (W - 48) + 24, H - 24 - ((p[1] + 1) / 2) * (H - 48)];

export function makeMapEditRig(slots: Point[][] = [slot0, slot1]) {
  const h = makeHarness();
  const canvas = {
    getBoundingClientRect: () => ({ left: 0, top: 0, width: W, height: H }),
    releasePointerCapture: () => {},
  } as unknown as HTMLCanvasElement;
  const features = new TestFeatures();
  const updatePin = vi.fn();
  const renderStatic = vi.fn();
  createRoot(() => {
    const noFrames = { request: () => 0, cancel: () => {}, now: () => 0 };
    const vc = createViewportController(() => canvas, noFrames);
    vc.setSize(W, H);
    const common = testCommonInput({
      appSignals: h.appSignals,
      runtime: h.runtime,
      invoke: h.invoke as never,
      getCanvasRef: () => canvas,
      viewportController: vc,
      backend: h.backend,
      features,
      helpers: { quantizedContourFollowBpm: () => 60 },
    });
    const clock = { now: h.now, requestFrame: h.requestFrame, cancelFrame: h.cancelFrame };
    buildFeatures(common, features, [
      () => ({ updatePin, renderStatic }),
      (c, f) =>
        makeMapPointerHandlers(c, {
          requestFrame: (cb) => h.requestFrame(cb),
          cancelFrame: h.cancelFrame,
          ...pointerFeatureDeps(f),
        }),
      (c) => makeGridFeature(c, clock),
    ]);
  });
  h.appSignals.sources.setSourceSlots([0, 1, 2, 3].map((i) => (slots[i] ? makeSlot(`s${i}.wav`, slots[i]) : null)));
  const ev = (type: string, [x, y]: Point, shiftKey = false) =>
    ({ clientX: x, clientY: y, type, button: 0, pointerId: 1, target: canvas, shiftKey }) as unknown as PointerEvent;
  const call = (name: string, ...args: unknown[]) => features.callByName(name, ...args);
  const press = (at: Point, shift = false) => {
    call("handleCanvasPointerDown", ev("pointerdown", at, shift));
    h.runFrames();
  };
  const move = (at: Point, shift = false) => {
    call("handlePointerMove", ev("pointermove", at, shift));
    h.runFrames();
  };
  const release = (at: Point, shift = false) => call("handlePointerUpEvent", ev("pointerup", at, shift));
  const sends = () =>
    h.sent.filter(([c]) => c === "set_source_slot_points").map(([, a]) => a as { slot: number; points: Point[] });
  const points = (slot: number) => {
    const s = h.appSignals.sources.sourceSlots()[slot]!;
    return s.metaPoints ?? s.analysis.points;
  };
  return { h, call, press, move, release, sends, points, updatePin, map: h.appSignals.map };
}

export type MapEditRig = ReturnType<typeof makeMapEditRig>;
