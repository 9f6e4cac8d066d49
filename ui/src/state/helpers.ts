import { clampParam } from "../backend/params";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** Playback rate 0.125..4 to a dial position 0..1; rate 1 sits at 0.5. */
export function rateToDial(rate: number): number {
  const r = clamp(Number.isFinite(rate) ? rate : 1, 0.125, 4);
  if (r <= 1) return (0.5 * Math.log(r / 0.125)) / Math.log(8);
  return 0.5 + (0.5 * Math.log(r)) / Math.log(4);
}

/** Inverse of rateToDial. */
export function dialToRate(dial: number): number {
  const d = clamp(Number.isFinite(dial) ? dial : 0.5, 0, 1);
  if (d <= 0.5) return 0.125 * Math.pow(8, d / 0.5);
  return Math.pow(4, (d - 0.5) / 0.5);
}

const bpmDivisions = [1 / 8, 1 / 4, 1 / 2, 1, 2, 4] as const;

/** Snaps an envelope duration (s) to the nearest beat division; ties keep the shorter. */
export function snapEnvelopeDurationToBpmDivision(durationSec: number, bpm: number): number {
  const s = clamp(durationSec, 0.05, 10);
  const beat = 60 / clampParam("bpm", bpm);
  let best: number | null = null;
  for (const division of bpmDivisions) {
    const candidate = division * beat;
    if (candidate < 0.05 || candidate > 10) continue;
    if (best === null || Math.abs(candidate - s) < Math.abs(best - s)) best = candidate;
  }
  return best ?? s;
}

/** Names a map point: slot number, colon, segment index. */
export const pointKey = (slot: number, index: number): string => `${slot}:${index}`;

export const quantizedBpm = (bpm: number, factor: number): number => clampParam("bpm", bpm * factor);

/** A copy of a per-slot array with one element replaced. */
export function replaceAt<T>(items: readonly T[], index: number, item: T): T[] {
  const copy = items.slice();
  copy[index] = item;
  return copy;
}
