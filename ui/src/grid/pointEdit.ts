/*
 * Point editing on the map: Shift turns it on, a press selects and drags
 * points or draws a marquee, moved points go to the engine with
 * `set_source_slot_points` (debounced during the drag, and once per changed
 * slot at every end of a drag).
 */
import { batch, untrack, type Accessor } from "solid-js";
import type { Backend } from "../backend/commands";
import type { Point } from "../backend/types";
import { findClosestPoint, mapScreenPoint, unmapScreenPoint, type MapBounds } from "../map/geometry";
import { canvasLocalPoint, capturePointer, releasePointer, snapRadius } from "../map/pointer";
import type { ViewportController } from "../map/viewport";
import type { AppSignals } from "../state/appSignals";
import { mapPadding } from "../state/constants";
import { pointKey } from "../state/helpers";
import type { MapPointRef } from "../state/mapPointRefs";
import type { Runtime } from "../state/runtime";
import { slotPoints } from "./layoutMath";
import { normaliseRect, rectContains } from "./marquee";

export const nearSelectionRadius = 22;
export const pointSyncDelayMs = 80;

export interface PointGroupEntry {
  slot: number;
  pointIndex: number;
  origin: Point;
}

export interface PointEditInput {
  appSignals: AppSignals;
  runtime: Runtime;
  backend: Backend;
  viewportController: Pick<ViewportController, "viewport" | "screenToWorld" | "worldToScreen">;
  mapBounds: Accessor<MapBounds | null>;
  mapPointRefs: Accessor<MapPointRef[]>;
  mapPoints: Accessor<Point[]>;
  getCanvasRef: () => Element | undefined;
  updatePin: (position: Point, width: number, height: number, options?: { disableLoopSmoothing?: boolean }) => unknown;
  renderStatic: () => unknown;
  /** Stops a running layout animation, which would otherwise move dragged points back. */
  stopLayoutAnimation?: () => void;
}

export interface PointEditDeps {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const keySlot = (key: string): [number, number] => {
  const [slot, index] = key.split(":").map(Number);
  return [slot, index];
};

export function makeMapEditHandlers(c: PointEditInput, deps: PointEditDeps) {
  const { appSignals, runtime, backend, viewportController: vc } = c;
  const { map, sources, analysis, app } = appSignals;
  // Slots whose points the current drag changed; each is sent once when it ends.
  const changedSlots = new Set<number>();

  const canvasSize = (): [number, number] => {
    const v = vc.viewport();
    return [v.width, v.height];
  };
  const clampToCanvas = (p: Point, W: number, H: number): Point => [
    clamp(p[0], mapPadding, W - mapPadding),
    clamp(p[1], mapPadding, H - mapPadding),
  ];
  const currentPoints = (slot: number) => slotPoints(sources.sourceSlots()[slot]);
  const logMapEdit = (line: string) => map.setMapEditDebug(line);

  const selectedMapPointIndexSet = (): Set<number> =>
    untrack(() => {
      const keys = new Set(map.selectedPointKeys());
      const out = new Set<number>();
      if (keys.size === 0) return out;
      c.mapPointRefs().forEach((r, i) => {
        if (keys.has(pointKey(r.slot, r.index))) out.add(i);
      });
      return out;
    });

  const syncSlotPointsToBackend = (slot: number, points: Point[]) => {
    backend.audio
      .setSourceSlotPoints(slot, points)
      .catch((error) => console.error("set_source_slot_points failed:", error));
  };

  const cancelScheduledSync = () => {
    if (runtime.timers.pointBackendSync !== null) clearTimeout(runtime.timers.pointBackendSync);
    runtime.timers.pointBackendSync = null;
  };

  const scheduleSlotPointBackendSync = (slot: number) => {
    if (runtime.timers.pointBackendSync !== null) return;
    runtime.timers.pointBackendSync = setTimeout(() => {
      runtime.timers.pointBackendSync = null;
      const points = untrack(() => currentPoints(slot));
      if (points) syncSlotPointsToBackend(slot, points);
    }, pointSyncDelayMs);
  };

  /** Ends a drag's sending: drops a pending move and sync, then sends each changed slot once. */
  const finishPointDrag = () =>
    untrack(() => {
      if (runtime.raf.pointMove) deps.cancelFrame(runtime.raf.pointMove);
      runtime.raf.pointMove = 0;
      if (changedSlots.size === 0) return;
      cancelScheduledSync();
      for (const slot of [...changedSlots].sort((a, b) => a - b)) {
        const points = currentPoints(slot);
        if (points) syncSlotPointsToBackend(slot, points);
      }
      changedSlots.clear();
    });

  const clearDragRecords = () => {
    runtime.drag.pointGroup = null;
    runtime.drag.pointAnchorWorld = null;
    runtime.drag.marqueeBase = null;
    runtime.drag.marqueeStart = null;
  };

  const moveMapPointsByGroup = (group: readonly PointGroupEntry[], a: Point, cur: Point, W: number, H: number) =>
    untrack(() => {
      const bounds = c.mapBounds();
      if (!bounds) return;
      const sa = vc.worldToScreen(a[0], a[1]);
      const sc = vc.worldToScreen(cur[0], cur[1]);
      const d: Point = [sc[0] - sa[0], sc[1] - sa[1]];
      const zoom = Math.max(0.1, vc.viewport().zoom);
      const wd: Point = [d[0] / zoom, d[1] / zoom];
      const base = runtime.drag.marqueeBase as ReturnType<typeof normaliseRect> | null;
      if (base) map.setMarqueeRect({ ...base, x: base.x + d[0], y: base.y + d[1] });

      const slots = sources.sourceSlots();
      const copies = new Map<number, Point[]>();
      for (const entry of group) {
        const points = slotPoints(slots[entry.slot]);
        if (!points || entry.pointIndex < 0 || entry.pointIndex >= points.length) continue;
        let copy = copies.get(entry.slot);
        if (!copy) copies.set(entry.slot, (copy = points.map((p): Point => [p[0], p[1]])));
        const o = mapScreenPoint(entry.origin, bounds, W, H);
        copy[entry.pointIndex] = unmapScreenPoint(clampToCanvas([o[0] + wd[0], o[1] + wd[1]], W, H), bounds, W, H);
      }
      const changed = new Map<number, Point[]>();
      for (const [slot, copy] of copies) {
        const before = slotPoints(slots[slot])!;
        if (copy.some((p, i) => p[0] !== before[i][0] || p[1] !== before[i][1])) changed.set(slot, copy);
      }
      if (changed.size === 0) return;
      batch(() => {
        sources.setSourceSlots((list) =>
          list.map((s, i) => (s && changed.has(i) ? { ...s, metaPoints: changed.get(i) } : s)),
        );
        const active = sources.activeSourceSlot();
        const current = active === null ? null : sources.sourceSlots()[active];
        if (current && changed.has(active!)) {
          analysis.setAnalysis(current.analysis);
          analysis.setOverview(current.overview);
        }
        app.setSettingsDirty(true);
      });
      for (const slot of changed.keys()) {
        changedSlots.add(slot);
        scheduleSlotPointBackendSync(slot);
      }
      const pin = map.pinPosition();
      if (pin) c.updatePin(pin, W, H, { disableLoopSmoothing: true });
      // The map redraws itself when its point list changes; no second draw here.
    });

  const updatePointFromEvent = (e: PointerEvent) =>
    untrack(() => {
      if (!map.pointDragging()) return;
      const [sx, sy] = canvasLocalPoint(c.getCanvasRef(), e);
      const start = runtime.drag.marqueeStart;
      if (start) {
        map.setMarqueeRect({ x: start[0], y: start[1], width: sx - start[0], height: sy - start[1] });
        runtime.drag.pointMoved = true;
        return;
      }
      const group = runtime.drag.pointGroup as PointGroupEntry[] | null;
      const anchor = runtime.drag.pointAnchorWorld;
      if (!group || !anchor) return;
      const [W, H] = canvasSize();
      const pos = clampToCanvas(vc.screenToWorld(sx, sy), W, H);
      if (e.type !== "pointerdown") runtime.drag.pointMoved = true;
      if (runtime.raf.pointMove) return;
      runtime.raf.pointMove = deps.requestFrame(() => {
        runtime.raf.pointMove = 0;
        moveMapPointsByGroup(group, anchor, pos, W, H);
      });
    });

  const beginGroupDrag = (keys: readonly string[], e: PointerEvent, w: Point) => {
    const slots = sources.sourceSlots();
    const group: PointGroupEntry[] = [];
    for (const key of keys) {
      const [slot, pointIndex] = keySlot(key);
      const p = slotPoints(slots[slot])?.[pointIndex];
      if (p) group.push({ slot, pointIndex, origin: [p[0], p[1]] });
    }
    if (group.length === 0) return;
    const shown = map.marqueeRect();
    runtime.drag.pointMoved = false;
    runtime.drag.pointGroup = group;
    runtime.drag.pointAnchorWorld = w;
    runtime.drag.marqueeBase = shown ? normaliseRect(shown) : null;
    changedSlots.clear();
    c.stopLayoutAnimation?.();
    map.setPointDragging(true);
    capturePointer(e);
    logMapEdit(`drag ${group.length} point(s)`);
    updatePointFromEvent(e);
  };

  const startMarquee = (e: PointerEvent, screen: Point) => {
    runtime.drag.pointMoved = false;
    runtime.drag.pointGroup = null;
    runtime.drag.pointAnchorWorld = null;
    runtime.drag.marqueeBase = null;
    runtime.drag.marqueeStart = screen;
    map.setMarqueeRect({ x: screen[0], y: screen[1], width: 1, height: 1 });
    map.setPointDragging(true);
    capturePointer(e);
  };

  /** Whether a selected visible point lies within 22 px (world) of w. */
  const nearSelection = (w: Point, W: number, H: number): boolean => {
    const bounds = c.mapBounds();
    if (!bounds) return false;
    const points = c.mapPoints();
    let best = Infinity;
    for (const i of selectedMapPointIndexSet()) {
      const p = points[i];
      if (!p) continue;
      const [px, py] = mapScreenPoint(p, bounds, W, H);
      best = Math.min(best, Math.hypot(px - w[0], py - w[1]));
    }
    return best <= nearSelectionRadius;
  };

  /** Takes a primary press for point editing; answers false when it should move the pin instead. */
  const handlePointEditPointerDown = (e: PointerEvent): boolean =>
    untrack(() => {
      if (e.button !== 0) return false;
      const screen = canvasLocalPoint(c.getCanvasRef(), e);
      const w = vc.screenToWorld(screen[0], screen[1]);
      const [W, H] = canvasSize();
      const hit = findClosestPoint(c.mapPoints(), c.mapBounds(), w[0], w[1], W, H, snapRadius);
      const ref = hit === null ? null : c.mapPointRefs()[hit];
      const hitKey = ref ? pointKey(ref.slot, ref.index) : null;
      const edit = e.shiftKey || map.editPointsMode();
      const selection = map.selectedPointKeys();
      const near = selection.length > 0 && nearSelection(w, W, H);
      const dragAlone = () => {
        batch(() => {
          map.setSelectedPointKeys([hitKey!]);
          sources.setSelectedLayerSlot(ref!.slot);
        });
        c.renderStatic();
        beginGroupDrag([hitKey!], e, w);
      };

      if (edit && e.shiftKey) {
        if (near) beginGroupDrag(selection, e, w);
        else if (hitKey) dragAlone();
        else startMarquee(e, screen);
        return true;
      }
      if (hitKey && selection.includes(hitKey)) beginGroupDrag(selection, e, w);
      else if (hitKey && edit) dragAlone();
      else if (near) beginGroupDrag(selection, e, w);
      else if (edit) startMarquee(e, screen);
      else return false;
      return true;
    });

  const finalizeMarqueeSelection = (W: number, H: number) =>
    untrack(() => {
      const rect = map.marqueeRect();
      const bounds = c.mapBounds();
      if (!rect || !bounds) return;
      const n = normaliseRect(rect);
      const keys: string[] = [];
      let firstSlot: number | null = null;
      for (const r of c.mapPointRefs()) {
        const wp = mapScreenPoint(r.point, bounds, W, H);
        const [sx, sy] = vc.worldToScreen(wp[0], wp[1]);
        if (!rectContains(n, sx, sy)) continue;
        keys.push(pointKey(r.slot, r.index));
        firstSlot ??= r.slot;
      }
      batch(() => {
        map.setSelectedPointKeys(keys);
        if (firstSlot !== null) sources.setSelectedLayerSlot(firstSlot);
        map.setMarqueeRect(map.editPointsMode() ? n : null);
      });
      logMapEdit(`marquee selected ${keys.length} point(s)`);
      c.renderStatic();
    });

  /** The release of a point drag or marquee (the pin's release is the map's). */
  const handlePointEditPointerUp = (e: PointerEvent) =>
    untrack(() => {
      if (!map.pointDragging()) return;
      const drawingMarquee = runtime.drag.marqueeStart !== null;
      map.setPointDragging(false);
      runtime.drag.pointGroup = null;
      runtime.drag.pointAnchorWorld = null;
      runtime.drag.marqueeBase = null;
      releasePointer(c.getCanvasRef(), e);
      if (drawingMarquee) {
        const [W, H] = canvasSize();
        finalizeMarqueeSelection(W, H);
        runtime.drag.marqueeStart = null;
      } else {
        finishPointDrag();
      }
    });

  const handleShiftKey = (down: boolean) =>
    untrack(() => {
      if (down) {
        map.setEditPointsMode(true);
        return;
      }
      finishPointDrag();
      batch(() => {
        map.setEditPointsMode(false);
        map.setPointDragging(false);
        map.setPinDragging(false);
        map.setSelectedPointKeys([]);
        map.setMarqueeRect(null);
      });
      clearDragRecords();
      c.renderStatic();
    });

  /** Losing focus ends editing and any drag; the selection stays. */
  const handleWindowBlur = () =>
    untrack(() => {
      finishPointDrag();
      batch(() => {
        map.setEditPointsMode(false);
        map.setMarqueeRect(null);
      });
      clearDragRecords();
    });

  return {
    syncSlotPointsToBackend,
    selectedMapPointIndexSet,
    scheduleSlotPointBackendSync,
    moveMapPointsByGroup,
    finalizeMarqueeSelection,
    updatePointFromEvent,
    handlePointEditPointerDown,
    handlePointEditPointerUp,
    finishPointDrag,
    handleShiftKey,
    handleWindowBlur,
    logMapEdit,
  };
}
