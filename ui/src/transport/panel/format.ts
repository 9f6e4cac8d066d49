/* Numbers and texts the transport panel shows: BPM scale and fields, dials, meters, latches. */
import { dialToRate } from "../../state/helpers";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export const minBpm = 0.1;
export const maxBpm = 2800;
const kneeX = 0.75;
const kneeBpm = 60;
const upperSpan = maxBpm - kneeBpm;
const upperExponent = 1.15;

export const clampBpm = (bpm: number) => clamp(bpm, minBpm, maxBpm);

/** Slider position 0..1 to BPM: logarithmic up to 60 BPM at 0.75, a power curve above. */
export function sliderToBpm(x: number): number {
  const p = clamp(x, 0, 1);
  if (p <= kneeX) return minBpm * Math.pow(kneeBpm / minBpm, p / kneeX);
  return kneeBpm + Math.pow((p - kneeX) / (1 - kneeX), upperExponent) * upperSpan;
}

/** The exact inverse of sliderToBpm, so the thumb sits where it was dragged. */
export function bpmToSlider(bpm: number): number {
  const b = clampBpm(bpm);
  if (b <= kneeBpm) return (kneeX * Math.log(b / minBpm)) / Math.log(kneeBpm / minBpm);
  return kneeX + Math.pow((b - kneeBpm) / upperSpan, 1 / upperExponent) * (1 - kneeX);
}

export const formatBpm = (bpm: number): string => bpm.toFixed(bpm < 1 ? 3 : bpm < 10 ? 2 : 1);

/** A typed BPM: a finite number clamped to the scale, blank as 0 (so 0.1); null for anything else. */
export function parseBpmText(text: string): number | null {
  const value = text.trim() === "" ? 0 : Number(text);
  return Number.isFinite(value) ? clampBpm(value) : null;
}

/** Grid subdivision buttons: the grid BPM times a factor, within 0.1..1000. */
export const scaleGridBpm = (bpm: number, factor: number) => clamp(bpm * factor, 0.1, 1000);

export function rateDialLabel(dial: number): string {
  const rate = dialToRate(dial);
  return `x${rate.toFixed(rate < 1 ? 2 : 1)}`;
}

export const percentText = (v: number) => `${Math.round(100 * v)}%`;

/** The delay time in beats, t = 0.125 · 32^v, as a note fraction, whole beats or two decimals. */
export function delayDivisionText(v: number): string {
  const t = 0.125 * Math.pow(32, clamp(v, 0, 1));
  if (t < 1) return `1/${Math.round(1 / t)}`;
  if (Math.abs(t - Math.round(t)) < 1e-9) return `${Math.round(t)}`;
  return t.toFixed(2);
}

/** Beats of a delay division position. */
export const delayDivisionBeats = (v: number) => 0.125 * Math.pow(32, clamp(v, 0, 1));

/** Layer meter: the louder of the engine's and the interface's value, on an exponential curve. */
export function layerMeterLevel(engine: number | undefined, ui: number | undefined): number {
  const m = clamp(Math.max(engine ?? 0, ui ?? 0), 0, 1);
  return (Math.exp(4 * m) - 1) / (Math.exp(4) - 1);
}

export const recordPercent = (bytes: number, limit: number) =>
  Math.min(100, Math.round(100 * (limit > 0 ? bytes / limit : 0)));

export const meterFill = (v: number | undefined) => `${Math.round(100 * clamp(v ?? 0, 0, 1))}%`;

/** A dial's 270° arc of radius 14: dash pattern and offset for a value 0..1. */
export function dialArc(v: number): { dasharray: string; dashoffset: number } {
  const c = 2 * Math.PI * 14;
  return { dasharray: `${0.75 * c} ${c}`, dashoffset: (1 - clamp(v, 0, 1)) * 0.75 * c };
}

/** A value dragged vertically: 1/180 per pixel upward from the value at the press, within 0..1. */
export const dragDialValue = (atPress: number, startY: number, y: number) => clamp(atPress + (startY - y) / 180, 0, 1);

/** A wheel step: up for a wheel turned away from the user. */
export const wheelDialValue = (v: number, deltaY: number, step: number) =>
  clamp(v + (deltaY < 0 ? step : deltaY > 0 ? -step : 0), 0, 1);

const dialKeySteps: Record<string, number> = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 };

/** A key's step, the wheel's: up and right turn the dial up; null for a key that does not turn it. */
export const keyDialValue = (v: number, key: string, step: number): number | null =>
  key in dialKeySteps ? clamp(v + dialKeySteps[key] * step, 0, 1) : null;

export const clipThreshold = 0.999;
export const clipHoldMs = 1000;

/** A clip lamp that stays lit until 1000 ms after the last value at or above 0.999. */
export class ClipLatch {
  private lastHitMs = -Infinity;

  observe(value: number | undefined, nowMs: number): void {
    if ((value ?? 0) >= clipThreshold) this.lastHitMs = nowMs;
  }

  isOn(nowMs: number): boolean {
    return nowMs - this.lastHitMs <= clipHoldMs;
  }

  /** Ms until the lamp goes dark, or null when it is dark. */
  remainingMs(nowMs: number): number | null {
    return this.isOn(nowMs) ? clipHoldMs - (nowMs - this.lastHitMs) : null;
  }
}
