/*
 * Analysis parameters as the interface holds them: sanitising, their texts,
 * the five presets and the parsing of a typed field.
 */
import type { AnalysisParams } from "../backend/types";
import type { AnalysisPreset } from "../state/types";

export const paramKeys = [
  "window_size",
  "hop_size",
  "fft_size",
  "novelty_kernel",
  "novelty_filter",
  "novelty_threshold",
  "min_slice_length",
  "max_simultaneous_grains",
] as const satisfies readonly (keyof AnalysisParams)[];

export type ParamKey = (typeof paramKeys)[number];
export type ParamText = Record<ParamKey, string>;

/** max(1, floor(x)), plus 1 when that is even. */
export const odd = (x: number) => {
  const f = Math.max(1, Math.floor(x));
  return f % 2 === 0 ? f + 1 : f;
};

const reading = (v: unknown, fallback: number) =>
  Math.max(1, typeof v === "number" && Number.isFinite(v) ? Math.round(v) : fallback);

export function sanitizeAnalysisParams(p: Partial<Record<ParamKey, unknown>>): AnalysisParams {
  const fft_size = reading(p.fft_size, 512);
  const window_size = Math.min(reading(p.window_size, fft_size), fft_size);
  const hop_size = Math.min(reading(p.hop_size, Math.max(1, Math.floor(window_size / 4))), window_size);
  const threshold = p.novelty_threshold;
  return {
    window_size,
    hop_size,
    fft_size,
    novelty_kernel: odd(Math.max(3, reading(p.novelty_kernel, 3))),
    novelty_filter: reading(p.novelty_filter, 1),
    novelty_threshold: typeof threshold === "number" && Number.isFinite(threshold) ? Math.max(0, threshold) : 0,
    min_slice_length: reading(p.min_slice_length, 32),
    max_simultaneous_grains: reading(p.max_simultaneous_grains, 128),
  };
}

export function defaultAnalysisParamText(p: Partial<AnalysisParams>): ParamText {
  const text = {} as ParamText;
  for (const key of paramKeys) {
    const v = p[key];
    text[key] = typeof v === "number" ? String(v) : key === "max_simultaneous_grains" ? "128" : "";
  }
  return text;
}

export interface PresetRow {
  letter: AnalysisPreset;
  description: string;
  hint: string;
  factors: Partial<
    Record<"novelty_kernel" | "novelty_threshold" | "min_slice_length" | "novelty_filter" | "hop_size", number>
  >;
  fft?: number;
}

export const analysisPresets: readonly PresetRow[] = [
  { letter: "A", description: "Default", hint: "Balanced settings for source", factors: {} },
  {
    letter: "B",
    description: "More novelty",
    hint: "Settings for more novelty",
    factors: { novelty_kernel: 0.75, novelty_threshold: 0.125, min_slice_length: 4, novelty_filter: 2 },
    fft: 2048,
  },
  {
    letter: "C",
    description: "More transients",
    hint: "Settings for more transients",
    factors: { min_slice_length: 4, novelty_filter: 2 },
    fft: 512,
  },
  {
    letter: "D",
    description: "More fragments",
    hint: "More tiny fragments",
    factors: { novelty_kernel: 0.5, novelty_threshold: 0.5, min_slice_length: 0.8, hop_size: 0.5 },
  },
  {
    letter: "E",
    description: "Loop Locked",
    hint: "Loops with tempo estimation",
    factors: { novelty_kernel: 0.8, min_slice_length: 5, novelty_filter: 4, hop_size: 5 },
    fft: 512,
  },
];

export const presetRow = (letter: AnalysisPreset): PresetRow =>
  analysisPresets.find((r) => r.letter === letter) ?? analysisPresets[0];

export function deriveAnalysisPresetParams(letter: AnalysisPreset, base: AnalysisParams): AnalysisParams {
  const row = presetRow(letter);
  const p: Record<string, number> = { ...base };
  const f = row.factors;
  if (f.novelty_threshold !== undefined)
    p.novelty_threshold = Math.max(0, base.novelty_threshold * f.novelty_threshold);
  if (f.novelty_kernel !== undefined) p.novelty_kernel = odd(Math.max(3, base.novelty_kernel * f.novelty_kernel));
  if (row.fft !== undefined) p.fft_size = row.fft;
  for (const key of ["min_slice_length", "hop_size", "novelty_filter"] as const) {
    const factor = f[key];
    if (factor !== undefined) p[key] = base[key] * factor;
  }
  return sanitizeAnalysisParams(p);
}

const numberPattern = /^-?\d*\.?\d*(e[+-]?\d+)?$/i;

/** A typed field as a number, or null when the text is no number (yet). An empty field counts as 0. */
export function parseParamText(text: string): number | null {
  if (text === "") return 0;
  if (!numberPattern.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export const presetLabel = (preset: AnalysisPreset | null) => (preset ? `Preset ${preset}` : "Custom");

export const lastPathComponent = (path: string) => {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
};

export const readyLine = (name: string, layer: number, label: string) =>
  `Source: ${name} ✂︎┈┈ Ready to segment into layer ${layer} (${label}).`;
