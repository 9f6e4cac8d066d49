/*
 * One animation-frame loop shared by every per-frame callback (the map's
 * composite, contour following, meters). It runs only while something is
 * subscribed; each callback gets the milliseconds since the ticker started.
 */
export type TickCallback = (timeMs: number) => void;

export interface FrameScheduler {
  request(callback: (frameTs: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

export interface Ticker {
  /** Adds a callback; answers its remover. */
  add(callback: TickCallback): () => void;
  /** Milliseconds since the ticker's start. */
  time(): number;
  readonly size: number;
}

export const browserFrames: FrameScheduler = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (h) => cancelAnimationFrame(h),
  now: () => performance.now(),
};

export function createTicker(frames: FrameScheduler = browserFrames): Ticker {
  const callbacks = new Set<TickCallback>();
  const startMs = frames.now();
  let handle = 0;

  const tick = () => {
    handle = 0;
    const t = frames.now() - startMs;
    // A copy: a callback may remove itself or another while the frame runs.
    for (const cb of [...callbacks]) {
      try {
        cb(t);
      } catch (error) {
        console.error("ticker callback failed:", error);
      }
    }
    if (callbacks.size > 0) handle = frames.request(tick);
  };

  return {
    add(callback) {
      callbacks.add(callback);
      if (!handle) handle = frames.request(tick);
      return () => {
        callbacks.delete(callback);
        if (callbacks.size === 0 && handle) {
          frames.cancel(handle);
          handle = 0;
        }
      };
    },
    time: () => frames.now() - startMs,
    get size() {
      return callbacks.size;
    },
  };
}

let shared: Ticker | null = null;

/** The page's ticker, created on first use. */
export function sharedTicker(): Ticker {
  shared ??= createTicker();
  return shared;
}
