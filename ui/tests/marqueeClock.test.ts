import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createMarqueeClock } from "../src/state/marqueeClock";

describe("marquee clock", () => {
  it("updates at most every 66 ms and carries the overshoot", () => {
    const queue: ((ts: number) => void)[] = [];
    const clock = createRoot(() => createMarqueeClock({ request: (cb) => queue.push(cb), cancel: () => {} }));
    const frame = (ts: number) => queue.shift()!(ts);
    clock.msCounterStart();
    const seen: number[] = [];
    for (const ts of [1000, 1016, 1050, 1070, 1100, 1140, 1150, 1210]) {
      frame(ts);
      seen.push(clock.msCounterRead());
    }
    // 1070: 70 ms since 1000 → update, overshoot 4 ms carried (next due at 1132);
    // 1140 ≥ 1132 → update; 1150 skipped; 1210 ≥ 1198 → update.
    expect(seen).toEqual([0, 0, 0, 70, 70, 140, 140, 210]);
    clock.msCounterStop();
    expect(queue).toHaveLength(1);
    frame(2000); // a frame after stop changes nothing and schedules nothing
    expect(clock.msCounterRead()).toBe(210);
    expect(queue).toHaveLength(0);
  });
});
