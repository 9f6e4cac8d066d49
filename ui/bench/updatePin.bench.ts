/*
 * The pin update over a large corpus, in "oneLoop" without overlap (the
 * sparsifying path) and in "cloud"; and the top-N pick against the full
 * stable sort it replaces.
 */
import { createRoot } from "solid-js";
import { bench, describe } from "vitest";
import type { Point } from "../src/backend/types";
import { computeMapBounds, findClosestPoint } from "../src/map/geometry";
import { topLevelIndexes } from "../src/pin/levels";
import { buildAllMapPointRefs } from "../src/state/mapPointRefs";
import { makePinHandlers } from "../src/pin/updatePin";
import { dialToRate } from "../src/state/helpers";
import { makeHarness, makeSlot } from "../tests/support/harness";

function corpus(n: number, mode: "oneLoop" | "cloud") {
  const h = makeHarness();
  let seed = 1;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 2 - 1;
  const perSlot = n / 4;
  h.appSignals.sources.setSourceSlots(
    [0, 1, 2, 3].map((s) => makeSlot(`s${s}.wav`, Array.from({ length: perSlot }, (): Point => [rnd(), rnd()]))),
  );
  const t = h.appSignals.transport;
  t.setPlayMode(mode);
  t.setLooping(true);
  t.setAudioRunning(true);
  t.setLoopOverlap(false);
  t.setCloudIris(0.4);
  // Plain lists: the bench may run on a build of the reactive library without memos.
  const refs = buildAllMapPointRefs(h.appSignals.sources.sourceSlots(), null, null);
  const points = refs.map((r) => r.point);
  const bounds = computeMapBounds(points);
  const pin = createRoot(() =>
    makePinHandlers({
      appSignals: h.appSignals,
      runtime: h.runtime,
      backend: h.backend,
      allMapPointRefs: () => refs,
      mapPointRefs: () => refs,
      allMapPoints: () => points,
      mapBounds: () => bounds,
      // As the map view searches: over the visible points it keeps.
      findClosestMapPoint: (x, y, w, h, r) => findClosestPoint(points, bounds, x, y, w, h, r),
      dialToRate,
      now: () => performance.now(),
      requestFrame: () => 1,
      cancelFrame: () => {},
    }),
  );
  let step = 0;
  return () => {
    step = (step + 1) % 500;
    pin.updatePin([100 + step, 300 + step / 2], 1152, 722);
    if (h.runtime.loop.pendingLevels?.length !== n) throw new Error("no level vector");
    h.runtime.loop.pendingLevels = null;
  };
}

for (const n of [2000, 20000]) {
  describe(`updatePin, ${n} points`, () => {
    bench(`oneLoop without overlap`, corpus(n, "oneLoop"));
    bench(`cloud`, corpus(n, "cloud"));
  });
}

describe("top 96 of 20000 levels", () => {
  const levels = Array.from({ length: 20000 }, (_, i) => Math.exp(-((i * 7919) % 20000) / 3000));
  bench("bounded heap pick", () => {
    topLevelIndexes(levels, 96);
  });
  bench("full stable sort", () => {
    levels
      .map((v, i) => [Math.max(0, v), i] as const)
      .sort((a, b) => b[0] - a[0])
      .slice(0, 96);
  });
});
