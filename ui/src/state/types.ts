import type { AnalysisParams, AnalysisResult, CloudStatsSnapshot, Point, WindowTableInfo } from "../backend/types";
import type { AppWindow } from "../shell/facilities";

export type PlayMode = "oneShot" | "oneLoop" | "cloud";
export type AnalysisPreset = "A" | "B" | "C" | "D" | "E";
export type AppliedOversamplingMode = "1x" | "auto";

export interface SourceSlot {
  path: string;
  filename: string;
  /** The name a session archive recorded for the file; `path` then names the extracted copy. */
  originalName?: string;
  analysis: AnalysisResult;
  overview: number[];
  metaPoints?: Point[];
}

export interface OneShotPhaseEvent {
  slot: number;
  segmentIndex: number;
  startedAtMs: number;
  durationMs: number;
  gain: number;
}

/** Screen coordinates; width and height may be negative while the marquee is drawn. */
export interface MarqueeRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Viewport {
  offset_x: number;
  offset_y: number;
  zoom: number;
  min_zoom: number;
  max_zoom: number;
}

/** A saved postcard; its fields are filled by the postcards feature. */
export interface Postcard {
  id: string;
  label: string;
  timestamp: number;
  [key: string]: unknown;
}

export type { AnalysisParams, AnalysisResult, AppWindow, CloudStatsSnapshot, Point, WindowTableInfo };
