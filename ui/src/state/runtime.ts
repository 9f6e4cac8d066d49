/** Plain mutable bookkeeping of the root component; writing it notifies nobody. */
import type { Point } from "../backend/types";

export type TimerId = ReturnType<typeof setTimeout> | null;

export function createRuntime() {
  return {
    hover: { lastPlayTs: 0 },
    oneShot: { holdUntilTs: 0 },
    raf: { pinMove: 0, pointMove: 0, loopLevels: 0 },
    loop: {
      pendingLevels: null as number[] | null,
      smoothedPin: null as Point | null,
      smoothedPinTs: 0,
    },
    drag: {
      pinMoved: false,
      pointMoved: false,
      pointGroup: null as unknown,
      pointAnchorWorld: null as Point | null,
      marqueeBase: null as unknown,
      marqueeStart: null as Point | null,
    },
    timers: { pointBackendSync: null as TimerId, canvasHint: null as TimerId },
    keyboard: { lastHandledTs: -1 },
    contour: {
      ringId: null as unknown,
      arcLength: 0,
      lastFrameTs: 0,
      dtAccumulator: 0,
      holdUntilTs: 0,
      direction: 1,
      snapshotVersion: -1,
      cached: { paths: [] as unknown[], version: -1, width: -1, height: -1, minZoom: -1 },
      rescueKey: null as string | null,
      rescueTween: null as unknown,
    },
    analysis: { estimateTimer: null as TimerId, estimateToken: 0, runToken: 0 },
    drop: { overlayClearTimer: null as TimerId },
    midiOut: {
      enabled: false,
      activeSegmentIdx: null as number | null,
      activeNote: null as number | null,
      activeChannel: null as number | null,
      lastXySendTs: 0,
      lastXySentNorm: null as Point | null,
      lastPinNorm: null as Point | null,
      lastPinMoveTs: 0,
    },
  };
}

export type Runtime = ReturnType<typeof createRuntime>;
