/*
 * The pin update's working set, kept between calls so that a pin move costs
 * one pass of the level field and allocates no list as long as the corpus:
 * - world positions per point list, bounds and map size;
 * - the ref list's slot data;
 * - the level buffer;
 * - the loop vector: the level stream sends it from its frame and the send
 *   serializes it at once, so the next move may write it again;
 * - two lists for the published visible levels, taken in turn, so each
 *   update publishes a new list and the previous one stays intact until the
 *   update after.
 * Point lists, bounds and slots come from signals and are replaced, never
 * changed in place, so their identity is the cache key.
 */
import type { Point } from "../backend/types";
import { sourceSlotCount } from "../state/constants";
import type { MapPointRef } from "../state/mapPointRefs";
import type { SourceSlot } from "../state/types";
import { fillRefTable, levelField, placePoints, sourceSlotRmsScales, type MapBounds, type RefTable } from "./levels";

export interface PinFieldFrame {
  /** The level of every point (a view of the reused buffer, valid until the next update). */
  levels: Float64Array;
  /** The highest level, counted from 0. */
  top: number;
  table: RefTable;
  /** Per slot: its number of segments. */
  segmentCounts: readonly number[];
}

const grown = (buffer: Float64Array, n: number): Float64Array => (buffer.length >= n ? buffer : new Float64Array(n));

export function createPinField() {
  let placed: { points: readonly Point[]; bounds: MapBounds | null; width: number; height: number } | null = null;
  let xs: Float64Array = new Float64Array(0);
  let ys: Float64Array = new Float64Array(0);
  let buffer: Float64Array = new Float64Array(0);
  let tableKey: { refs: readonly MapPointRef[]; slots: readonly (SourceSlot | null)[] } | null = null;
  let table: RefTable | undefined;
  let segmentCounts: number[] = [];
  let loopVector: number[] = [];
  const published: number[][] = [[], []];
  let turn = 0;

  const place = (points: readonly Point[], bounds: MapBounds | null, width: number, height: number) => {
    const p = placed;
    if (p && p.points === points && p.bounds === bounds && p.width === width && p.height === height) return;
    xs = grown(xs, points.length);
    ys = grown(ys, points.length);
    placePoints(points, bounds, width, height, xs, ys);
    placed = { points, bounds, width, height };
  };

  const refTable = (refs: readonly MapPointRef[], slots: readonly (SourceSlot | null)[]): RefTable => {
    if (table && tableKey?.refs === refs && tableKey.slots === slots) return table;
    table = fillRefTable(refs, sourceSlotRmsScales(slots.map((s) => s?.analysis.rms)), table);
    segmentCounts = Array.from({ length: sourceSlotCount }, (_, s) => slots[s]?.analysis.segments?.length ?? 0);
    tableKey = { refs, slots };
    return table;
  };

  /** The field of the pin at (pinX, pinY) over the points, with the refs' slot data. */
  const update = (
    points: readonly Point[],
    refs: readonly MapPointRef[],
    slots: readonly (SourceSlot | null)[],
    bounds: MapBounds | null,
    width: number,
    height: number,
    pinX: number,
    pinY: number,
    iris: number,
  ): PinFieldFrame => {
    const n = points.length;
    place(points, bounds, width, height);
    buffer = grown(buffer, n);
    const levels = buffer.length === n ? buffer : buffer.subarray(0, n);
    const top = levelField(xs, ys, n, pinX, pinY, width, height, iris, levels);
    return { levels, top, table: refTable(refs, slots), segmentCounts };
  };

  /** The loop vector to write for `n` entries: the same list while the count stays. */
  const loopVectorFor = (n: number): number[] => {
    if (loopVector.length !== n) loopVector = new Array<number>(n).fill(0);
    return loopVector;
  };

  /** The list to publish `count` visible levels in: the other one of the two each time. */
  const publishedFor = (count: number): number[] => {
    turn ^= 1;
    if (published[turn].length !== count) published[turn] = new Array<number>(count).fill(0);
    return published[turn];
  };

  return { update, loopVectorFor, publishedFor };
}
