/* The grid layout, its controls and point editing, built for the root component. */
import type { CommonInput } from "../app/commonInput";
import type { Point } from "../backend/types";
import { makeGridControls } from "./controls";
import { makeGridLayoutHandlers } from "./layout";
import { makeMapEditHandlers } from "./pointEdit";
import type { FrameClock } from "./tween";

export const browserFrameClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
};

export function makeGridFeature(c: CommonInput, clock: FrameClock = browserFrameClock) {
  const quantizedContourFollowBpm = c.helpers.quantizedContourFollowBpm;
  const layout = makeGridLayoutHandlers({
    appSignals: c.appSignals,
    backend: c.backend,
    quantizedContourFollowBpm,
    clock,
  });
  const controls = makeGridControls({ grid: layout, contourFollowBpm: quantizedContourFollowBpm });
  const edit = makeMapEditHandlers(
    {
      appSignals: c.appSignals,
      runtime: c.runtime,
      backend: c.backend,
      viewportController: c.viewportController,
      mapBounds: c.mapBounds,
      mapPointRefs: c.mapPointRefs,
      mapPoints: c.mapPoints,
      getCanvasRef: c.getCanvasRef,
      updatePin: (position: Point, width: number, height: number, options?: object) =>
        c.updatePin(position, width, height, options),
      renderStatic: () => c.renderStatic(),
      stopLayoutAnimation: layout.stopGridAnimation,
    },
    clock,
  );
  return { ...layout, ...controls, ...edit };
}
