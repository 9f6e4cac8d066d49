/*
 * An engine start that failed in the back end. The start commands only queue
 * their work and answer at once, so the failure arrives later as the event
 * `audio_start_failed`: the transport goes back to stopped, a running
 * recording is stopped, and the failure stays known until the next start so
 * that Record can refuse with it.
 */
import { batch, untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import { readAudioStartFailed } from "../backend/events";
import type { AudioStartFailedPayload } from "../backend/types";
import { withPayload } from "../app/eventHandlers";
import type { AppSignals } from "../state/appSignals";
import { defaultRecordingMaxBytes } from "../state/constants";

export const audioStartFailedStatus = (error: string) => `Audio start failed: ${error}`;

export interface AudioStartFailureInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio" | "midi">;
  /** Moves the transport machine to "paused" without a stop of its own. */
  pauseTransport(): void;
}

export function makeAudioStartFailureHandler({ appSignals, backend, pauseTransport }: AudioStartFailureInput) {
  const { analysis, transport } = appSignals;

  const apply = (failure: AudioStartFailedPayload) =>
    untrack(() => {
      console.error(`[transport] audio start failed (${failure.context}):`, failure.error);
      const wasRecording = transport.recording();
      // One batch: the machine must not see playback stopped while it is still "playing",
      // which would start it again.
      batch(() => {
        transport.setAudioStartError(failure.error);
        pauseTransport();
        transport.setAudioRunning(false);
        if (wasRecording) {
          transport.setRecording(false);
          transport.setRecordingBytes(0);
          transport.setRecordingMaxBytes(defaultRecordingMaxBytes);
        }
        analysis.setStatus(audioStartFailedStatus(failure.error));
      });
      // As a stop does: the take is closed, and no note is left hanging on the MIDI output.
      if (wasRecording) backend.audio.stopRecording().catch((e) => console.error("stop_recording failed:", e));
      backend.midi.sendNotesReset().catch(() => undefined);
    });

  return { handleAudioStartFailed: withPayload("audio_start_failed", readAudioStartFailed, apply) };
}
