/** The status label of the canvas header: progress while busy, else the status text. */

/** "<1s", "~4.5s", "~42s", "~1m 15s". */
export function formatRemaining(seconds: number): string {
  if (seconds < 1) return "<1s";
  if (seconds < 10) return `~${seconds.toFixed(1)}s`;
  if (seconds < 60) return `~${Math.round(seconds)}s`;
  // Round once, so 119.6 s reads ~2m 0s rather than ~1m 60s.
  const total = Math.round(seconds);
  return `~${Math.floor(total / 60)}m ${total % 60}s`;
}

export interface StatusLabelInput {
  busy: boolean;
  progress: number;
  status: string;
  analysisStartedAtMs: number | null;
  analysisEtaSec: number | null;
  nowMs: number;
}

/** The label text, or null for no label. */
export function computeStatusLabel(input: StatusLabelInput): string | null {
  const { busy, progress, status, analysisStartedAtMs, analysisEtaSec, nowMs } = input;
  if (busy) {
    if (progress > 0 && progress < 100) return `Analysing... ${Math.round(progress)}%`;
    if (analysisStartedAtMs !== null && analysisEtaSec !== null && Number.isFinite(analysisEtaSec)) {
      const remaining = Math.max(0, analysisEtaSec - (nowMs - analysisStartedAtMs) / 1000);
      return remaining > 3 ? `Remaining ${formatRemaining(remaining)}` : "Finishing...";
    }
    return "Working...";
  }
  return status === "" ? null : status;
}

export const nudgeClasses = ["analysis-estimate--nudge-a", "analysis-estimate--nudge-b"] as const;
export const statusRefreshMs = 250;

/** Error texts recognised instead of shown. */
export const closedChannelText = "closed channel";
export const analysisCancelledText = "analysis_cancelled";
export const noMidiLearnBindingText = "No MIDI Learn binding";

export const errorMessage = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

/** "<action> failed: <error>". */
export const failureText = (action: string, error: unknown): string => `${action} failed: ${errorMessage(error)}`;

export const isClosedChannelError = (error: unknown): boolean => errorMessage(error).includes(closedChannelText);
