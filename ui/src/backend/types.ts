/** Records exchanged with the back end (snake_case keys as the back end writes them). */

export interface AnalysisParams {
  window_size: number;
  hop_size: number;
  fft_size: number;
  novelty_kernel: number;
  novelty_filter: number;
  novelty_threshold: number;
  min_slice_length: number;
  max_simultaneous_grains: number;
}

export interface Segment {
  start: number;
  end: number;
}

export type Point = [number, number];

export interface AnalysisResult {
  segments: Segment[];
  features: number[][] | number[];
  points: Point[];
  positions: number[];
  novelty: number[];
  rms: number[];
}

export interface PrepareAudioResult {
  params: AnalysisParams;
  overview: number[];
}

export interface TempoEstimatePayload {
  bpm: number;
  confidence: number;
}

export interface GridItem {
  slot: number;
  points: Point[];
}

export interface GridSlotResultPayload {
  job_id: number;
  slot: number;
  points: Point[];
  completed: number;
  total: number;
}

export type LoopMode = "forward" | "pingpong";
export type SpatialisationMode = "asFile" | "xPos" | "yPos" | "randomPan";
export type OversamplingMode = "1x" | "2x" | "auto";

export interface MultiSourceSlot {
  slot?: number;
  path: string;
  segments: Segment[];
  rms: number[];
  points: Point[];
  pans: number[];
}

export interface CloudStatsSnapshot {
  slot_meters?: number[];
  active_events?: number;
  loop_active_idx?: number;
  loop_active_phase?: number;
  loop_active_gain?: number;
  slot_active_indices?: number[][];
  slot_active_phases?: number[][];
  slot_active_gains?: number[][];
  meter_l?: number;
  meter_r?: number;
  oversampling_active?: boolean;
  [key: string]: unknown;
}

export type RecordingEvent =
  | { event: "started"; path: string; max_bytes?: number }
  | { event: "progress"; bytes?: number; max_bytes?: number }
  | { event: "stopped"; reason: string; path?: string | null; status?: string };

export interface SampleRateChangedPayload {
  previous_sample_rate: number;
  detected_sample_rate: number;
  reinitialized: boolean;
}

/** Which engine start failed: loops (and the cloud), a slot's own engine, a preview or a one-shot. */
export type AudioStartContext = "loops" | "slot" | "preview" | "play_segment";

/** `audio_start_failed`: an engine start that the runtime could not carry out. */
export interface AudioStartFailedPayload {
  error: string;
  /** One of `AudioStartContext`; an unknown one is kept as it came, for the log. */
  context: string;
}

/** `audio_output_lost`: the running engine's device went away and none is left; nothing sounds. */
export interface AudioOutputLostPayload {
  error: string;
  /** The rate the lost stream ran at (Hz). */
  sample_rate: number;
}

/** `audio_output_restored`: the lost device is back at that rate; the engine starts over on it. */
export interface AudioOutputRestoredPayload {
  sample_rate: number;
}

export interface WindowTableInfo {
  frame_size: number;
  frames: number;
}

/** The orders of a WAV export; "similarity" puts segments nearest the mean feature vector first. */
export type ExportSort = "custom" | "similarity" | "loudness" | "novelty" | "loops";
