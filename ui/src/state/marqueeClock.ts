/**
 * Millisecond counter driven by animation frames, updating at most 15 times
 * a second: a frame less than 66 ms after the last update is skipped and any
 * overshoot is carried into the next interval.
 */
import { createSignal, type Accessor } from "solid-js";

export interface FrameScheduler {
  request(callback: (ts: number) => void): number;
  cancel(handle: number): void;
}

const intervalMs = 66;

export function createMarqueeClock(frames: FrameScheduler) {
  const [value, setValue] = createSignal(0);
  let handle = 0;
  let running = false;
  let firstTs: number | null = null;
  let lastUpdate = 0;

  const tick = (ts: number) => {
    if (!running) return;
    if (firstTs === null) {
      firstTs = ts;
      lastUpdate = ts;
      setValue(0);
    } else {
      const elapsed = ts - lastUpdate;
      if (elapsed >= intervalMs) {
        lastUpdate = ts - (elapsed % intervalMs);
        setValue(ts - firstTs);
      }
    }
    handle = frames.request(tick);
  };

  return {
    msCounterRead: value as Accessor<number>,
    msCounterStart() {
      if (running) return;
      running = true;
      handle = frames.request(tick);
    },
    msCounterStop() {
      running = false;
      if (handle) frames.cancel(handle);
      handle = 0;
    },
  };
}
