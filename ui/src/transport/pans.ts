/* Per-segment pans by spatialisation mode, and the loop-start payload of every loaded slot. */
import type { MultiSourceSlot, Point, SpatialisationMode } from "../backend/types";
import { computeMapBounds, type MapBounds } from "../map/geometry";
import type { SourceSlot } from "../state/types";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const utf8 = new TextEncoder();

/** 32-bit FNV-1a over the text's UTF-8 bytes, as the runtime hashes it when it recomputes pans. */
export function fnv1a32(text: string): number {
  let hash = 2166136261;
  for (const byte of utf8.encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export const fileNameOf = (path: string): string =>
  path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

/** A stable pan in [-1, 1] for segment i of a file in a slot. */
export const randomPanFor = (fileName: string, slot: number, i: number): number =>
  (fnv1a32(`${fileName}:${slot}:${i}`) / 4294967295) * 2 - 1;

/** Pans from the points' x or y position within the bounds (their own bounds when none). */
export function positionPans(
  points: readonly Point[],
  count: number,
  axis: "xPos" | "yPos",
  bounds: MapBounds | null,
): number[] {
  const b = bounds ?? computeMapBounds(points) ?? { minX: 0, maxX: 1, minY: 0, maxY: 1 };
  const [lo, hi, k] = axis === "xPos" ? [b.minX, b.maxX, 0] : [b.minY, b.maxY, 1];
  return Array.from({ length: count }, (_, i) => {
    const v = (points[i] ?? [0, 0])[k];
    return clamp((v - lo) / Math.max(hi - lo, 1e-6), 0, 1) * 2 - 1;
  });
}

/** The pans of one slot's segments. */
export function slotPans(
  source: SourceSlot,
  slot: number,
  mode: SpatialisationMode,
  bounds: MapBounds | null,
): number[] {
  const n = source.analysis.segments.length;
  if (n === 0) return [];
  if (mode === "randomPan") {
    const name = fileNameOf(source.path);
    return Array.from({ length: n }, (_, i) => randomPanFor(name, slot, i));
  }
  if (mode === "xPos" || mode === "yPos")
    return positionPans(source.metaPoints ?? source.analysis.points ?? [], n, mode, bounds);
  return new Array<number>(n).fill(0);
}

/** One entry per loaded slot, in slot order; a muted slot's rms is sent as 0. */
export function buildMultiSourcePayloads(
  slots: readonly (SourceSlot | null)[],
  muted: readonly boolean[],
  attenuations: readonly number[],
  mode: SpatialisationMode,
  bounds: MapBounds | null,
): MultiSourceSlot[] {
  const out: MultiSourceSlot[] = [];
  slots.forEach((source, slot) => {
    if (!source) return;
    const att = attenuations[slot];
    const g = muted[slot] ? 0 : clamp(typeof att === "number" ? att : 1, 0, 1);
    out.push({
      slot,
      path: source.path,
      segments: source.analysis.segments,
      rms: (source.analysis.rms ?? []).map((v) => v * g),
      points: source.analysis.points,
      pans: slotPans(source, slot, mode, bounds),
    });
  });
  return out;
}
