/*
 * The grid layout and the meta map: the layout settings, the grid cache, the
 * layout pass with its job numbers, per-slot results and the animations that
 * move every slot's `metaPoints` between its analysis points and the grid.
 */
import { batch, createEffect, createMemo, createSignal, on, untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import { readGridSlotResult } from "../backend/events";
import type { GridItem, Point } from "../backend/types";
import type { AppSignals } from "../state/appSignals";
import type { SourceSlot } from "../state/types";
import { errorText } from "../transport/settingsSequence";
import {
  blend,
  bpmMotionMs,
  gridRefusalText,
  gridRefused,
  gridSignature,
  layoutAnimationMs,
  pointsDiffer,
  rawPointsKey,
  slotPoints,
  slotResultAnimationMs,
  slotsWithPoints,
  totalSegments,
  type GridLayoutMode,
  type GridMotionMode,
} from "./layoutMath";
import { createPointTween, type FrameClock } from "./tween";

export interface GridLayoutInput {
  appSignals: AppSignals;
  backend: Backend;
  quantizedContourFollowBpm: () => number;
  clock: FrameClock;
}

export interface GridCacheEntry {
  slot: number;
  points: Point[];
}

export interface RecomputeMetaMapOptions {
  applySlots?: readonly number[];
  preserveAnchorSnapshot?: boolean;
}

const copyPoints = (points: readonly Point[]): Point[] => points.map((p) => [p[0], p[1]]);

export function makeGridLayoutHandlers(input: GridLayoutInput) {
  const { appSignals, backend, clock } = input;
  const { analysis, sources, map } = appSignals;

  const [gridLayoutMode, setGridLayoutMode] = createSignal<GridLayoutMode>("pca");
  const [gridOversample, setGridOversample] = createSignal(1);
  const [gridOversampleUi, setGridOversampleUi] = createSignal(1);
  const [gridExtent, setGridExtent] = createSignal(0);
  const [gridExtentUi, setGridExtentUi] = createSignal(0);
  const [gridAxis, setGridAxis] = createSignal(0);
  const [gridBlend, setGridBlend] = createSignal(0.8);
  const [gridMotionMode, setGridMotionMode] = createSignal<GridMotionMode>("default");
  const [gridControlsOpen, setGridControlsOpen] = createSignal(false);

  const gridCache = new Map<number, Point[]>();
  let gridCacheSignature: string | null = null;
  let gridJob = 0;
  // Whether a grid batch set `busy` and has not cleared it yet.
  let batchHoldsBusy = false;

  const gridTotalSegments = createMemo(() => totalSegments(sources.sourceSlots()));
  const pointsKey = createMemo(() => rawPointsKey(sources.sourceSlots()));
  const currentSignature = () => gridSignature(pointsKey(), gridOversample(), gridExtent(), gridAxis());

  const motionMs = (base: number) =>
    gridMotionMode() === "bpm" ? bpmMotionMs(input.quantizedContourFollowBpm()) : base;

  /**
   * Writes per-slot points as `metaPoints`, all slots in one store update; the
   * map redraws itself when its point list changes.
   */
  const writeMetaPoints = (points: ReadonlyMap<number, Point[]>) => {
    if (points.size === 0) return;
    sources.setSourceSlots((slots) =>
      slots.map((s, i) => {
        const next = points.get(i);
        return s && next ? { ...s, metaPoints: next } : s;
      }),
    );
  };

  const tween = createPointTween(clock, writeMetaPoints);

  const startsOf = (slots: readonly (SourceSlot | null)[], which: Iterable<number>) => {
    const starts = new Map<number, Point[]>();
    for (const i of which) {
      const pts = slotPoints(slots[i]);
      if (pts) starts.set(i, pts);
    }
    return starts;
  };

  /** Each loaded slot's target: its analysis points, or their blend towards the cached grid. */
  const layoutTargets = (): Map<number, Point[]> => {
    const slots = sources.sourceSlots();
    const mode = gridLayoutMode();
    const k = gridBlend();
    const targets = new Map<number, Point[]>();
    for (const i of slotsWithPoints(slots)) {
      const pts = slots[i]!.analysis.points;
      targets.set(i, mode === "pca" ? copyPoints(pts) : blend(pts, gridCache.get(i) ?? pts, k));
    }
    return targets;
  };

  const applyLayoutAnimated = (durationMs = layoutAnimationMs) =>
    untrack(() => {
      const targets = layoutTargets();
      tween.run(startsOf(sources.sourceSlots(), targets.keys()), targets, motionMs(durationMs));
    });

  const applyLayoutAtOnce = () =>
    untrack(() => {
      tween.stop();
      const slots = sources.sourceSlots();
      const changed = new Map<number, Point[]>();
      for (const [i, target] of layoutTargets()) {
        if (pointsDiffer(slots[i]?.metaPoints, target)) changed.set(i, target);
      }
      if (changed.size > 0) writeMetaPoints(changed);
    });

  /** A pass that ends without a batch releases the busy flag an older, still running batch set. */
  const releaseBatchBusy = () => {
    if (!batchHoldsBusy) return;
    batchHoldsBusy = false;
    analysis.setBusy(false);
  };

  const refuseGrid = (total: number) => {
    if (untrack(gridLayoutMode) !== "pca") setGridLayoutMode("pca");
    analysis.setStatus(gridRefusalText(total));
  };

  async function passBody(job: number): Promise<void> {
    if (job !== gridJob) return;
    if (gridLayoutMode() === "pca") {
      releaseBatchBusy();
      applyLayoutAnimated();
      return;
    }
    const slots = sources.sourceSlots();
    const withPoints = slotsWithPoints(slots);
    const signature = currentSignature();
    if (signature === gridCacheSignature && withPoints.every((i) => gridCache.has(i))) {
      releaseBatchBusy();
      applyLayoutAnimated();
      return;
    }
    const items: GridItem[] = withPoints.map((slot) => ({ slot, points: slots[slot]!.analysis.points }));
    batch(() => {
      analysis.setBusy(true);
      analysis.setStatus("Applying Grid layout...");
      analysis.setProgress(0);
    });
    batchHoldsBusy = true;
    try {
      const answer = await backend.analysis.computeGridPointsBatch({
        items,
        overSample: gridOversample(),
        extent: gridExtent(),
        axis: gridAxis(),
        jobId: job,
      });
      if (job === gridJob) {
        gridCache.clear();
        for (const entry of Array.isArray(answer) ? answer : []) {
          if (entry && Array.isArray(entry.points)) gridCache.set(entry.slot, copyPoints(entry.points));
        }
        gridCacheSignature = signature;
        applyLayoutAnimated();
        analysis.setStatus("Grid layout applied.");
        analysis.setProgress(100);
      }
    } catch (error) {
      console.error("grid batch layout failed", error);
      analysis.setStatus(`Grid layout failed: ${errorText(error)}`);
    } finally {
      if (job === gridJob) {
        batchHoldsBusy = false;
        analysis.setBusy(false);
      }
    }
  }

  /** The layout pass; the part after the job number runs in a microtask. */
  const runLayoutPass = () =>
    untrack(() => {
      const total = gridTotalSegments();
      if (gridRefused(total)) {
        // A batch still running for fewer points is superseded, and its busy flag released.
        gridJob++;
        releaseBatchBusy();
        if (gridLayoutMode() !== "pca") refuseGrid(total);
        return;
      }
      const job = ++gridJob;
      queueMicrotask(() => {
        untrack(() => passBody(job)).catch((error) => console.error("grid layout pass failed", error));
      });
    });

  const handleGridSlotResult = (payload: unknown) =>
    untrack(() => {
      const read = readGridSlotResult(payload);
      if (read.kind !== "value") {
        if (read.kind === "invalid") console.warn("Ignoring grid_slot_result with an unexpected payload:", payload);
        return;
      }
      const { job_id, slot, points } = read.value;
      if (job_id !== gridJob || gridLayoutMode() === "pca") return;
      gridCache.set(slot, copyPoints(points));
      const source = sources.sourceSlots()[slot];
      const analysisPoints = source?.analysis.points;
      if (!source || !analysisPoints?.length) return;
      const target = new Map([[slot, blend(analysisPoints, points, gridBlend())]]);
      tween.run(startsOf(sources.sourceSlots(), [slot]), target, motionMs(slotResultAnimationMs));
    });

  const gridCacheSnapshot = (): GridCacheEntry[] =>
    [...gridCache.entries()].map(([slot, points]) => ({ slot, points: copyPoints(points) }));

  const restoreGridCacheSnapshot = (
    entries: readonly GridCacheEntry[] | null | undefined,
    signature: string | null,
  ) => {
    gridCache.clear();
    for (const e of entries ?? []) {
      if (e && Number.isInteger(e.slot) && Array.isArray(e.points)) gridCache.set(e.slot, copyPoints(e.points));
    }
    gridCacheSignature = signature ?? null;
  };

  const recomputeMetaMap = (options: RecomputeMetaMapOptions = {}) =>
    untrack(() => {
      const only = options.applySlots ? new Set(options.applySlots) : null;
      batch(() => {
        sources.setSourceSlots((slots) =>
          slots.map((s, i) => {
            if (!s || s.metaPoints === undefined || (only && !only.has(i))) return s;
            const { metaPoints: _dropped, ...rest } = s;
            return rest;
          }),
        );
        map.setMetaMapToken((t) => t + 1);
        if (!options.preserveAnchorSnapshot) {
          map.setMapAnchorSlot(null);
          map.setMapAnchorSnapshot(null);
          map.setMapAnchorKey((k) => k + 1);
        }
      });
    });

  // A change of mode or blend outside "pca" applies the layout: at once for a
  // mode change (the pass then animates to fresh positions), animated for the blend.
  createEffect(
    on(
      [gridLayoutMode, gridBlend],
      ([mode], previous) => {
        if (mode === "pca") return;
        if (previous && previous[0] !== mode) applyLayoutAtOnce();
        else applyLayoutAnimated();
      },
      { defer: true },
    ),
  );
  createEffect(on([pointsKey, gridLayoutMode, gridOversample, gridExtent, gridAxis], runLayoutPass, { defer: true }));

  return {
    gridLayoutMode,
    setGridLayoutMode,
    gridOversample,
    setGridOversample,
    gridOversampleUi,
    setGridOversampleUi,
    gridExtent,
    setGridExtent,
    gridExtentUi,
    setGridExtentUi,
    gridAxis,
    setGridAxis,
    gridBlend,
    setGridBlend,
    gridMotionMode,
    setGridMotionMode,
    gridControlsOpen,
    setGridControlsOpen,
    gridTotalSegments,
    rawPointsKey: pointsKey,
    gridCacheSnapshot,
    gridCacheSignature: () => gridCacheSignature,
    restoreGridCacheSnapshot,
    refuseGrid,
    applyGridLayout: (animated = true) => (animated ? applyLayoutAnimated() : applyLayoutAtOnce()),
    stopGridAnimation: () => tween.stop(),
    handleGridSlotResult,
    recomputeMetaMap,
  };
}

export type GridLayoutHandlers = ReturnType<typeof makeGridLayoutHandlers>;
