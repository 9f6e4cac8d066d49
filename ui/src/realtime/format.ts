/* Pure rules of the realtime panel: slider curves, value texts, duration modes and envelope names. */
import type { PlayMode } from "../state/types";
import { snapEnvelopeDurationToBpmDivision } from "../state/helpers";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const finite = (x: number, fallback: number) => (Number.isFinite(x) ? x : fallback);

/** Density and iris sliders move along this power curve. */
export const sliderCurve = 1.3;
export const valueFromSlider = (position: number): number => Math.pow(clamp(finite(position, 0), 0, 1), sliderCurve);
export const sliderFromValue = (value: number): number => Math.pow(clamp(finite(value, 0), 0, 1), 1 / sliderCurve);

/** 0..1 as a percentage: one decimal below 5 %, whole numbers above. */
export function percentText(value: number): string {
  const p = clamp(finite(value, 0) * 100, 0, 100);
  return p < 5 ? `${p.toFixed(1)}%` : `${Math.round(p)}%`;
}

export function densityLabel(mode: PlayMode): string {
  if (mode === "oneLoop") return "Loop Crossfade";
  if (mode === "oneShot") return "Retrigger Rate";
  return "Cloud Density";
}

export function irisLabel(mode: PlayMode): string {
  if (mode === "oneLoop") return "Loop Radius";
  if (mode === "oneShot") return "Shot Radius";
  return "Cluster Iris";
}

/** A hint that the cloud is nearly empty. */
export const densityNudges = (mode: PlayMode, density: number): boolean =>
  densityLabel(mode) === "Cloud Density" && density < 0.05;

export const attenuationText = (db: number): string => `${finite(db, 0).toFixed(1)} dB`;
export const widthText = (width: number): string => `${finite(width, 1).toFixed(2)}x`;
export const deviationText = (deviation: number): string => `${Math.round(finite(deviation, 0) * 100)}%`;

// --- envelope duration -------------------------------------------------------

export interface MusicalDivision {
  label: string;
  beats: number;
}

export const musicalDivisions: readonly MusicalDivision[] = Object.freeze([
  { label: "1/32", beats: 0.125 },
  { label: "1/16", beats: 0.25 },
  { label: "1/8", beats: 0.5 },
  { label: "1/4", beats: 1 },
  { label: "1/2", beats: 2 },
  { label: "1 bar", beats: 4 },
]);
export const lastDivisionIndex = musicalDivisions.length - 1;

/** Duration bounds of each mode: a share of the segment, or seconds. */
export const segmentDurationBounds = [0.01, 4] as const;
export const musicalDurationBounds = [0.05, 10] as const;
export const durationBounds = (useSegmentDuration: boolean) =>
  useSegmentDuration ? segmentDurationBounds : musicalDurationBounds;

/** Segment mode: a position 0..1 gives 1 % to 400 % of the segment. */
export const segmentDurationFromPosition = (position: number): number =>
  0.01 + Math.pow(clamp(finite(position, 0), 0, 1), 1.25) * 3.99;
export const segmentPositionFromDuration = (duration: number): number =>
  Math.pow(clamp((finite(duration, 1) - 0.01) / 3.99, 0, 1), 1 / 1.25);

const divisionSeconds = (index: number, gridBpm: number) =>
  (musicalDivisions[index].beats * 60) / Math.max(1, finite(gridBpm, 140));

/** Musical mode: a division index at the grid tempo, snapped at the quantized tempo. */
export function musicalDurationFromIndex(index: number, gridBpm: number, quantizedBpm: number): number {
  const i = clamp(Math.round(finite(index, 0)), 0, lastDivisionIndex);
  return snapEnvelopeDurationToBpmDivision(divisionSeconds(i, gridBpm), quantizedBpm);
}

/** The division whose length at the grid tempo is nearest the duration; the first of equals. */
export function divisionIndexForDuration(duration: number, gridBpm: number): number {
  let best = 0;
  for (let i = 1; i <= lastDivisionIndex; i++) {
    if (Math.abs(divisionSeconds(i, gridBpm) - duration) < Math.abs(divisionSeconds(best, gridBpm) - duration))
      best = i;
  }
  return best;
}

export function durationLabel(useSegmentDuration: boolean): string {
  return useSegmentDuration ? "Envelope Duration (% of segment)" : "Envelope Duration (Musical Division)";
}

export function durationText(useSegmentDuration: boolean, duration: number, gridBpm: number): string {
  if (useSegmentDuration) return `${Math.round(duration * 100)}%`;
  return `${musicalDivisions[divisionIndexForDuration(duration, gridBpm)].label} @ ${Math.round(gridBpm)} BPM`;
}

/** Where the duration input sits (0..1 in segment mode, a division index otherwise). */
export function durationInputValue(useSegmentDuration: boolean, duration: number, gridBpm: number): number {
  return useSegmentDuration ? segmentPositionFromDuration(duration) : divisionIndexForDuration(duration, gridBpm);
}

/** The input's fill as a percentage of its track. */
export function durationFillPct(useSegmentDuration: boolean, duration: number, gridBpm: number): number {
  const v = durationInputValue(useSegmentDuration, duration, gridBpm);
  return useSegmentDuration ? v * 100 : (v / lastDivisionIndex) * 100;
}

// --- envelope morph ----------------------------------------------------------

/** The 140-envelope set is browsed by index rather than morphed by percent. */
export const envelopeIndexMax = 140;
export const envelopeIndexPresetId = "preset-d";

export const morphLabel = (indexMode: boolean): string => (indexMode ? "Envelope Index" : "Envelope Morph");
/**
 * The morph input counts whole steps (1/140 in index mode, 0.01 otherwise):
 * a fractional step would keep the browser's range input short of its end.
 */
export const morphInputScale = (indexMode: boolean): number => (indexMode ? envelopeIndexMax : 100);
export const morphText = (indexMode: boolean, morph: number): string =>
  indexMode ? `${Math.round(morph * envelopeIndexMax)}` : `${Math.round(morph * 100)}%`;

// --- envelope files and thumbnail -------------------------------------------

/** Wavetable files may hold several frames; any other file is one. */
export const isWavetableName = (name: string): boolean => /\.(wt|wtb)$/i.test(name);

/** The frame image shown for a morph position. */
export const plotFrameIndex = (morph: number, frames: number): number =>
  clamp(Math.round(finite(morph, 0) * (frames - 1)), 0, Math.max(0, frames - 1));

export function thumbDurationChip(useSegmentDuration: boolean, duration: number): string {
  return useSegmentDuration ? `envelope:${Math.round(duration * 100)}%` : `envelope:${duration.toFixed(3)}s`;
}

export const thumbFallbackText = (name: string): string => (name.length > 24 ? `...${name.slice(-24)}` : name);

/** The application icon of the reject dialog by platform. */
export function rejectDialogIcon(platform: string | null): string {
  if (platform === "linux") return "/assets/128x128-etDRGMiG.png";
  if (platform === "windows") return "/assets/Square89x89Logo-BlZLXZxJ.png";
  return "/assets/128x128@2x-CR7nNW4v.png";
}
