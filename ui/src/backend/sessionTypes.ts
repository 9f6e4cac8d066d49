/** The session contract records (snake_case keys as the archive holds them). */
import type { AnalysisParams, AnalysisResult, Point } from "./types";

export interface SessionViewport {
  offset_x: number;
  offset_y: number;
  zoom: number;
  min_zoom: number;
  max_zoom: number;
}

/** The settings record of a session, in the order it is written. */
export interface SessionSettings {
  analysis_params: AnalysisParams;
  pre_normalize: boolean;
  play_mode: string;
  looping: boolean;
  loop_mode: string;
  loop_overlap: boolean;
  cloud_density: number;
  cloud_cost: number;
  cloud_iris: number;
  output_atten_db: number;
  limiter_enabled: boolean;
  stereo_width: number;
  delay_div: number;
  delay_tone: number;
  delay_feedback: number;
  delay_mix: number;
  reverb_send: number;
  reverb_mix: number;
  spatialisation: string;
  random_pans: number[];
  snap_to_grid: boolean;
  grid_bpm: number;
  contour_follow: boolean;
  contour_follow_bpm: number;
  contour_follow_rate_mode: string;
  plasma_seed: number;
  contour_regeneration_nonce: number;
  oversampling_mode: string;
  contour_follow_bounds_mode: string;
  window_morph: number;
  window_duration: number;
  window_duration_deviation: number;
  use_segment_duration: boolean;
  segment_burn_fades: boolean;
  waveform_auto_select: boolean;
  window_preset_active_id: string | null;
  window_table_is_morphable: boolean;
  pin_position: Point | null;
  viewport: SessionViewport | null;
  selected_idx: number | null;
  active_source_slot: number | null;
  selected_layer_slot: number | null;
  analysis_target_slot: number | null;
  muted_slots: boolean[];
  slot_attenuations: number[];
  layer_rates: number[];
  map_anchor_slot: number | null;
  map_anchor_snapshot: Point[] | null;
}

export interface SessionSourcePayload {
  slot: number;
  path: string;
  analysis: AnalysisResult;
  overview: number[];
  overview_bins: number;
  waveform_thumbnail: string | null;
  /** Present for a source loaded from an archive, which names the file after its slot. */
  audio_original_name?: string;
}

export interface SessionWindowPayload {
  window_table_path: string | null;
  window_thumbnail: string | null;
  window_plot_frames: string[];
}

export interface SessionThumbnailPayload {
  name: string;
  data_url: string;
}

export interface SessionPostcardPayload {
  id: string;
  label: string;
  timestamp: number;
  pin_position: Point;
  viewport: SessionViewport;
  layout_settings?: Record<string, unknown> | null;
  realtime_settings?: Record<string, unknown> | null;
  selected_idx: number | null;
  thumbnail_name: string;
}

export interface SessionSavePayload {
  settings: SessionSettings;
  sources: SessionSourcePayload[];
  window: SessionWindowPayload;
  thumbnails: SessionThumbnailPayload[];
  postcards: SessionPostcardPayload[];
}

/** What `load_session` answers; read defensively, an archive may be old or damaged. */
export interface SessionLoadResult {
  settings: Partial<Record<keyof SessionSettings | "oversampling_2x", unknown>>;
  sources: SessionSourcePayload[];
  window_table_path: string | null;
  window_thumbnail: string | null;
  window_plot_frames: string[];
  thumbnails: SessionThumbnailPayload[];
  postcards: SessionPostcardPayload[];
}
