/*
 * The map's coordinate spaces. Analysis space: a segment's point. World: the
 * canvas's CSS pixels before zoom and pan, with a fixed margin on each side
 * and the y axis pointing up on the map. Screen: after zoom and pan.
 */
import type { Point } from "../backend/types";
import { mapPadding } from "../state/constants";

export interface MapBounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** Per-axis extent of the points; a flat axis is widened by 1 each way. Null for no points. */
export function computeMapBounds(points: readonly Point[]): MapBounds | null {
  if (points.length === 0) return null;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const [x, y] of points) {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (minX === maxX) {
    minX -= 1;
    maxX += 1;
  }
  if (minY === maxY) {
    minY -= 1;
    maxY += 1;
  }
  return { minX, maxX, minY, maxY };
}

const screenX = (x: number, b: MapBounds, innerW: number) => ((x - b.minX) / (b.maxX - b.minX)) * innerW + mapPadding;
const screenY = (y: number, b: MapBounds, innerH: number) =>
  innerH - ((y - b.minY) / (b.maxY - b.minY)) * innerH + mapPadding;

/** Analysis space to world coordinates; does not clamp. */
export function mapScreenPoint(point: Point, b: MapBounds, width: number, height: number): Point {
  const innerW = Math.max(1, width - 2 * mapPadding);
  const innerH = Math.max(1, height - 2 * mapPadding);
  return [screenX(point[0], b, innerW), screenY(point[1], b, innerH)];
}

/** World coordinates back to analysis space, clamped to the bounds. */
export function unmapScreenPoint(world: Point, b: MapBounds, width: number, height: number): Point {
  const innerW = Math.max(1, width - 2 * mapPadding);
  const innerH = Math.max(1, height - 2 * mapPadding);
  const u = clamp((world[0] - mapPadding) / innerW, 0, 1);
  const v = clamp((innerH - (world[1] - mapPadding)) / innerH, 0, 1);
  return [b.minX + u * (b.maxX - b.minX), b.minY + v * (b.maxY - b.minY)];
}

const ratio = (value: number, min: number, max: number) => {
  const r = (value - min) / Math.max(1e-9, max - min);
  return Number.isFinite(r) ? clamp(r, 0, 1) : 0.5;
};

/**
 * The marker drawing's clamped mapping into the inner area (no margin added;
 * the caller adds it). A ratio that is not finite sits in the middle.
 */
export function clampedInnerPoint(point: Point, b: MapBounds, innerW: number, innerH: number): Point {
  return [ratio(point[0], b.minX, b.maxX) * innerW, innerH - ratio(point[1], b.minY, b.maxY) * innerH];
}

export type MarkerShape = "circle" | "cross" | "triangle" | "square";

/** Layers are told apart by shape on the map; colour encodes position in the file. */
export function markerShapeForSlot(slot: number | null | undefined): MarkerShape {
  switch (slot) {
    case 1:
      return "cross";
    case 2:
      return "triangle";
    case 3:
      return "square";
    default:
      return "circle";
  }
}

/** Base radius from a segment's rms relative to the loudest visible one. */
export function markerRadius(rms: number, maxRms: number): number {
  return 2.5 + (7.5 * (1 - Math.cos((rms * Math.PI) / 2))) / Math.max(1e-6, maxRms);
}

/**
 * The nearest point strictly closer than `radius` (world pixels); answers its
 * index or null.
 */
export function findClosestPoint(
  points: readonly Point[],
  bounds: MapBounds | null,
  x: number,
  y: number,
  width: number,
  height: number,
  radius = 10,
): number | null {
  if (!bounds) return null;
  let best: number | null = null;
  let bestDistance = Infinity;
  const innerW = Math.max(1, width - 2 * mapPadding);
  const innerH = Math.max(1, height - 2 * mapPadding);
  // Squared distances (with slack for rounding) pass only the few points near enough to measure.
  const reach = radius * radius * (1 + 1e-9);
  for (let i = 0; i < points.length; i++) {
    const dx = screenX(points[i][0], bounds, innerW) - x;
    const dy = screenY(points[i][1], bounds, innerH) - y;
    if (!(dx * dx + dy * dy <= reach)) continue;
    const d = Math.hypot(dx, dy);
    if (d < radius && d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}
