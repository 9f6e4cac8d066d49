/*
 * Recording the engine's output: the record button's toggle, the proposed
 * file path and the recorder's events. Only the recorder's "started" event
 * turns `recording` on.
 */
import { batch, untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import { readRecordingEvent } from "../backend/events";
import type { RecordingEvent } from "../backend/types";
import type { SaveDialog } from "../shell/facilities";
import type { AppSignals } from "../state/appSignals";
import { defaultRecordingMaxBytes } from "../state/constants";
import { errorText } from "../transport/settingsSequence";
import { withPayload } from "../app/eventHandlers";
import { fileNameOf } from "../transport/pans";

export const wavFilters = [{ name: "WAV", extensions: ["wav"] }];

/** A file name without its extension; a leading dot is part of the name. */
export function stemOf(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

/** The file's folder with its separator, its stem, "_pca-segs-", the count and ".wav". */
export function deriveRecordingPath(filePath: string, segmentCount: number): string {
  const cut = filePath.length - fileNameOf(filePath).length;
  const count = Number.isFinite(segmentCount) ? segmentCount : 0;
  return `${filePath.slice(0, cut)}${stemOf(filePath.slice(cut))}_pca-segs-${count}.wav`;
}

export const recordingStatus = {
  startAudioFirst: "Start audio first.",
  analyzeFirst: "Analyze audio first.",
  stopped: "Recording stopped.",
  sizeLimit: "Recording stopped: max size (50MB) reached.",
  noEngine: "Recording failed: no active audio engine.",
  starting: (fileName: string) => `Starting recording to ${fileName}...`,
  recordFailed: (error: unknown) => `Record failed: ${errorText(error)}`,
  stopFailed: (error: unknown) => `Stop recording failed: ${errorText(error)}`,
} as const;

const startFailedPrefix = "start_failed:";
const writeFailedPrefix = "write_failed:";

/** The status a "stopped" event shows, or null when the status stays. */
export function stoppedStatus(reason: string): string | null {
  if (reason === "size_limit") return recordingStatus.sizeLimit;
  if (reason === "no_engine") return recordingStatus.noEngine;
  if (reason.startsWith(startFailedPrefix)) {
    const why = reason.slice(startFailedPrefix.length).trim();
    return `Recording failed: ${why || "unable to start recorder"}`;
  }
  // The recorder could not write every sample (a full disk): the file holds what was written.
  if (reason.startsWith(writeFailedPrefix)) {
    const why = reason.slice(writeFailedPrefix.length).trim();
    return `Recording failed: ${why || "unable to write the recording"}`;
  }
  return null;
}

export interface RecordingInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio">;
  save: SaveDialog;
}

export function makeRecordingHandlers({ appSignals, backend, save }: RecordingInput) {
  const { analysis, transport, sources } = appSignals;

  const resetCounters = () => {
    transport.setRecordingBytes(0);
    transport.setRecordingMaxBytes(defaultRecordingMaxBytes);
  };

  /**
   * The current file and its analysis. A finished analysis clears `audioPath`
   * and leaves its file current as the active slot's.
   */
  const currentSource = () => {
    const current = analysis.analysis();
    const slots = sources.sourceSlots();
    const active = sources.activeSourceSlot();
    const path = analysis.audioPath() ?? (active !== null ? slots[active]?.path : undefined) ?? null;
    return current && path ? { path, segments: current.segments?.length ?? NaN } : null;
  };

  /** Refuses a take while the engine's last start failed, with that failure's text. */
  const refusedForEngine = (): boolean => {
    const failure = untrack(transport.audioStartError);
    if (failure === null) return false;
    analysis.setStatus(recordingStatus.recordFailed(failure));
    return true;
  };

  const startRecording = async (path: string, segments: number) => {
    const chosen = await save({ defaultPath: deriveRecordingPath(path, segments), filters: wavFilters });
    if (!chosen) return;
    // The engine may have failed to start while the dialog was open.
    if (refusedForEngine()) return;
    resetCounters();
    // Shown before the answer: a recorder that cannot start says so in an
    // event that may arrive first.
    analysis.setStatus(recordingStatus.starting(fileNameOf(chosen)));
    try {
      await backend.audio.startRecording(chosen);
    } catch (error) {
      console.error("start_recording failed:", error);
      transport.setRecording(false);
      analysis.setStatus(recordingStatus.recordFailed(error));
    }
  };

  const stopRecording = async () => {
    try {
      await backend.audio.stopRecording();
      batch(() => {
        transport.setRecording(false);
        resetCounters();
        analysis.setStatus(recordingStatus.stopped);
      });
    } catch (error) {
      console.error("stop_recording failed:", error);
      analysis.setStatus(recordingStatus.stopFailed(error));
    }
  };

  const toggleRecording = (): Promise<void> =>
    untrack(async () => {
      if (!transport.recording() && refusedForEngine()) return;
      if (!transport.audioRunning()) {
        analysis.setStatus(recordingStatus.startAudioFirst);
        return;
      }
      if (transport.recording()) return stopRecording();
      const source = currentSource();
      if (!source) {
        analysis.setStatus(recordingStatus.analyzeFirst);
        return;
      }
      return startRecording(source.path, source.segments);
    });

  const applyRecordingEvent = (event: RecordingEvent) =>
    batch(() => {
      switch (event.event) {
        case "started":
          transport.setRecording(true);
          transport.setRecordingBytes(0);
          transport.setRecordingMaxBytes(event.max_bytes ?? defaultRecordingMaxBytes);
          return;
        case "progress":
          // The writer's last report can arrive after the stop's answer or
          // its stopped event: a take at rest shows 0%.
          if (!transport.recording()) return;
          transport.setRecordingBytes(event.bytes ?? 0);
          transport.setRecordingMaxBytes(event.max_bytes ?? defaultRecordingMaxBytes);
          return;
        case "stopped": {
          transport.setRecording(false);
          resetCounters();
          // A reason of the back end's own brings its text.
          const status = stoppedStatus(event.reason) ?? event.status ?? null;
          if (status !== null) analysis.setStatus(status);
        }
      }
    });

  const handleRecordingEvent = withPayload("recording_event", readRecordingEvent, applyRecordingEvent);

  return { toggleRecording, handleRecordingEvent, deriveRecordingPath };
}
