/*
 * Closed contour rings as follow paths in world coordinates, and the
 * geometry the sequencer walks them with: nearest point, nearest ring, the
 * point at an arc length, the speed rule and the bounds test. Pure functions.
 */
import type { Point } from "../backend/types";
import { mapPadding } from "../state/constants";

export interface FollowPath {
  id: string;
  points: Point[];
  /** Arc length at the start of each segment, from 0; one entry more than segments. */
  cumulative: number[];
  segmentLengths: number[];
  totalLength: number;
  /** The point each segment starts at (very short segments are left out). */
  segmentStarts: number[];
}

export interface RingHit {
  path: FollowPath;
  arcLength: number;
  distSq: number;
}

export interface RingInput {
  id: string;
  points: readonly (readonly [number, number])[];
}

const vertexEpsilon = 0.001;
const minSegmentLength = 0.001;
const minTotalLength = 1;
const minSegmentLengthSq = 1e-9;
/** How close a ring must be, in world pixels, to be chosen at a click. */
export const screenRingRadius = 24;

/** Where the landscape is drawn: the map area grown by the zoom-out factor, centred. */
export function extendedArea(width: number, height: number, minZoom: number) {
  const innerW = Math.max(1, width - 2 * mapPadding);
  const innerH = Math.max(1, height - 2 * mapPadding);
  const b = Math.max(1, 1 / Math.max(0.1, minZoom));
  const extW = innerW * b;
  const extH = innerH * b;
  return { x: mapPadding - (extW - innerW) / 2, y: mapPadding - (extH - innerH) / 2, w: extW, h: extH };
}

/** One ring (vertices in [0, 1] of the extended grid) as a path, or null when cleaning drops it. */
export function buildFollowPath(ring: RingInput, area: ReturnType<typeof extendedArea>): FollowPath | null {
  const epsSq = vertexEpsilon * vertexEpsilon;
  const kept: Point[] = [];
  let lx = NaN;
  let ly = NaN;
  for (const [u, v] of ring.points) {
    const x = area.x + u * area.w;
    const y = area.y + v * area.h;
    // Plain products: Math.hypot is several times slower, and this runs for every ring vertex.
    if (kept.length === 0 || (x - lx) * (x - lx) + (y - ly) * (y - ly) > epsSq) {
      kept.push([x, y]);
      lx = x;
      ly = y;
    }
  }
  if (kept.length < 3) return null;
  const [fx, fy] = kept[0];
  if ((lx - fx) * (lx - fx) + (ly - fy) * (ly - fy) <= epsSq) kept.pop();
  const n = kept.length;
  if (n < 3) return null;
  const cumulative = [0];
  const segmentLengths: number[] = [];
  const segmentStarts: number[] = [];
  let total = 0;
  for (let i = 0; i < n; i++) {
    const a = kept[i];
    const b = kept[i + 1 === n ? 0 : i + 1];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const len = Math.sqrt(dx * dx + dy * dy);
    if (len < minSegmentLength) continue;
    segmentLengths.push(len);
    segmentStarts.push(i);
    total += len;
    cumulative.push(total);
  }
  if (segmentLengths.length < 3 || total < minTotalLength) return null;
  return { id: ring.id, points: kept, cumulative, segmentLengths, totalLength: total, segmentStarts };
}

export function buildFollowPaths(
  rings: readonly RingInput[],
  width: number,
  height: number,
  minZoom: number,
): FollowPath[] {
  const area = extendedArea(width, height, minZoom);
  const paths: FollowPath[] = [];
  for (const ring of rings) {
    const path = buildFollowPath(ring, area);
    if (path) paths.push(path);
  }
  return paths;
}

const segmentEnds = (path: FollowPath, k: number): [Point, Point] => {
  const i = path.segmentStarts[k];
  return [path.points[i], path.points[(i + 1) % path.points.length]];
};

/** The nearest point of p on a path: its arc length and squared distance. */
export function nearestOnPath(path: FollowPath, p: Point): { arcLength: number; distSq: number } {
  let bestSq = Infinity;
  let bestArc = 0;
  for (let k = 0; k < path.segmentLengths.length; k++) {
    const [a, b] = segmentEnds(path, k);
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const lenSq = dx * dx + dy * dy;
    if (lenSq <= minSegmentLengthSq) continue;
    const t = Math.min(1, Math.max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / lenSq));
    const fx = a[0] + dx * t - p[0];
    const fy = a[1] + dy * t - p[1];
    const d = fx * fx + fy * fy;
    if (d < bestSq) {
      bestSq = d;
      bestArc = path.cumulative[k] + path.segmentLengths[k] * t;
    }
  }
  return { arcLength: bestArc, distSq: bestSq };
}

/** The ring nearest to p (first on ties), within maxDist when given; distances in world pixels. */
function closestRing(paths: readonly FollowPath[], p: Point, maxDist?: number): RingHit | null {
  const limitSq = maxDist === undefined ? Infinity : maxDist * maxDist;
  let best: RingHit | null = null;
  for (const path of paths) {
    const hit = nearestOnPath(path, p);
    if (hit.distSq > limitSq) continue;
    if (!best || hit.distSq < best.distSq) best = { path, arcLength: hit.arcLength, distSq: hit.distSq };
  }
  return best;
}

export const findClosestRing = (paths: readonly FollowPath[], p: Point): RingHit | null => closestRing(paths, p);

export const findClosestRingInScreenSpace = (
  paths: readonly FollowPath[],
  p: Point,
  maxDist = screenRingRadius,
): RingHit | null => closestRing(paths, p, maxDist);

/** s wrapped into [0, L); 0 for an empty length. */
export const wrapArc = (s: number, length: number): number => (length > 0 ? ((s % length) + length) % length : 0);

/** The point at arc length s (wrapped). */
export function samplePathAt(path: FollowPath, s: number): Point {
  const n = path.segmentLengths.length;
  if (n === 0) return [path.points[0][0], path.points[0][1]];
  const at = wrapArc(s, path.totalLength);
  // The first segment whose end reaches s, else the last.
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (path.cumulative[mid + 1] >= at) hi = mid;
    else lo = mid + 1;
  }
  const [a, b] = segmentEnds(path, lo);
  const len = path.segmentLengths[lo];
  const t = len > 0 ? Math.min(1, Math.max(0, (at - path.cumulative[lo]) / len)) : 0;
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
}

export type FollowRateMode = "adapt" | "constant";

/** Laps per second: the tempo (clamped to 0.06..480) over the beats of one loop, a quarter lap per beat. */
export function lapsPerSecond(bpm: number, beatsPerLoop: number): number {
  return (Math.min(480, Math.max(0.06, bpm)) * 0.25) / (60 * Math.max(1, beatsPerLoop));
}

/** World pixels to travel in dt seconds: whole laps in "adapt", a fixed pace in "constant". */
export function followStepDistance(
  mode: string,
  totalLength: number,
  bpm: number,
  beatsPerLoop: number,
  dtSec: number,
): number {
  const laps = lapsPerSecond(bpm, beatsPerLoop);
  return (mode === "constant" ? 480 : totalLength) * laps * dtSec;
}

export interface BoundsContext {
  mode: string;
  width: number;
  height: number;
  /** World rectangle of the analysis bounds, or null without bounds. */
  analysisRect: { x0: number; y0: number; x1: number; y1: number } | null;
  worldToScreen: (x: number, y: number) => Point;
}

/** Whether the sequencer may put the pin at q. */
export function isInsideFollowBounds(q: Point, b: BoundsContext): boolean {
  if (b.mode === "analysis") {
    const r = b.analysisRect;
    if (!r) return true;
    return q[0] >= r.x0 && q[0] <= r.x1 && q[1] >= r.y0 && q[1] <= r.y1;
  }
  const within = (x: number, y: number) =>
    x >= mapPadding && x <= b.width - mapPadding && y >= mapPadding && y <= b.height - mapPadding;
  if (!within(q[0], q[1])) return false;
  const [sx, sy] = b.worldToScreen(q[0], q[1]);
  return within(sx, sy);
}
