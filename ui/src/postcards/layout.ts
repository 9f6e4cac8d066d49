/*
 * The grid layout values a postcard keeps, read from and written to the grid
 * feature's signals. Absent signals read as their defaults; stored values
 * outside the controls' sets are not applied.
 */
import type { Point } from "../backend/types";
import type { GridLayoutMode, GridMotionMode } from "../grid/layoutMath";
import type { PostcardLayoutSettings } from "./record";

export interface GridAccess {
  gridLayoutMode(): unknown;
  gridOversample(): unknown;
  gridExtent(): unknown;
  gridAxis(): unknown;
  gridBlend(): unknown;
  gridMotionMode(): unknown;
  rawPointsKey(): unknown;
  gridCacheSignature(): unknown;
  gridCacheSnapshot(): unknown;
  setGridLayoutMode(mode: GridLayoutMode): unknown;
  setGridOversample(value: number): unknown;
  setGridOversampleUi(value: number): unknown;
  setGridExtent(value: number): unknown;
  setGridExtentUi(value: number): unknown;
  setGridAxis(value: number): unknown;
  setGridBlend(value: number): unknown;
  setGridMotionMode(mode: GridMotionMode): unknown;
  restoreGridCacheSnapshot(snapshot: { slot: number; points: Point[] }[], signature: string | null): unknown;
}

const layoutDefaults = {
  grid_layout_mode: "pca",
  grid_oversample: 1,
  grid_extent: 0,
  grid_axis: 0,
  grid_blend: 0.8,
  grid_motion_mode: "default",
} as const;

const modes: readonly GridLayoutMode[] = ["pca", "grid"];
const oversamples = [1, 2, 4];
const extents = [0, 2, 8, 16, 32];
const axes = [0, 1];
const motions: readonly GridMotionMode[] = ["default", "bpm"];

const pick = <T>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;

const isPoint = (p: unknown): p is Point =>
  Array.isArray(p) && p.length >= 2 && typeof p[0] === "number" && typeof p[1] === "number";

/** A cache snapshot with copied points, or [] for anything that is not one. */
export function snapshotOf(value: unknown): { slot: number; points: Point[] }[] {
  if (!Array.isArray(value)) return [];
  const out: { slot: number; points: Point[] }[] = [];
  for (const entry of value) {
    const slot = (entry as { slot?: unknown })?.slot;
    const points = (entry as { points?: unknown })?.points;
    if (!Number.isInteger(slot) || !Array.isArray(points) || !points.every(isPoint)) continue;
    out.push({ slot: slot as number, points: points.map((p) => [p[0], p[1]] as Point) });
  }
  return out;
}

export function captureLayoutSettings(grid: GridAccess): PostcardLayoutSettings {
  const signature = grid.gridCacheSignature();
  const key = grid.rawPointsKey();
  return {
    grid_layout_mode: pick(grid.gridLayoutMode(), modes, layoutDefaults.grid_layout_mode),
    grid_oversample: pick(grid.gridOversample(), oversamples, layoutDefaults.grid_oversample),
    grid_extent: pick(grid.gridExtent(), extents, layoutDefaults.grid_extent),
    grid_axis: pick(grid.gridAxis(), axes, layoutDefaults.grid_axis),
    grid_blend: typeof grid.gridBlend() === "number" ? (grid.gridBlend() as number) : layoutDefaults.grid_blend,
    grid_motion_mode: pick(grid.gridMotionMode(), motions, layoutDefaults.grid_motion_mode),
    raw_points_key: typeof key === "string" ? key : "",
    grid_cache_signature: typeof signature === "string" ? signature : null,
    grid_cache_snapshot: snapshotOf(grid.gridCacheSnapshot()),
  };
}

/** Recall step 2: the grid cache when it was built from the current points, then the layout values. */
export function recallLayoutSettings(grid: GridAccess, stored: Partial<PostcardLayoutSettings>): void {
  const snapshot = snapshotOf(stored.grid_cache_snapshot);
  if (snapshot.length > 0 && stored.raw_points_key === grid.rawPointsKey()) {
    const signature = typeof stored.grid_cache_signature === "string" ? stored.grid_cache_signature : null;
    grid.restoreGridCacheSnapshot(snapshot, signature);
  }
  const mode = pick<GridLayoutMode | null>(stored.grid_layout_mode, modes, null);
  if (mode !== null) grid.setGridLayoutMode(mode);
  const oversample = pick<number | null>(stored.grid_oversample, oversamples, null);
  if (oversample !== null) {
    grid.setGridOversample(oversample);
    grid.setGridOversampleUi(oversample);
  }
  const extent = pick<number | null>(stored.grid_extent, extents, null);
  if (extent !== null) {
    grid.setGridExtent(extent);
    grid.setGridExtentUi(extent);
  }
  const axis = pick<number | null>(stored.grid_axis, axes, null);
  if (axis !== null) grid.setGridAxis(axis);
  const blend = stored.grid_blend;
  if (typeof blend === "number" && Number.isFinite(blend)) grid.setGridBlend(Math.min(1, Math.max(0, blend)));
  const motion = pick<GridMotionMode | null>(stored.grid_motion_mode, motions, null);
  if (motion !== null) grid.setGridMotionMode(motion);
}
