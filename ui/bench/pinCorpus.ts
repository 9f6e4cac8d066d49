/*
 * A pin update over a random corpus of four layers, for the benchmarks: the
 * map view's own point lists and search, a playing loop, and a drag that
 * moves the pin once per frame.
 */
import { createRoot } from "solid-js";
import type { Point } from "../src/backend/types";
import { computeMapBounds, findClosestPoint } from "../src/map/geometry";
import { makePinHandlers } from "../src/pin/updatePin";
import { dialToRate } from "../src/state/helpers";
import { buildAllMapPointRefs } from "../src/state/mapPointRefs";
import type { PlayMode } from "../src/state/types";
import { makeHarness, makeSlot } from "../tests/support/harness";

export interface CorpusOptions {
  mode: PlayMode;
  loopOverlap?: boolean;
  muteLayer?: number;
}

export function pinCorpus(n: number, o: CorpusOptions) {
  const h = makeHarness();
  let seed = 1;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 2 - 1;
  const perSlot = n / 4;
  h.appSignals.sources.setSourceSlots(
    [0, 1, 2, 3].map((s) =>
      makeSlot(
        `s${s}.wav`,
        Array.from({ length: perSlot }, (): Point => [rnd(), rnd()]),
      ),
    ),
  );
  if (o.muteLayer !== undefined) h.appSignals.sources.setMutedSlots([0, 1, 2, 3].map((s) => s === o.muteLayer));
  const t = h.appSignals.transport;
  t.setPlayMode(o.mode);
  t.setLooping(true);
  t.setAudioRunning(true);
  t.setLoopOverlap(o.loopOverlap ?? false);
  t.setCloudIris(0.4);
  // Plain lists: the bench may run on a build of the reactive library without memos.
  const refs = buildAllMapPointRefs(h.appSignals.sources.sourceSlots(), null, null);
  const muted = h.appSignals.sources.mutedSlots();
  const visible = refs.filter((r) => !muted[r.slot]);
  const points = refs.map((r) => r.point);
  const visiblePoints = visible.map((r) => r.point);
  const bounds = computeMapBounds(visiblePoints);
  let frame: (() => void) | null = null;
  const pin = createRoot(() =>
    makePinHandlers({
      appSignals: h.appSignals,
      runtime: h.runtime,
      backend: h.backend,
      allMapPointRefs: () => refs,
      mapPointRefs: () => visible,
      allMapPoints: () => points,
      mapBounds: () => bounds,
      // As the map view searches: over the visible points it keeps.
      findClosestMapPoint: (x, y, w, h, r) => findClosestPoint(visiblePoints, bounds, x, y, w, h, r),
      dialToRate,
      now: () => performance.now(),
      requestFrame: (cb) => ((frame = cb), 1),
      cancelFrame: () => (frame = null),
    }),
  );
  let step = 0;
  /** One pin move along a drag path. */
  const move = () => {
    step = (step + 1) % 500;
    pin.updatePin([100 + step, 300 + step / 2], 1152, 722);
  };
  return {
    /** One pin move; the vector it queues is dropped. */
    update: () => {
      move();
      if (h.runtime.loop.pendingLevels?.length !== n) throw new Error("no level vector");
      h.runtime.loop.pendingLevels = null;
    },
    /** Bytes of `set_loop_levels` arguments per second while the pin moves once per 60 Hz frame. */
    streamBytesPerSecond: (frames = 120) => {
      h.clear();
      for (let i = 0; i < frames; i++) {
        move();
        const due = frame;
        frame = null;
        due?.();
      }
      const vectors = h.sent.filter(([c]) => c === "set_loop_levels");
      const bytes = vectors.reduce((sum, [, args]) => sum + JSON.stringify(args).length, 0);
      return { vectorsPerFrame: vectors.length / frames, bytesPerSecond: (bytes / frames) * 60 };
    },
  };
}
