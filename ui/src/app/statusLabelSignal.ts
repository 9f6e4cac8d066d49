/*
 * The status label as a signal, re-evaluated on a 250 ms grid from its
 * creation: at the next grid point after one of its inputs changed, and on
 * every grid point while busy, when the remaining time counts down. With
 * nothing busy and nothing changed no timer is pending: a label that cannot
 * change costs the page no wake-ups.
 */
import { batch, createEffect, createSignal, on, onCleanup, untrack, type Accessor } from "solid-js";
import { computeStatusLabel, nudgeClasses, statusRefreshMs } from "./statusLabel";

export interface StatusLabelSources {
  busy: Accessor<boolean>;
  progress: Accessor<number>;
  status: Accessor<string>;
  analysisStartedAtMs: Accessor<number | null>;
  analysisEtaSec: Accessor<number | null>;
  /** Wall-clock milliseconds, the clock of `analysisStartedAtMs`. */
  nowMs?: () => number;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export function createStatusLabel(sources: StatusLabelSources) {
  const nowMs = sources.nowMs ?? (() => Date.now());
  const setTimer = sources.setTimer ?? ((cb, ms) => setTimeout(cb, ms));
  const clearTimer = sources.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const read = () =>
    untrack(() =>
      computeStatusLabel({
        busy: sources.busy(),
        progress: sources.progress(),
        status: sources.status(),
        analysisStartedAtMs: sources.analysisStartedAtMs(),
        analysisEtaSec: sources.analysisEtaSec(),
        nowMs: nowMs(),
      }),
    );
  const [label, setLabel] = createSignal<string | null>(read());
  const [nudge, setNudge] = createSignal(0);
  const origin = nowMs();
  let timer: unknown = null;

  const schedule = () => {
    if (timer !== null) return;
    const elapsed = nowMs() - origin;
    const due = (Math.floor(elapsed / statusRefreshMs) + 1) * statusRefreshMs;
    timer = setTimer(evaluate, due - elapsed);
  };

  function evaluate() {
    timer = null;
    const next = read();
    if (next !== untrack(label))
      batch(() => {
        setLabel(next);
        setNudge((n) => 1 - n);
      });
    if (untrack(sources.busy)) schedule();
  }

  createEffect(
    on([sources.busy, sources.progress, sources.status, sources.analysisStartedAtMs, sources.analysisEtaSec], schedule),
  );
  onCleanup(() => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  });

  return {
    /** The label text, or null for none. */
    label: label as Accessor<string | null>,
    /** The nudge class, swapped at each change of the label. */
    nudgeClass: () => nudgeClasses[nudge()],
  };
}
