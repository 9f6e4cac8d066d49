/*
 * One frame of a Shift-drag of 500 selected points in four layers: the
 * pointer move, the coalesced group move (every point re-mapped through the
 * bounds, one store update, the point lists rebuilt) and the pin update it
 * triggers. The goal is well under a 16 ms frame.
 */
import { bench, describe } from "vitest";
import type { Point } from "../src/backend/types";
import { pointKey } from "../src/state/helpers";
import { makeMapEditRig, world } from "../tests/support/mapEditRig";

function dragRig(total: number) {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 1.6 - 0.8;
  const perSlot = total / 4;
  const slots = [0, 1, 2, 3].map(() => Array.from({ length: perSlot }, (): Point => [rnd(), rnd()]));
  const rig = makeMapEditRig(slots);
  rig.map.setSelectedPointKeys(slots.flatMap((pts, s) => pts.map((_, i) => pointKey(s, i))));
  rig.call("handleShiftKey", true);
  const start = world(slots[0][0]);
  rig.press(start, true);
  let step = 0;
  return () => {
    step = (step + 1) % 200;
    rig.move([start[0] + step - 100, start[1] + ((step * 7) % 40) - 20], true);
  };
}

describe("Shift-drag of map points", () => {
  const frame500 = dragRig(500);
  const options = { time: 2000, warmupIterations: 50 };
  bench("one frame, 500 points", frame500, options);
  const frame2000 = dragRig(2000);
  bench("one frame, 2000 points", frame2000, options);
});
