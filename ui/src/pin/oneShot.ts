/* One-shot timing, loudness and the live phase-event list. Pure helpers. */
import type { Point, Segment } from "../backend/types";
import { mapPadding } from "../state/constants";
import type { MapPointRef } from "../state/mapPointRefs";
import type { OneShotPhaseEvent } from "../state/types";
import { gainFloor, type MapBounds } from "./levels";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export const minOneShotLevel = 0.045;
export const minOneShotDurationMs = 8;
export const phaseEventCap = 128;
export const defaultOutputRateHz = 48000;

/** No new one-shot within this many ms of the last one. */
export const retriggerGapMs = (density: number): number => 320 - clamp(density, 0, 1) * 290;

/** Sounding time of a segment at the output rate and the layer's rate, at least 8 ms. */
export function oneShotDurationMs(segment: Segment, outputRateHz: number | null, rate: number): number {
  const frames = Math.max(1, segment.end - segment.start);
  const sr = Math.max(1, outputRateHz ?? defaultOutputRateHz);
  return Math.max(minOneShotDurationMs, (frames / sr / Math.max(0.01, rate)) * 1000);
}

/** MIDI-style velocity 10..127 from the segment's rms relative to its slot's loudest. */
export function oneShotVelocity(rms: readonly number[], index: number): number {
  let maxRms = 0;
  for (const v of rms) if (v > maxRms) maxRms = v;
  const j = maxRms <= 1e-9 ? 1 : clamp((rms[index] ?? 0) / maxRms, 0, 1);
  return clamp(Math.round(10 + Math.sqrt(j) * 117), 10, 127);
}

/** The list with expired events dropped and the new one appended, newest 128 kept. */
export function pushPhaseEvent(
  events: readonly OneShotPhaseEvent[],
  event: OneShotPhaseEvent,
  nowMs: number,
): OneShotPhaseEvent[] {
  const live = events.filter((e) => nowMs - e.startedAtMs < e.durationMs);
  live.push(event);
  return live.length > phaseEventCap ? live.slice(live.length - phaseEventCap) : live;
}

export const isAudibleGain = (gain: number) => clamp(gain, 0, 1) > gainFloor;

/**
 * Index in `refs` of the point nearest to (x, y) strictly within `radius`,
 * placed by the unclamped map mapping; the earlier point wins on a tie.
 */
export function findClosestPoint(
  refs: readonly MapPointRef[],
  bounds: MapBounds | null,
  x: number,
  y: number,
  width: number,
  height: number,
  radius: number,
): number | null {
  if (!bounds) return null;
  const innerW = Math.max(1, width - 2 * mapPadding);
  const innerH = Math.max(1, height - 2 * mapPadding);
  const spanX = bounds.maxX - bounds.minX;
  const spanY = bounds.maxY - bounds.minY;
  let best: number | null = null;
  let bestD = radius;
  refs.forEach((ref, i) => {
    const p: Point = ref.point;
    const sx = ((p[0] - bounds.minX) / spanX) * innerW + mapPadding;
    const sy = innerH - ((p[1] - bounds.minY) / spanY) * innerH + mapPadding;
    const d = Math.hypot(sx - x, sy - y);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  });
  return best;
}
