/*
 * Runs started so far, per runtime record: a preparation that began before a
 * run must not end that run's busy state. Stops and new sessions raise
 * `runToken` too, so the token alone cannot tell a run from a stop.
 */
import type { Runtime } from "../state/runtime";

const starts = new WeakMap<Runtime, number>();

export const runStarts = (runtime: Runtime) => starts.get(runtime) ?? 0;
export const countRunStart = (runtime: Runtime) => starts.set(runtime, runStarts(runtime) + 1);
