/*
 * Pure pieces of the grid layout: blending, the keys that decide when a pass
 * runs or the cache still fits, the control cycles and the motion timing.
 */
import type { Point } from "../backend/types";
import type { SourceSlot } from "../state/types";

export type GridLayoutMode = "pca" | "grid";
export type GridMotionMode = "default" | "bpm";

/** Above this many segments in total the grid is refused. */
export const gridSegmentLimit = 2000;
export const layoutAnimationMs = 220;
export const slotResultAnimationMs = 170;
export const blendSteps = [0, 0.05, 0.1, 0.25, 0.75, 1] as const;
export const oversampleSteps = [1, 2, 4] as const;
export const extentSteps = [0, 2, 8, 16, 32] as const;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** a + (b − a)·k per index of a, k clamped to [0, 1]; a's point where b has none. */
export function blend(a: readonly Point[], b: readonly Point[], k: number): Point[] {
  const t = clamp(Number.isFinite(k) ? k : 0, 0, 1);
  return a.map((p, i) => {
    const q = b[i];
    if (!q) return [p[0], p[1]];
    return [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];
  });
}

/** Cubic ease-in-out of a progress in [0, 1]. */
export function easeInOutCubic(p: number): number {
  const t = clamp(p, 0, 1);
  return t < 0.5 ? 4 * t * t * t : 1 - 4 * (1 - t) ** 3;
}

/** One beat of the contour-follow tempo, kept within 40..4000 ms. */
export const bpmMotionMs = (bpm: number): number => clamp(60000 / bpm, 40, 4000);

export const slotPoints = (slot: SourceSlot | null | undefined): Point[] | undefined =>
  slot ? (slot.metaPoints ?? slot.analysis.points) : undefined;

const hasPoints = (slot: SourceSlot | null | undefined): slot is SourceSlot =>
  !!slot && Array.isArray(slot.analysis.points) && slot.analysis.points.length > 0;

/** Slots holding analysis points, in slot order. */
export const slotsWithPoints = (slots: readonly (SourceSlot | null)[]): number[] =>
  slots.flatMap((s, i) => (hasPoints(s) ? [i] : []));

export const totalSegments = (slots: readonly (SourceSlot | null)[]): number =>
  slots.reduce((n, s) => n + (s?.analysis.segments?.length ?? 0), 0);

export const gridRefused = (total: number): boolean => total > gridSegmentLimit;

export const gridRefusalText = (total: number): string =>
  `Grid layout unavailable: ${total} segments (at most ${gridSegmentLimit}). Showing the pca layout.`;

/** Per slot "x" or count:first x:first y:last x:last y (3 decimals), joined by "|". */
export function rawPointsKey(slots: readonly (SourceSlot | null)[]): string {
  const parts: string[] = [];
  for (let i = 0; i < 4; i++) {
    const s = slots[i];
    if (!hasPoints(s)) {
      parts.push("x");
      continue;
    }
    const pts = s.analysis.points;
    const first = pts[0];
    const last = pts[pts.length - 1];
    parts.push(
      [pts.length, first[0], first[1], last[0], last[1]].map((v, k) => (k === 0 ? String(v) : v.toFixed(3))).join(":"),
    );
  }
  return parts.join("|");
}

export const gridSignature = (key: string, oversample: number, extent: number, axis: number): string =>
  `${key}|os:${oversample}|ext:${extent}|ax:${axis}`;

/** Index of the step nearest to value; the first wins on equal distance. */
export function nearestStepIndex(steps: readonly number[], value: number): number {
  let best = 0;
  for (let i = 1; i < steps.length; i++) {
    if (Math.abs(steps[i] - value) < Math.abs(steps[best] - value)) best = i;
  }
  return best;
}

/** The step after the one equal or nearest to value, wrapping round. */
export const nextStep = <T extends number>(steps: readonly T[], value: number): T =>
  steps[(nearestStepIndex(steps, value) + 1) % steps.length];

/** Whether a slot's override differs from a target: presence, length or a coordinate by more than 1e-5. */
export function pointsDiffer(current: readonly Point[] | undefined, target: readonly Point[] | undefined): boolean {
  if (!current || !target) return current !== target;
  if (current.length !== target.length) return true;
  for (let i = 0; i < current.length; i++) {
    if (Math.abs(current[i][0] - target[i][0]) > 1e-5 || Math.abs(current[i][1] - target[i][1]) > 1e-5) return true;
  }
  return false;
}
