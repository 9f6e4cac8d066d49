/*
 * The contour sequencer: moves the pin by itself along the nearest closed
 * contour of the landscape, at a speed set by its tempo, turning back at the
 * allowed area's edge. Stepped once per frame from the map's composite; it
 * only ever moves the pin through updatePin and never talks to the back end.
 */
import { createEffect, on, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Features } from "../app/features";
import type { Point } from "../backend/types";
import { mapScreenPoint } from "../map/geometry";
import { hasSomethingToPlay } from "../map/pointer";
import { contourFollowBeatsPerLoop, mapPadding } from "../state/constants";
import {
  buildFollowPaths,
  findClosestRing,
  findClosestRingInScreenSpace,
  followStepDistance,
  isInsideFollowBounds,
  nearestOnPath,
  samplePathAt,
  wrapArc,
  type FollowPath,
  type RingInput,
} from "./followPaths";

export interface RingSnapshot {
  version: number;
  rings: readonly RingInput[];
}

export interface ContourFollowDeps {
  getContourRingSnapshot: () => RingSnapshot;
  /** The snapshot's version alone, so a frame with cached paths copies no rings. */
  getContourRingVersion?: () => number;
  /** Random numbers in [0, 1) for the starting direction. */
  random: () => number;
  startAudio: Features["startAudio"];
}

/** One step at most this often, and a stalled frame counts at most this long. */
const stepIntervalSec = 1 / 60;
const maxFrameSec = 0.06;
/** A postcard recall keeps the sequencer still for this long. */
export const recallHoldMs = 17;
const pinOptions = { disableLoopSmoothing: true } as const;

export function makeContourFollowHandlers(c: CommonInput, deps: ContourFollowDeps) {
  const { appSignals, runtime, viewportController: vc } = c;
  const { map, analysis, transport } = appSignals;
  const state = runtime.contour;
  const bpm = () => c.helpers.quantizedContourFollowBpm();

  const canvasSize = () => {
    const v = vc.viewport();
    return [v.width, v.height] as const;
  };
  const canvasReady = () => {
    const [W, H] = canvasSize();
    return c.getCanvasRef() !== undefined && W > 1 && H > 1;
  };

  const getContourRingPaths = (W: number, H: number): { version: number; paths: FollowPath[] } => {
    const minZoom = vc.viewport().minZoom;
    const cached = state.cached as {
      paths: FollowPath[];
      version: number;
      width: number;
      height: number;
      minZoom: number;
    };
    const w = Math.round(W);
    const h = Math.round(H);
    const hit = (version: number) =>
      cached.version === version &&
      cached.width === w &&
      cached.height === h &&
      Math.abs(cached.minZoom - minZoom) <= 1e-6;
    if (deps.getContourRingVersion && hit(deps.getContourRingVersion()))
      return { version: cached.version, paths: cached.paths };
    const snapshot = deps.getContourRingSnapshot();
    if (hit(snapshot.version)) return { version: cached.version, paths: cached.paths };
    const started = performance.now();
    const paths = buildFollowPaths(snapshot.rings, W, H, minZoom);
    performance.measure?.("contour follow paths", { start: started });
    state.cached = { paths, version: snapshot.version, width: w, height: h, minZoom };
    return { version: snapshot.version, paths };
  };

  const clearTiming = () => {
    state.lastFrameTs = 0;
    state.dtAccumulator = 0;
  };

  const syncContourFollowTrack = (W: number, H: number, p: Point): FollowPath | null => {
    const { version, paths } = getContourRingPaths(W, H);
    if (version !== state.snapshotVersion) state.ringId = null;
    state.snapshotVersion = version;
    if (paths.length === 0) return null;
    if (state.ringId !== null) {
      const path = paths.find((q) => q.id === state.ringId);
      if (path) {
        state.arcLength = nearestOnPath(path, p).arcLength;
        return path;
      }
    }
    const hit = findClosestRing(paths, p);
    if (!hit) return null;
    state.ringId = hit.path.id;
    state.arcLength = hit.arcLength;
    return hit.path;
  };

  const syncContourFollowNow = () =>
    untrack(() => {
      const pin = map.pinPosition();
      if (!map.contourFollow() || !pin || !canvasReady()) return;
      const [W, H] = canvasSize();
      syncContourFollowTrack(W, H, pin);
    });

  const analysisRect = (W: number, H: number) => {
    const b = c.mapBounds();
    if (!b) return null;
    const [ax, ay] = mapScreenPoint([b.minX, b.minY], b, W, H);
    const [bx, by] = mapScreenPoint([b.maxX, b.maxY], b, W, H);
    return { x0: Math.min(ax, bx), y0: Math.min(ay, by), x1: Math.max(ax, bx), y1: Math.max(ay, by) };
  };

  /**
   * One frame of following. Answers whether the pin follows a ring, so the
   * next frame steps again; false while there is nothing to follow (off, the
   * pin dragged or missing, no canvas or no ring), which a change ends.
   */
  const stepContourFollow = (now: number): boolean =>
    untrack(() => {
      const pin = map.pinPosition();
      if (!map.contourFollow() || map.pinDragging() || !pin || !canvasReady()) return false;
      const [W, H] = canvasSize();
      const path = syncContourFollowTrack(W, H, pin);
      if (!path) return false;
      if (now < state.holdUntilTs) {
        state.lastFrameTs = now;
        state.dtAccumulator = 0;
        return true;
      }
      if (state.lastFrameTs <= 0) {
        state.lastFrameTs = now;
        return true;
      }
      const dt = Math.min(maxFrameSec, Math.max(0, (now - state.lastFrameTs) / 1000));
      state.lastFrameTs = now;
      state.dtAccumulator += dt;
      if (state.dtAccumulator < stepIntervalSec) return true;
      const D = state.dtAccumulator;
      state.dtAccumulator = 0;
      const K = followStepDistance(map.contourFollowRateMode(), path.totalLength, bpm(), contourFollowBeatsPerLoop, D);
      const bounds = {
        mode: map.contourFollowBoundsMode(),
        width: W,
        height: H,
        analysisRect: map.contourFollowBoundsMode() === "analysis" ? analysisRect(W, H) : null,
        worldToScreen: vc.worldToScreen,
      };
      const tryMove = () => {
        const s = wrapArc(state.arcLength + state.direction * K, path.totalLength);
        const q = samplePathAt(path, s);
        if (!isInsideFollowBounds(q, bounds)) return null;
        state.arcLength = s;
        return q;
      };
      let q = tryMove();
      if (!q) {
        state.direction = -state.direction;
        q = tryMove() ?? samplePathAt(path, state.arcLength);
      }
      c.updatePin(q, W, H, pinOptions);
      return true;
    });

  const resetContourFollowTrack = () => {
    state.ringId = null;
    state.arcLength = 0;
    clearTiming();
    state.cached = { paths: [], version: -1, width: -1, height: -1, minZoom: -1 };
  };

  const cancelRescue = () => {
    const remove = state.rescueTween as (() => void) | null;
    state.rescueTween = null;
    remove?.();
  };

  const resetContourFollowPaths = () => {
    resetContourFollowTrack();
    state.snapshotVersion = -1;
    state.rescueKey = null;
    c.renderStatic();
  };

  /** After a click snapped the pin: a ring within reach of the pin first, else the nearest. */
  const followRingAtClick = (p: Point) =>
    untrack(() => {
      if (!canvasReady()) return;
      const [W, H] = canvasSize();
      const { version, paths } = getContourRingPaths(W, H);
      state.snapshotVersion = version;
      const hit = findClosestRingInScreenSpace(paths, p) ?? findClosestRing(paths, p);
      if (hit) {
        state.ringId = hit.path.id;
        state.arcLength = hit.arcLength;
      }
      clearTiming();
    });

  const handleContourFollowToggle = (on: boolean) =>
    untrack(() => {
      map.setContourFollow(on);
      state.dtAccumulator = 0;
      // The same test as a click on the map: the current file is cleared once analysed, so slots count too.
      if (on && !transport.audioRunning() && hasSomethingToPlay(c)) {
        Promise.resolve()
          .then(() => deps.startAudio())
          .catch((error) => console.error("startAudio failed:", error));
      }
      const pin = map.pinPosition();
      if (on && pin && canvasReady()) {
        const [W, H] = canvasSize();
        if (syncContourFollowTrack(W, H, pin)) state.direction = deps.random() < 0.5 ? -1 : 1;
      }
    });

  const holdContourFollowForFrame = () => {
    state.holdUntilTs = c.ticker.time() + recallHoldMs;
    clearTiming();
  };

  /** Puts the pin back onto the nearest ring after the view lost it. */
  const rescue = () =>
    untrack(() => {
      state.rescueTween = null;
      const pin = map.pinPosition();
      if (!map.contourFollow() || !pin || !canvasReady()) return;
      const [W, H] = canvasSize();
      const { paths } = getContourRingPaths(W, H);
      const hit = findClosestRing(paths, pin);
      if (!hit) return;
      state.ringId = hit.path.id;
      state.arcLength = hit.arcLength;
      clearTiming();
      c.updatePin(samplePathAt(hit.path, hit.arcLength), W, H, pinOptions);
    });

  const scheduleRescue = () => {
    if (state.rescueTween) return;
    let remove: (() => void) | null = null;
    let done = false;
    remove = c.ticker.add(() => {
      if (done) return;
      done = true;
      remove?.();
      rescue();
    });
    state.rescueTween = () => {
      done = true;
      remove?.();
    };
  };

  // On: timing and ring start afresh. Off: the track, the snapshot and any rescue are dropped.
  createEffect(
    on(
      map.contourFollow,
      (following) => {
        if (following) {
          clearTiming();
          state.ringId = null;
          state.rescueKey = null;
          return;
        }
        cancelRescue();
        resetContourFollowTrack();
        state.snapshotVersion = -1;
        state.rescueKey = null;
      },
      { defer: true },
    ),
  );

  // A new analysis or anchor while following: the next frame picks a ring afresh.
  createEffect(
    on(
      [analysis.analysisKey, map.mapAnchorKey],
      () => {
        if (!untrack(map.contourFollow)) return;
        state.ringId = null;
        state.snapshotVersion = -1;
        clearTiming();
        state.rescueKey = null;
        cancelRescue();
      },
      { defer: true },
    ),
  );

  // The view moved the pin off screen while following: back onto the nearest ring.
  createEffect(
    on(
      c.viewport,
      (v) =>
        untrack(() => {
          const pin = map.pinPosition();
          if (!map.contourFollow() || map.pinDragging() || !pin || !canvasReady()) return;
          const key = `${Math.round(1000 * v.offsetX)}:${Math.round(1000 * v.offsetY)}:${Math.round(1000 * v.zoom)}`;
          if (key === state.rescueKey) return;
          const [sx, sy] = vc.worldToScreen(pin[0], pin[1]);
          if (sx >= mapPadding && sx <= v.width - mapPadding && sy >= mapPadding && sy <= v.height - mapPadding) return;
          state.rescueKey = key;
          scheduleRescue();
        }),
      { defer: true },
    ),
  );

  return {
    getContourRingPaths,
    findClosestRing,
    findClosestRingInScreenSpace,
    samplePathAt,
    syncContourFollowTrack,
    syncContourFollowNow,
    stepContourFollow,
    resetContourFollowTrack,
    resetContourFollowPaths,
    followRingAtClick,
    handleContourFollowToggle,
    holdContourFollowForFrame,
  };
}
