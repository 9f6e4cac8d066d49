/*
 * Pointer handling of the pin: drag, click-to-marker snapping, the first-use
 * hint and moving the pin to a segment chosen on the waveform strip. Point
 * editing takes a press first when the point-editing feature claims it.
 */
import { untrack } from "solid-js";
import type { Point } from "../backend/types";
import type { CommonInput } from "../app/commonInput";
import type { Features, Optional } from "../app/features";
import { toPoint, type PinPosition } from "../pin/updatePin";
import { mapPadding } from "../state/constants";
import { findClosestPoint, mapScreenPoint } from "./geometry";

export const canvasHintText = "First step is to load and analyse an audio file";
const canvasHintMs = 2000;
export const snapRadius = 10;

export interface PointerDeps {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  startAudio: Features["startAudio"];
  /** Point editing and contour following, when built. */
  handlePointEditPointerDown: Optional<"handlePointEditPointerDown">;
  handlePointEditPointerUp: Optional<"handlePointEditPointerUp">;
  updatePointFromEvent: Optional<"updatePointFromEvent">;
  finishPointDrag: Optional<"finishPointDrag">;
  followRingAtClick: Optional<"followRingAtClick">;
  waveformSlotIndex: Optional<"waveformSlotIndex">;
}

/** A pointer event's position in the canvas's CSS pixels (screen coordinates). */
export function canvasLocalPoint(canvas: Element | undefined, e: { clientX: number; clientY: number }): Point {
  const r = canvas?.getBoundingClientRect();
  return [e.clientX - (r?.left ?? 0), e.clientY - (r?.top ?? 0)];
}

export function capturePointer(e: PointerEvent): void {
  try {
    (e.target as Element | null)?.setPointerCapture?.(e.pointerId);
  } catch {
    // synthetic pointers cannot be captured
  }
}

export function releasePointer(canvas: Element | undefined, e: PointerEvent): void {
  try {
    canvas?.releasePointerCapture?.(e.pointerId);
  } catch {
    // not captured
  }
}

export function makeMapPointerHandlers(c: CommonInput, deps: PointerDeps) {
  const { appSignals, runtime, viewportController: vc } = c;
  const { map, analysis, transport, sources } = appSignals;
  const canvasSize = () => {
    const v = vc.viewport();
    return [v.width, v.height] as const;
  };
  const local = (e: { clientX: number; clientY: number }) => canvasLocalPoint(c.getCanvasRef(), e);

  const findClosestMapPoint = (x: number, y: number, W: number, H: number, radius = snapRadius) =>
    findClosestPoint(c.mapPoints(), c.mapBounds(), x, y, W, H, radius);

  const clearFollowTiming = () => {
    runtime.contour.lastFrameTs = 0;
    runtime.contour.dtAccumulator = 0;
  };

  const updatePinFromEvent = (e: PointerEvent | MouseEvent) =>
    untrack(() => {
      const [sx, sy] = local(e);
      const [W, H] = canvasSize();
      const [wx, wy] = vc.screenToWorld(sx, sy);
      const pos: Point = [
        Math.min(W - mapPadding, Math.max(mapPadding, wx)),
        Math.min(H - mapPadding, Math.max(mapPadding, wy)),
      ];
      if (e.type !== "pointerdown" && e.type !== "mousedown") runtime.drag.pinMoved = true;
      if (map.contourFollow()) {
        runtime.contour.ringId = null;
        clearFollowTiming();
      }
      if (runtime.raf.pinMove) return;
      runtime.raf.pinMove = deps.requestFrame(() => {
        runtime.raf.pinMove = 0;
        c.updatePin(pos, W, H);
      });
    });

  // Whether the last press began while playback ran: its click then asks for
  // nothing, so playback that stopped under the press (an engine that failed
  // to start for the press's one-shot) stays stopped.
  let pressedWhilePlaying = false;

  const handleCanvasPointerDown = (e: PointerEvent) =>
    untrack(() => {
      if (e.button !== 0) return;
      pressedWhilePlaying = transport.audioRunning();
      // Point editing takes the press first (Shift, edit mode, on or near the selection).
      if (deps.handlePointEditPointerDown(e) === true) return;
      map.setSelectedPointKeys([]);
      map.setMarqueeRect(null);
      runtime.drag.marqueeStart = null;
      runtime.drag.pinMoved = false;
      map.setPinDragging(true);
      capturePointer(e);
      updatePinFromEvent(e);
    });

  const handlePointerMove = (e: PointerEvent) =>
    untrack(() => {
      if (map.pointDragging()) deps.updatePointFromEvent(e);
      else if (map.pinDragging()) updatePinFromEvent(e);
    });

  const handlePointerUpEvent = (e: PointerEvent) =>
    untrack(() => {
      if (map.pointDragging() || map.marqueeRect()) deps.handlePointEditPointerUp(e);
      if (!map.pinDragging()) return;
      map.setPinDragging(false);
      if (map.contourFollow()) clearFollowTiming();
      releasePointer(c.getCanvasRef(), e);
    });

  const handleCanvasPointerCancel = () => {
    // Points dragged so far reach the engine before the drag records go.
    deps.finishPointDrag();
    map.setPointDragging(false);
    map.setPinDragging(false);
    map.setMarqueeRect(null);
    runtime.drag.pointGroup = null;
    runtime.drag.pointAnchorWorld = null;
    runtime.drag.marqueeBase = null;
    runtime.drag.marqueeStart = null;
  };

  const showCanvasHint = () => {
    map.setCanvasHint(canvasHintText);
    if (runtime.timers.canvasHint !== null) clearTimeout(runtime.timers.canvasHint);
    runtime.timers.canvasHint = setTimeout(() => {
      runtime.timers.canvasHint = null;
      map.setCanvasHint(null);
    }, canvasHintMs);
  };

  const handleCanvasClick = (e: MouseEvent) =>
    untrack(() => {
      const startRequested = !transport.audioRunning() && !pressedWhilePlaying;
      pressedWhilePlaying = false;
      if (startRequested) {
        if (hasSomethingToPlay(c)) {
          // Started before the snap below, so that the clicked marker's one-shot already finds playback
          // running: the click sounds it, and an engine that cannot start reports that at once.
          try {
            deps.startAudio();
          } catch (error) {
            console.error("startAudio failed:", error);
          }
        } else {
          showCanvasHint();
        }
      }
      if (runtime.drag.pinMoved || runtime.drag.pointMoved) return;
      const canvas = c.getCanvasRef();
      if (!canvas || c.mapPoints().length === 0) return;
      const [W, H] = canvasSize();
      const [wx, wy] = vc.screenToWorld(...local(e));
      const index = findClosestMapPoint(wx, wy, W, H);
      if (index === null) return;
      const bounds = c.mapBounds();
      if (bounds) {
        const pos = mapScreenPoint(c.mapPoints()[index], bounds, W, H);
        if (runtime.raf.pinMove) {
          // The press's own pin update must not land after the snap.
          deps.cancelFrame(runtime.raf.pinMove);
          runtime.raf.pinMove = 0;
        }
        c.updatePin(pos, W, H, { disableLoopSmoothing: true });
        if (map.contourFollow()) deps.followRingAtClick(pos);
      }
      analysis.setSelectedIdx(index);
      c.renderStatic();
    });

  const handleWaveformSelect = (position: number) =>
    untrack(() => {
      const fromWaveform = deps.waveformSlotIndex();
      const slot = fromWaveform === undefined ? sources.selectedLayerSlot() : fromWaveform;
      if (slot === null || slot === undefined) return;
      const source = sources.sourceSlots()[slot];
      const points = source?.metaPoints ?? source?.analysis.points;
      const positions = source?.analysis.positions;
      if (!source || !points?.length || !positions?.length) return;
      let best = -1;
      for (let i = 0; i < positions.length; i++) {
        const p = positions[i];
        if (!Number.isFinite(p)) continue;
        if (best < 0 || Math.abs(p - position) < Math.abs(positions[best] - position)) best = i;
      }
      const bounds = c.mapBounds();
      if (best < 0 || !bounds || !points[best]) return;
      sources.setSelectedLayerSlot(slot);
      const refIndex = c.mapPointRefs().findIndex((r) => r.slot === slot && r.index === best);
      analysis.setSelectedIdx(refIndex >= 0 ? refIndex : null);
      const [W, H] = canvasSize();
      const pos = mapScreenPoint(points[best], bounds, W, H);
      c.updatePin(pos, W, H, { disableLoopSmoothing: true });
      if (map.contourFollow()) {
        runtime.contour.ringId = null;
        clearFollowTiming();
      }
      vc.centerOn(pos[0], pos[1]);
      c.renderStatic();
    });

  return {
    findClosestMapPoint,
    updatePinFromEvent,
    handleCanvasPointerDown,
    handlePointerMove,
    handlePointerUpEvent,
    handleCanvasPointerCancel,
    handlePointerLeave: () => {},
    handleCanvasClick,
    handleWaveformSelect,
  };
}

/** Whether starting playback has anything to play: a loaded slot, points on the map, or a current file with an analysis. */
export function hasSomethingToPlay(c: Pick<CommonInput, "appSignals" | "mapPoints">): boolean {
  const { sources, analysis } = c.appSignals;
  return (
    sources.sourceSlots().some((s) => s !== null) ||
    c.mapPoints().length > 0 ||
    (analysis.audioPath() !== null && analysis.analysis() !== null)
  );
}

/** Until the level feature is built: the pin is only stored. */
export const storePinOnly = (c: CommonInput) => ({
  updatePin: (position: PinPosition) => {
    c.appSignals.map.setPinPosition(toPoint(position));
  },
});
