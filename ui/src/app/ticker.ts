/*
 * One animation-frame loop shared by every per-frame callback (the map's
 * composite, contour following, the waveform strip's overlay). Each callback
 * gets the milliseconds since the ticker started and answers whether it
 * needs the next frame: only `false` says no. The loop asks for a frame
 * while a callback needs one, and rests (no frame requested at all) once
 * every callback has said no; `wake` runs them all again on the next frame,
 * for a change that something has to draw. A page that asks for frames
 * costs the web view a rendering update per display frame even when nothing
 * is painted.
 */
/** Answers `false` when it needs no further frame; anything else keeps the frames coming. */
export type TickCallback = (timeMs: number) => unknown;

export interface FrameScheduler {
  request(callback: (frameTs: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

export interface Ticker {
  /** Adds a callback, run on the next frame; answers its remover. */
  add(callback: TickCallback): () => void;
  /** Runs every callback on the next frame (one frame is requested if none is). */
  wake(): void;
  /** Milliseconds since the ticker's start. */
  time(): number;
  readonly size: number;
  /** A frame is requested. */
  readonly running: boolean;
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

  const request = () => {
    if (!handle && callbacks.size > 0) handle = frames.request(tick);
  };

  function tick() {
    handle = 0;
    const t = frames.now() - startMs;
    let more = false;
    // A copy: a callback may remove itself or another while the frame runs.
    for (const cb of [...callbacks]) {
      try {
        if (cb(t) !== false) more = true;
      } catch (error) {
        // A failing callback keeps its frames, as one that answered nothing.
        more = true;
        console.error("ticker callback failed:", error);
      }
    }
    if (more) request();
  }

  return {
    add(callback) {
      callbacks.add(callback);
      request();
      return () => {
        callbacks.delete(callback);
        if (callbacks.size === 0 && handle) {
          frames.cancel(handle);
          handle = 0;
        }
      };
    },
    wake: request,
    time: () => frames.now() - startMs,
    get size() {
      return callbacks.size;
    },
    get running() {
      return handle !== 0;
    },
  };
}

let shared: Ticker | null = null;

/** The page's ticker, created on first use. */
export function sharedTicker(): Ticker {
  shared ??= createTicker();
  return shared;
}
