import type { AnalysisParams } from "../backend/types";
import { slotCount } from "../backend/params";

export const sourceSlotCount = slotCount;
export const smoothTauMs = 40;
export const contourFollowBeatsPerLoop = 4;
export const mapPadding = 24;
export const postcardMax = 8;
export const thumbWidth = 220;
export const thumbHeight = 140;
export const settingsStorePath = "tarvix-settings.json";
export const oversamplingDisabledRateHz = 48000;
export const sourceSlotAccentColors = ["#FF007F", "#F0FF00", "#00F5FF", "#00fe11"] as const;
export const defaultWindowPresetId = "flat";
export const defaultRecordingMaxBytes = 52428800;
export const colorMap = "orange-magenta-blue";
export const minMapZoom = 0.5;
export const maxMapZoom = 8;

export const defaultAnalysisParams: Readonly<AnalysisParams> = Object.freeze({
  window_size: 1024,
  hop_size: 256,
  fft_size: 1024,
  novelty_kernel: 33,
  novelty_filter: 5,
  novelty_threshold: 0.1,
  min_slice_length: 32,
  max_simultaneous_grains: 96,
});

export const windowSize = { width: 1678, height: 946 } as const;
export const windowMinSize = { width: 1440, height: 900 } as const;
export const windowBackground = "#222";

export interface WindowPreset {
  id: string;
  label: string;
  resource: string;
}

const presetDAuthor = "Ines Valdarro";

/** In the order of the preset buttons. */
export const windowPresets: readonly WindowPreset[] = Object.freeze([
  { id: "flat", label: "Flat", resource: "assets/preset-windows/factory_flat.wt" },
  { id: "gaussian", label: "Gaussian", resource: "assets/preset-windows/factory_gaussian.wt" },
  { id: "preset-a", label: "Factory A", resource: "assets/preset-windows/Tarvix_preset_A.wt" },
  { id: "preset-b", label: "Factory B", resource: "assets/preset-windows/tarvix_preset_B.wt" },
  { id: "preset-c", label: "Factory C", resource: "assets/preset-windows/tarvix_preset_C.wt" },
  {
    id: "preset-d",
    label: `140 Handmade Envelopes by ${presetDAuthor}`,
    resource: "assets/preset-windows/tarvix_preset_D.wt",
  },
]);

/** The back end finds a preset by its file name alone. */
export const presetFileName = (preset: WindowPreset): string =>
  preset.resource.slice(preset.resource.lastIndexOf("/") + 1);

export const makerSiteUrl = "https://quorvath.example";
export const headerTagline = "Sound maps";
