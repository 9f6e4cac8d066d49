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

/** A level vector: a plain array or a reused typed scratch buffer. */
export type Levels = ArrayLike<number>;

/**
 * World positions of the points for one map size and bounds (without bounds,
 * the points' own extent), as the level field places them: clamped to the
 * inner area, a ratio that is not finite in the middle.
 */
export function placePoints(
  points: readonly Point[],
  bounds: MapBounds | null | undefined,
  width: number,
  height: number,
  xs: Float64Array,
  ys: Float64Array,
): void {
  if (points.length === 0) return;
  const b = bounds ?? computeMapBounds(points)!;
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
    xs[i] = mapPadding + nx * innerW;
    ys[i] = mapPadding + (1 - ny) * innerH;
  }
}

/** The Gaussian field of the pin over `n` placed points, written into `out`; answers the highest level (from 0). */
export function levelField(
  xs: Float64Array,
  ys: Float64Array,
  n: number,
  pinX: number,
  pinY: number,
  width: number,
  height: number,
  iris: number,
  out: { [i: number]: number },
): number {
  const p = clamp01(Number.isFinite(iris) ? iris : 0);
  const s = Math.max(width, height);
  const sigma = 60 + p * (0.75 * s - 60);
  const inv2s2 = 1 / (2 * sigma * sigma);
  const q = 1 - p;
  let top = 0;
  for (let i = 0; i < n; i++) {
    const dx = xs[i] - pinX;
    const dy = ys[i] - pinY;
    const level = Math.exp(-(dx * dx + dy * dy) * inv2s2) * q + p;
    out[i] = level;
    if (level > top) top = level;
  }
  return top;
}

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
  const n = points.length;
  const out = new Array<number>(n);
  if (n === 0) return out;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  placePoints(points, bounds, width, height, xs, ys);
  levelField(xs, ys, n, pinX, pinY, width, height, iris, out);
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
export function topLevelIndexes(levels: Levels, count: number): number[] {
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

interface SparsePick {
  /** Kept global indexes, strongest first. */
  kept: number[];
  /** The tapered level of each kept entry. */
  values: number[];
}

function sparsePick(levels: Levels, iris: number, density: number, maxSimultaneousGrains: number): SparsePick {
  const g = Math.max(1, Number.isFinite(maxSimultaneousGrains) ? maxSimultaneousGrains : 1);
  const r = Math.pow(clamp01(iris), 1.3);
  const a = Math.pow(clamp01(density), 1.15);
  const l = r * (0.3 + 0.7 * a);
  const n = clamp(Math.round(1 + clamp01(l) * (g - 1)), 1, g);
  const kept = topLevelIndexes(levels, n);
  const h = Math.max(1e-6, levels[kept[0]] ?? 0);
  const pe = clamp(2.6 - 1.4 * r - 0.8 * a, 0.7, 2.8);
  const ue = clamp(2.6 - 2.1 * a, 0.4, 3);
  const values = kept.map((index, k) => {
    const w = n > 1 ? k / (n - 1) : 0;
    return clamp01(Math.pow(levels[index] / h, pe) * Math.pow(1 - w, ue));
  });
  return { kept, values };
}

/** Keeps the strongest few segments, more with iris and density, and tapers them by rank. */
export function sparsifyLevelsForLoop(
  levels: readonly number[],
  iris: number,
  density: number,
  maxSimultaneousGrains: number,
): number[] {
  if (levels.length === 0) return [];
  const { kept, values } = sparsePick(levels, iris, density, maxSimultaneousGrains);
  const out = new Array<number>(levels.length).fill(0);
  kept.forEach((index, k) => (out[index] = values[k]));
  return out;
}

const validSlot = (slot: number) => Number.isInteger(slot) && slot >= 0 && slot < sourceSlotCount;

/**
 * Per-entry data of a ref list in typed arrays: the slot (-1 when not a
 * valid slot), the segment index and the rms relative to the slot's loudest.
 */
export interface RefTable {
  n: number;
  slot: Int8Array;
  index: Float64Array;
  relRms: Float64Array;
}

/** Fills `into` (grown when too small) from the refs. */
export function fillRefTable(
  refs: readonly MapPointRef[],
  rmsScales: readonly number[],
  into: RefTable = { n: 0, slot: new Int8Array(0), index: new Float64Array(0), relRms: new Float64Array(0) },
): RefTable {
  const n = refs.length;
  if (into.slot.length < n) {
    into.slot = new Int8Array(n);
    into.index = new Float64Array(n);
    into.relRms = new Float64Array(n);
  }
  for (let i = 0; i < n; i++) {
    const { slot, index, rms } = refs[i];
    const valid = validSlot(slot);
    into.slot[i] = valid ? slot : -1;
    into.index[i] = index;
    into.relRms[i] = valid ? clamp01(rms / rmsScales[slot]) : 0;
  }
  into.n = n;
  return into;
}

/** What the layer faders do to a loop level: silent (muted) layers send 0, the rest level × fader. */
class LoopGains {
  readonly silent: boolean[] = [];
  readonly gain: number[] = [];
  /** Every level 0 stays 0 (no fader is negative or not finite). */
  readonly zeroKeepsZero: boolean;
  constructor(muted: readonly boolean[], attenuations: readonly number[]) {
    let zeroKeepsZero = true;
    for (let s = 0; s < sourceSlotCount; s++) {
      const att = attenuations[s];
      this.silent.push(Boolean(muted[s]));
      this.gain.push(typeof att === "number" ? att : 1);
      if (!muted[s] && !Object.is(0 * this.gain[s], 0)) zeroKeepsZero = false;
    }
    this.zeroKeepsZero = zeroKeepsZero;
  }
  apply(level: number, slot: number): number {
    return slot < 0 || this.silent[slot] ? 0 : level * this.gain[slot];
  }
  /** A vector of level 0 for every entry, after the faders. */
  zeros(table: RefTable, out: number[]): number[] {
    out.fill(0);
    if (!this.zeroKeepsZero) for (let i = 0; i < table.n; i++) out[i] = this.apply(0, table.slot[i]);
    return out;
  }
}

export interface LoopShapeOptions {
  mode: PlayMode;
  loopOverlap: boolean;
  iris: number;
  density: number;
  maxSimultaneousGrains: number;
}

/**
 * The vector a loop mode sends: the levels shaped for the mode, then the
 * layer faders. `top` is the highest level (from 0). Only the sparse modes
 * look at the few entries they keep; the rest are 0 after the faders.
 * Written into `out` when given (one entry per ref), else into a new list.
 */
export function loopLevelVector(
  levels: Levels,
  top: number,
  table: RefTable,
  o: LoopShapeOptions,
  muted: readonly boolean[],
  attenuations: readonly number[],
  out: number[] = new Array<number>(table.n),
): number[] {
  const n = table.n;
  const gains = new LoopGains(muted, attenuations);
  if (o.mode !== "oneLoop") {
    for (let i = 0; i < n; i++) out[i] = gains.apply(levels[i], table.slot[i]);
    return out;
  }
  gains.zeros(table, out);
  if (top < oneLoopSilenceThreshold) return out;
  if (o.loopOverlap) {
    // Each layer sounds its one nearest segment.
    const best = [-1, -1, -1, -1];
    for (let i = 0; i < n; i++) {
      const slot = table.slot[i];
      const level = levels[i];
      if (slot < 0 || !(level > 0)) continue;
      if (best[slot] < 0 || level > levels[best[slot]]) best[slot] = i;
    }
    for (const i of best) if (i >= 0) out[i] = gains.apply(Math.min(1, levels[i]), table.slot[i]);
    return out;
  }
  if (n === 0) return out;
  // Sparsified, then quieter layers raised toward the loudest, by at most the boost cap.
  const { kept, values } = sparsePick(levels, o.iris, o.density, o.maxSimultaneousGrains);
  const slotMax = [0, 0, 0, 0];
  kept.forEach((i, k) => {
    const slot = table.slot[i];
    if (slot >= 0 && values[k] > slotMax[slot]) slotMax[slot] = values[k];
  });
  const loudest = Math.max(...slotMax);
  kept.forEach((i, k) => {
    const slot = table.slot[i];
    let level = values[k];
    if (loudest > gainFloor) {
      const m = slotMax[slot];
      level = slot < 0 || m <= gainFloor ? 0 : clamp01(level * clamp(loudest / m, 1, loopBoostCap));
    }
    out[i] = gains.apply(level, slot);
  });
  return out;
}

/** Muted layers and foreign slots send 0; the rest are scaled by their fader (1 when unset). */
export function computeAttenuatedLoopLevels(
  levels: readonly number[],
  refs: readonly MapPointRef[],
  muted: readonly boolean[],
  attenuations: readonly number[],
): number[] {
  const gains = new LoopGains(muted, attenuations);
  return levels.map((level, i) => {
    const slot = refs[i]?.slot;
    return gains.apply(level, validSlot(slot) ? slot : -1);
  });
}

export interface SlotView {
  loaded: readonly boolean[];
  muted: readonly boolean[];
  attenuations: readonly number[];
}

/** Per slot: its fader clamped to [0, 1] (1 when unset), 0 for a slot that shows nothing. */
function meterAttenuations(view: SlotView, needLoaded: boolean): number[] {
  return Array.from({ length: sourceSlotCount }, (_, s) => {
    if (view.muted[s] || (needLoaded && !view.loaded[s])) return 0;
    const att = view.attenuations[s];
    return clamp01(typeof att === "number" ? att : 1);
  });
}

/** The largest rms of each slot; 1 for a slot without a positive one. */
export function sourceSlotRmsScales(rmsPerSlot: readonly (readonly number[] | undefined)[]): number[] {
  return Array.from({ length: sourceSlotCount }, (_, s) => {
    let max = -Infinity;
    for (const v of rmsPerSlot[s] ?? []) if (v > max) max = v;
    return max > 0 ? max : 1;
  });
}

/** Four meter values from a ref table: mean of level × relative rms × fader over each audible layer's segments. */
export function perSlotMeters(levels: Levels, table: RefTable, view: SlotView): number[] {
  const atts = meterAttenuations(view, true);
  const sum = [0, 0, 0, 0];
  const count = [0, 0, 0, 0];
  const n = Math.min(table.n, levels.length);
  for (let i = 0; i < table.n; i++) {
    const slot = table.slot[i];
    if (slot < 0) continue;
    const att = atts[slot];
    if (att === 0) continue;
    sum[slot] += Math.max(0, i < n ? levels[i] : 0) * table.relRms[i] * att;
    count[slot] += 1;
  }
  return sum.map((s, slot) => (count[slot] > 0 ? clamp01(s / count[slot]) : 0));
}

/** Four meter values: mean of level × relative rms × fader over each audible layer's segments. */
export function computePerSlotMeters(
  levels: readonly number[],
  refs: readonly MapPointRef[],
  view: SlotView,
  rmsScales: readonly number[],
): number[] {
  return perSlotMeters(levels, fillRefTable(refs, rmsScales), view);
}

/** Per layer, one level per segment of that layer (faded by its fader), from a ref table. */
export function perSlotSegmentLevels(
  levels: Levels,
  table: RefTable,
  view: SlotView,
  segmentCounts: readonly number[],
): number[][] {
  const atts = meterAttenuations(view, false);
  const out = Array.from({ length: sourceSlotCount }, (_, s) => new Array<number>(segmentCounts[s] ?? 0).fill(0));
  const n = Math.min(table.n, levels.length);
  for (let i = 0; i < table.n; i++) {
    const slot = table.slot[i];
    if (slot < 0) continue;
    const att = atts[slot];
    const index = table.index[i];
    const row = out[slot];
    if (att === 0 || index < 0 || index >= row.length) continue;
    row[index] = Math.max(row[index], clamp01(i < n ? levels[i] : 0) * att);
  }
  return out;
}

/** Per layer, one level per segment of that layer (faded by its fader). */
export function computePerSlotSegmentLevels(
  levels: readonly number[],
  refs: readonly MapPointRef[],
  view: SlotView,
  segmentCounts: readonly number[],
): number[][] {
  return perSlotSegmentLevels(levels, fillRefTable(refs, [1, 1, 1, 1]), view, segmentCounts);
}

/** How many levels stay visible: those of layers not muted. */
export function visibleCount(table: RefTable, n: number, muted: readonly boolean[]): number {
  if (!muted.some(Boolean)) return n;
  let count = 0;
  for (let i = 0; i < n; i++) if (!muted[table.slot[i]]) count++;
  return count;
}

/** The levels without the entries of muted layers, written into `out` (as long as `visibleCount`). */
export function visibleLevels(levels: Levels, table: RefTable, muted: readonly boolean[], out: number[]): number[] {
  const n = levels.length;
  if (!muted.some(Boolean)) {
    for (let i = 0; i < n; i++) out[i] = levels[i];
    return out;
  }
  let k = 0;
  for (let i = 0; i < n; i++) if (!muted[table.slot[i]]) out[k++] = levels[i];
  return out;
}
