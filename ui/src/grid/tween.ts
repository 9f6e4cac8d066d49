/*
 * The one point animation: per slot from its current points to a target with
 * a cubic ease-in-out. Starting a new one stops the running one where it is.
 */
import type { Point } from "../backend/types";
import { blend, easeInOutCubic } from "./layoutMath";

export interface FrameClock {
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

export type SlotPoints = ReadonlyMap<number, readonly Point[]>;

export function createPointTween(clock: FrameClock, apply: (points: Map<number, Point[]>) => void) {
  let tweenNumber = 0;
  let handle = 0;

  const stop = () => {
    tweenNumber++;
    if (handle) clock.cancelFrame(handle);
    handle = 0;
  };

  /** Animates every slot of `targets` whose start has the same length. */
  const run = (starts: SlotPoints, targets: SlotPoints, durationMs: number) => {
    stop();
    const id = tweenNumber;
    const pairs: [number, readonly Point[], readonly Point[]][] = [];
    for (const [slot, target] of targets) {
      const start = starts.get(slot);
      if (start && start.length === target.length) pairs.push([slot, start, target]);
    }
    if (pairs.length === 0) return;
    const t0 = clock.now();
    const step = () => {
      handle = 0;
      if (id !== tweenNumber) return;
      const p = durationMs > 0 ? Math.min(1, (clock.now() - t0) / durationMs) : 1;
      const k = easeInOutCubic(p);
      // The last step lands on the targets exactly, not on start + (target − start).
      apply(
        new Map(pairs.map(([slot, start, target]) => [slot, p < 1 ? blend(start, target, k) : blend(target, [], 0)])),
      );
      if (p < 1) handle = clock.requestFrame(step);
    };
    handle = clock.requestFrame(step);
  };

  return { run, stop, running: () => handle !== 0 };
}
