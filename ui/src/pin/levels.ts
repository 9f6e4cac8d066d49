/*
 * Per-segment levels from the pin: the Gaussian field, its shaping for the
 * loop modes, layer faders, meters and per-layer segment levels. Pure
 * functions over the global segment order.
 */
import type { Point } from "../backend/types";
import { computeMapBounds, type MapBounds } from "../map/geometry";
import { mapPadding, sourceSlotCount } from "../state/constants";
import type { MapPointRef } from "../state/mapPointRefs";
import type { PlayMode } from "../state/types";

export type { MapBounds };

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const clamp01 = (x: number) => clamp(x, 0, 1);

/** The gain at or below which a slot or event counts as silent. */
export const gainFloor = 1e-4;
export const oneLoopSilenceThreshold = 0.03;
export const loopBoostCap = 3.5;

/** One level in [0, 1] per point: a Gaussian around the pin, widened and floored by the iris. */
export function computeLevels(
  points: readonly Point[],
  pinX: number,
  pinY: number,
  width: number,
  height: number,
  iris: number,
  bounds?: MapBounds | null,
): number[] {
  const out = new Array<number>(points.length);
  if (points.length === 0) return out;
  const b = bounds ?? computeMapBounds(points)!;
  const p = clamp01(Number.isFinite(iris) ? iris : 0);
  const s = Math.max(width, height);
  const sigma = 60 + p * (0.75 * s - 60);
  const inv2s2 = 1 / (2 * sigma * sigma);
  const spanX = Math.max(1e-9, b.maxX - b.minX);
  const spanY = Math.max(1e-9, b.maxY - b.minY);
  const innerW = width - 2 * mapPadding;
  const innerH = height - 2 * mapPadding;
  for (let i = 0; i < points.length; i++) {
    const pt = points[i];
    let nx = (pt[0] - b.minX) / spanX;
    let ny = (pt[1] - b.minY) / spanY;
    nx = Number.isFinite(nx) ? clamp01(nx) : 0.5;
    ny = Number.isFinite(ny) ? clamp01(ny) : 0.5;
    const dx = mapPadding + nx * innerW - pinX;
    const dy = mapPadding + (1 - ny) * innerH - pinY;
    out[i] = Math.exp(-(dx * dx + dy * dy) * inv2s2) * (1 - p) + p;
  }
  return out;
}

/** The iris handed to the level formula: no floor for one loop, a gentler one for one-shots. */
export function levelFloorForMode(mode: PlayMode, iris: number): number {
  if (mode === "oneLoop") return 0;
  if (mode === "oneShot") return Math.pow(clamp01(iris), 1.75);
  return iris;
}

export const captureRadius = (mode: PlayMode, iris: number): number =>
  mode === "oneShot" ? 8 + Math.pow(clamp01(iris), 1.6) * 88 : 10;

/**
 * Indexes of the `count` highest levels (max(0, level)), highest first, the
 * lower index first on equal levels: the order a stable descending sort
 * gives, found with a bounded heap instead of sorting every entry.
 */
export function topLevelIndexes(levels: readonly number[], count: number): number[] {
  const n = Math.min(count, levels.length);
  if (n <= 0) return [];
  // Min-heap of the best n seen so far, as parallel key/index arrays; its
  // root is the weakest kept entry (lowest level, then highest index).
  const keys = new Float64Array(n);
  const idx = new Int32Array(n);
  let size = 0;
  const below = (ka: number, ia: number, kb: number, ib: number) => ka < kb || (ka === kb && ia > ib);
  const swap = (a: number, b: number) => {
    const k = keys[a];
    keys[a] = keys[b];
    keys[b] = k;
    const i = idx[a];
    idx[a] = idx[b];
    idx[b] = i;
  };
  for (let i = 0; i < levels.length; i++) {
    const v = levels[i];
    const key = v > 0 ? v : 0;
    if (size < n) {
      keys[size] = key;
      idx[size] = i;
      let c = size++;
      while (c > 0) {
        const parent = (c - 1) >> 1;
        if (!below(keys[c], idx[c], keys[parent], idx[parent])) break;
        swap(c, parent);
        c = parent;
      }
    } else if (below(keys[0], idx[0], key, i)) {
      keys[0] = key;
      idx[0] = i;
      let p = 0;
      for (;;) {
        const l = 2 * p + 1;
        const r = l + 1;
        let m = p;
        if (l < n && below(keys[l], idx[l], keys[m], idx[m])) m = l;
        if (r < n && below(keys[r], idx[r], keys[m], idx[m])) m = r;
        if (m === p) break;
        swap(p, m);
        p = m;
      }
    }
  }
  const order = Array.from({ length: size }, (_, k) => k);
  order.sort((a, b) => keys[b] - keys[a] || idx[a] - idx[b]);
  return order.map((k) => idx[k]);
}

/** Keeps the strongest few segments, more with iris and density, and tapers them by rank. */
export function sparsifyLevelsForLoop(
  levels: readonly number[],
  iris: number,
  density: number,
  maxSimultaneousGrains: number,
): number[] {
  if (levels.length === 0) return [];
  const g = Math.max(1, Number.isFinite(maxSimultaneousGrains) ? maxSimultaneousGrains : 1);
  const r = Math.pow(clamp01(iris), 1.3);
  const a = Math.pow(clamp01(density), 1.15);
  const l = r * (0.3 + 0.7 * a);
  const n = clamp(Math.round(1 + clamp01(l) * (g - 1)), 1, g);
  const kept = topLevelIndexes(levels, n);
  const out = new Array<number>(levels.length).fill(0);
  const h = Math.max(1e-6, levels[kept[0]] ?? 0);
  const pe = clamp(2.6 - 1.4 * r - 0.8 * a, 0.7, 2.8);
  const ue = clamp(2.6 - 2.1 * a, 0.4, 3);
  kept.forEach((index, k) => {
    const w = n > 1 ? k / (n - 1) : 0;
    out[index] = clamp01(Math.pow(levels[index] / h, pe) * Math.pow(1 - w, ue));
  });
  return out;
}

const validSlot = (slot: number) => Number.isInteger(slot) && slot >= 0 && slot < sourceSlotCount;

/** Each layer sounds its one nearest segment. */
function nearestPerLayer(levels: readonly number[], refs: readonly MapPointRef[]): number[] {
  const best = new Array<number>(sourceSlotCount).fill(-1);
  for (let i = 0; i < levels.length; i++) {
    const slot = refs[i]?.slot;
    if (!validSlot(slot) || !(levels[i] > 0)) continue;
    if (best[slot] < 0 || levels[i] > levels[best[slot]]) best[slot] = i;
  }
  const out = new Array<number>(levels.length).fill(0);
  for (const i of best) if (i >= 0) out[i] = Math.min(1, levels[i]);
  return out;
}

/** Raises quieter layers toward the loudest one, by at most the boost cap. */
function boostLayers(levels: readonly number[], refs: readonly MapPointRef[]): number[] {
  const slotMax = new Array<number>(sourceSlotCount).fill(0);
  for (let i = 0; i < levels.length; i++) {
    const slot = refs[i]?.slot;
    if (validSlot(slot) && levels[i] > slotMax[slot]) slotMax[slot] = levels[i];
  }
  const top = Math.max(...slotMax);
  if (top <= gainFloor) return levels.slice();
  return levels.map((level, i) => {
    const slot = refs[i]?.slot;
    if (!validSlot(slot) || slotMax[slot] <= gainFloor) return 0;
    return clamp01(level * clamp(top / slotMax[slot], 1, loopBoostCap));
  });
}

export interface LoopShapeOptions {
  mode: PlayMode;
  loopOverlap: boolean;
  iris: number;
  density: number;
  maxSimultaneousGrains: number;
}

/** The level vector of a loop mode before the layer faders. */
export function shapeLoopLevels(levels: readonly number[], refs: readonly MapPointRef[], o: LoopShapeOptions): number[] {
  if (o.mode !== "oneLoop") return levels.slice();
  let top = 0;
  for (const level of levels) if (level > top) top = level;
  if (top < oneLoopSilenceThreshold) return new Array<number>(levels.length).fill(0);
  if (o.loopOverlap) return nearestPerLayer(levels, refs);
  return boostLayers(sparsifyLevelsForLoop(levels, o.iris, o.density, o.maxSimultaneousGrains), refs);
}

/** Muted layers and foreign slots send 0; the rest are scaled by their fader (1 when unset). */
export function computeAttenuatedLoopLevels(
  levels: readonly number[],
  refs: readonly MapPointRef[],
  muted: readonly boolean[],
  attenuations: readonly number[],
): number[] {
  return levels.map((level, i) => {
    const slot = refs[i]?.slot;
    if (!validSlot(slot) || muted[slot]) return 0;
    const att = attenuations[slot];
    return level * (typeof att === "number" ? att : 1);
  });
}

export interface SlotView {
  loaded: readonly boolean[];
  muted: readonly boolean[];
  attenuations: readonly number[];
}

const slotAttenuation = (view: SlotView, slot: number) => {
  const att = view.attenuations[slot];
  return clamp01(typeof att === "number" ? att : 1);
};

/** The largest rms of each slot; 1 for a slot without a positive one. */
export function sourceSlotRmsScales(rmsPerSlot: readonly (readonly number[] | undefined)[]): number[] {
  return Array.from({ length: sourceSlotCount }, (_, s) => {
    let max = -Infinity;
    for (const v of rmsPerSlot[s] ?? []) if (v > max) max = v;
    return max > 0 ? max : 1;
  });
}

/** Four meter values: mean of level × relative rms × fader over each audible layer's segments. */
export function computePerSlotMeters(
  levels: readonly number[],
  refs: readonly MapPointRef[],
  view: SlotView,
  rmsScales: readonly number[],
): number[] {
  const sum = new Array<number>(sourceSlotCount).fill(0);
  const count = new Array<number>(sourceSlotCount).fill(0);
  for (let i = 0; i < refs.length; i++) {
    const { slot, rms } = refs[i];
    if (!validSlot(slot) || !view.loaded[slot] || view.muted[slot]) continue;
    const att = slotAttenuation(view, slot);
    if (att === 0) continue;
    sum[slot] += Math.max(0, levels[i] ?? 0) * clamp01(rms / rmsScales[slot]) * att;
    count[slot] += 1;
  }
  return sum.map((s, slot) => (count[slot] > 0 ? clamp01(s / count[slot]) : 0));
}

/** Per layer, one level per segment of that layer (faded by its fader). */
export function computePerSlotSegmentLevels(
  levels: readonly number[],
  refs: readonly MapPointRef[],
  view: SlotView,
  segmentCounts: readonly number[],
): number[][] {
  const out = Array.from({ length: sourceSlotCount }, (_, s) => new Array<number>(segmentCounts[s] ?? 0).fill(0));
  for (let i = 0; i < refs.length; i++) {
    const { slot, index } = refs[i];
    if (!validSlot(slot) || view.muted[slot]) continue;
    const att = slotAttenuation(view, slot);
    if (att === 0 || index < 0 || index >= out[slot].length) continue;
    out[slot][index] = Math.max(out[slot][index], clamp01(levels[i] ?? 0) * att);
  }
  return out;
}
