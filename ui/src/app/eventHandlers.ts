/** The back-end events handled by the root component itself. */
import { batch, untrack } from "solid-js";
import {
  readAnalysisProgress,
  readAudioOutputLost,
  readAudioOutputRestored,
  readCloudStats,
  readSampleRateChanged,
  type Read,
} from "../backend/events";
import type { CloudStatsSnapshot } from "../backend/types";
import type { AppSignals } from "../state/appSignals";
import { defaultRecordingMaxBytes, oversamplingDisabledRateHz } from "../state/constants";
import type { OversamplingHandlers } from "./oversampling";

export interface CoreEventInput {
  appSignals: AppSignals;
  applyOversamplingMode: OversamplingHandlers["applyOversamplingMode"];
}

/** Runs `apply` for a readable payload; warns about a shape it does not know. */
export function withPayload<T>(event: string, read: (payload: unknown) => Read<T>, apply: (value: T) => void) {
  return (payload: unknown) => {
    const result = read(payload);
    if (result.kind === "value") apply(result.value);
    else if (result.kind === "invalid") console.warn(`Ignoring ${event} with an unexpected payload:`, payload);
  };
}

export const sampleRateChangedText = (previous: number, detected: number, reinitialized: boolean): string =>
  `Audio device sample rate changed ${previous} -> ${detected}` +
  (reinitialized ? " Hz. Engine reinitialized." : " Hz. Reinitialize failed.");

export const audioOutputLostText = (error: string, recordingStopped: boolean): string =>
  `Audio output lost: ${error}.` +
  (recordingStopped ? " Recording stopped." : "") +
  " Playback resumes when the device is back.";

export const audioOutputRestoredText = (sampleRateHz: number): string => `Audio output back at ${sampleRateHz} Hz.`;

export function makeCoreEventHandlers({ appSignals, applyOversamplingMode }: CoreEventInput) {
  const { analysis, transport } = appSignals;
  // The snapshot last stored, and its text.
  let stored: { stats: CloudStatsSnapshot; text: string } | null = null;
  return {
    onAnalysisProgress: withPayload("analysis_progress", readAnalysisProgress, (p) => analysis.setProgress(p)),
    onCloudStats: withPayload("cloud_stats", readCloudStats, (stats) => {
      // Stored only while audio runs, so a stopped engine causes no redraws.
      if (!untrack(transport.audioRunning)) return;
      // The same snapshot again (every 50 ms while nothing sounds) keeps the stored
      // record, so its readers (meters, strip, pin pulse) have nothing to redo.
      const text = JSON.stringify(stats);
      if (stored && stored.text === text && untrack(transport.cloudStats) === stored.stats) return;
      stored = { stats, text };
      transport.setCloudStats(stats);
    }),
    onSampleRateChanged: withPayload("audio-sample-rate-changed", readSampleRateChanged, (event) => {
      transport.setOutputSampleRateHz(event.detected_sample_rate);
      if (event.detected_sample_rate > oversamplingDisabledRateHz) void applyOversamplingMode("1x");
      analysis.setStatus(
        sampleRateChangedText(event.previous_sample_rate, event.detected_sample_rate, event.reinitialized),
      );
    }),
    // The transport stays as it is: the back end starts playback again once
    // the device is back. It has closed a running take.
    onAudioOutputLost: withPayload("audio_output_lost", readAudioOutputLost, (event) => {
      const wasRecording = untrack(transport.recording);
      batch(() => {
        if (wasRecording) {
          transport.setRecording(false);
          transport.setRecordingBytes(0);
          transport.setRecordingMaxBytes(defaultRecordingMaxBytes);
        }
        analysis.setStatus(audioOutputLostText(event.error, wasRecording));
      });
    }),
    onAudioOutputRestored: withPayload("audio_output_restored", readAudioOutputRestored, (event) => {
      transport.setOutputSampleRateHz(event.sample_rate);
      analysis.setStatus(audioOutputRestoredText(event.sample_rate));
    }),
  };
}
