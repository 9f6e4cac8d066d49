/*
 * Names of the back-end events the interface listens to, and readers of their
 * payloads. A reader answers `invalid` for a shape it does not know; the
 * caller then ignores the event with a console warning.
 */
import type {
  AudioOutputLostPayload,
  AudioOutputRestoredPayload,
  AudioStartFailedPayload,
  CloudStatsSnapshot,
  GridSlotResultPayload,
  RecordingEvent,
  SampleRateChangedPayload,
} from "./types";

export const BackendEvent = {
  analysisProgress: "analysis_progress",
  saveSession: "save-session",
  loadSession: "load-session",
  newSession: "new-session",
  cloudStats: "cloud_stats",
  recordingEvent: "recording_event",
  audioSampleRateChanged: "audio-sample-rate-changed",
  audioStartFailed: "audio_start_failed",
  audioOutputLost: "audio_output_lost",
  audioOutputRestored: "audio_output_restored",
  viewFontSizeUp: "view-font-size-up",
  viewFontSizeDown: "view-font-size-down",
  viewZoomReset: "view-zoom-reset",
  gridSlotResult: "grid_slot_result",
  restartOnboardingTour: "restart-onboarding-tour",
  midiLearnResult: "midi_learn_result",
  midiParamUpdate: "midi_param_update",
  midiXy: "midi_xy",
  midiActivity: "midi_activity",
  midiClockBpm: "midi_clock_bpm",
  midiPostcardRecall: "midi_postcard_recall",
  midiNoteSegmentTrigger: "midi_note_segment_trigger",
  updateCheck: "update-check",
} as const;

export type Read<T> = { kind: "value"; value: T } | { kind: "missing" } | { kind: "invalid" };

const value = <T>(v: T): Read<T> => ({ kind: "value", value: v });
const missing: Read<never> = { kind: "missing" };
const invalid: Read<never> = { kind: "invalid" };

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** Whole percent 0..100; a missing payload reads as 0. */
export function readAnalysisProgress(payload: unknown): Read<number> {
  if (payload === null || payload === undefined) return value(0);
  if (typeof payload !== "number" || !Number.isFinite(payload)) return invalid;
  return value(Math.min(100, Math.max(0, payload)));
}

export function readCloudStats(payload: unknown): Read<CloudStatsSnapshot> {
  if (payload === null || payload === undefined) return missing;
  return isRecord(payload) ? value(payload as CloudStatsSnapshot) : invalid;
}

export function readSampleRateChanged(payload: unknown): Read<SampleRateChangedPayload> {
  if (!isRecord(payload)) return payload == null ? missing : invalid;
  const { previous_sample_rate: previous, detected_sample_rate: detected, reinitialized } = payload;
  if (typeof previous !== "number" || !Number.isFinite(previous)) return invalid;
  if (typeof detected !== "number" || !Number.isFinite(detected) || detected <= 0) return invalid;
  if (typeof reinitialized !== "boolean") return invalid;
  return value({ previous_sample_rate: previous, detected_sample_rate: detected, reinitialized });
}

/** An engine start failure: its text is required, its context is only logged. */
export function readAudioStartFailed(payload: unknown): Read<AudioStartFailedPayload> {
  if (!isRecord(payload)) return payload == null ? missing : invalid;
  const { error, context } = payload;
  if (typeof error !== "string") return invalid;
  return value({ error, context: typeof context === "string" ? context : "" });
}

const isRate = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function readAudioOutputLost(payload: unknown): Read<AudioOutputLostPayload> {
  if (!isRecord(payload)) return payload == null ? missing : invalid;
  const { error, sample_rate } = payload;
  if (typeof error !== "string" || !isRate(sample_rate)) return invalid;
  return value({ error, sample_rate });
}

export function readAudioOutputRestored(payload: unknown): Read<AudioOutputRestoredPayload> {
  if (!isRecord(payload)) return payload == null ? missing : invalid;
  const { sample_rate } = payload;
  if (!isRate(sample_rate)) return invalid;
  return value({ sample_rate });
}

const finiteOr = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

/** A recorder event by its `event` tag; missing numbers are left out for the caller's defaults. */
export function readRecordingEvent(payload: unknown): Read<RecordingEvent> {
  if (!isRecord(payload)) return payload == null ? missing : invalid;
  const { event } = payload;
  if (event === "started")
    return value({
      event,
      path: typeof payload.path === "string" ? payload.path : "",
      max_bytes: finiteOr(payload.max_bytes),
    });
  if (event === "progress")
    return value({ event, bytes: finiteOr(payload.bytes), max_bytes: finiteOr(payload.max_bytes) });
  if (event === "stopped")
    return value({
      event,
      reason: typeof payload.reason === "string" ? payload.reason : "",
      path: typeof payload.path === "string" ? payload.path : null,
      ...(typeof payload.status === "string" ? { status: payload.status } : {}),
    });
  return invalid;
}

const isPoint = (p: unknown): p is [number, number] =>
  Array.isArray(p) && p.length >= 2 && typeof p[0] === "number" && typeof p[1] === "number";
const isCount = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

export function readGridSlotResult(payload: unknown): Read<GridSlotResultPayload> {
  if (!isRecord(payload)) return payload == null ? missing : invalid;
  const { job_id, slot, points, completed, total } = payload;
  if (!isCount(job_id) || !isCount(slot) || slot > 3 || !isCount(completed) || !isCount(total)) return invalid;
  if (!Array.isArray(points) || !points.every(isPoint)) return invalid;
  return value({ job_id, slot, points: points.map((p) => [p[0], p[1]]), completed, total });
}
