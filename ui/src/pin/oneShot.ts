/* One-shot timing, loudness and the live phase-event list. Pure helpers. */
import type { Segment } from "../backend/types";
import type { OneShotPhaseEvent } from "../state/types";
import { gainFloor } from "./levels";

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
