/*
 * Frame pacing of the strip's overlay: draws at 60, 30 or 20 frames a second
 * by the smoothed cost of a draw and the size of the backing store.
 */
export interface FramePacer {
  /** Whether a draw is due at this time (ms). */
  due(nowMs: number): boolean;
  /** Records a draw that started at nowMs and cost costMs over this many backing pixels. */
  record(nowMs: number, costMs: number, pixels: number): void;
  readonly fps: number;
  readonly smoothedCostMs: number | null;
}

const costSmoothing = 0.15;

/** The frame rate for a smoothed draw cost (ms) and a backing pixel count. */
export function paceFor(costMs: number, pixels: number): 20 | 30 | 60 {
  if (costMs > 8 || pixels > 3_000_000) return 20;
  if (costMs > 4 || pixels > 1_800_000) return 30;
  return 60;
}

export function createFramePacer(): FramePacer {
  let lastDrawMs = -Infinity;
  let smoothed: number | null = null;
  let fps = 60;
  return {
    due: (nowMs) => nowMs - lastDrawMs >= 1000 / fps,
    record(nowMs, costMs, pixels) {
      lastDrawMs = nowMs;
      smoothed = smoothed === null ? costMs : (1 - costSmoothing) * smoothed + costSmoothing * costMs;
      fps = paceFor(smoothed, pixels);
    },
    get fps() {
      return fps;
    },
    get smoothedCostMs() {
      return smoothed;
    },
  };
}
