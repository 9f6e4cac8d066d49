import { batch, createEffect, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { computeStatusLabel, failureText, formatRemaining, isClosedChannelError } from "../src/app/statusLabel";
import { createStatusLabel } from "../src/app/statusLabelSignal";
import { createAppSignals } from "../src/state/appSignals";

const base = { busy: false, progress: 0, status: "", analysisStartedAtMs: null, analysisEtaSec: null, nowMs: 100_000 };

describe("formatRemaining", () => {
  it.each([
    [0, "<1s"],
    [0.99, "<1s"],
    [1, "~1.0s"],
    [4.5, "~4.5s"],
    [9.94, "~9.9s"],
    [10, "~10s"],
    [42.4, "~42s"],
    [59.4, "~59s"],
    [60, "~1m 0s"],
    [75, "~1m 15s"],
    [119.6, "~2m 0s"],
    [3600, "~60m 0s"],
  ])("%f s → %s", (seconds, text) => expect(formatRemaining(seconds)).toBe(text));
});

describe("computeStatusLabel", () => {
  it.each([
    ["not busy, empty status: no label", {}, null],
    ["not busy shows the status", { status: "Loaded kick.wav." }, "Loaded kick.wav."],
    ["not busy ignores progress", { status: "Done.", progress: 50 }, "Done."],
    ["busy with progress", { busy: true, progress: 42, status: "x" }, "Analysing... 42%"],
    ["busy at 100% is not progress", { busy: true, progress: 100 }, "Working..."],
    ["busy at 0% without ETA", { busy: true, progress: 0 }, "Working..."],
    ["ETA of 75 s just started", { busy: true, analysisStartedAtMs: 100_000, analysisEtaSec: 75 }, "Remaining ~1m 15s"],
    ["ETA of 10 s started 8 s ago", { busy: true, analysisStartedAtMs: 92_000, analysisEtaSec: 10 }, "Finishing..."],
    [
      "ETA long overrun never goes below zero",
      { busy: true, analysisStartedAtMs: 0, analysisEtaSec: 10 },
      "Finishing...",
    ],
    [
      "3.5 s left still counts down",
      { busy: true, analysisStartedAtMs: 93_500, analysisEtaSec: 10 },
      "Remaining ~3.5s",
    ],
    [
      "infinite ETA is ignored",
      { busy: true, analysisStartedAtMs: 100_000, analysisEtaSec: Number.POSITIVE_INFINITY },
      "Working...",
    ],
    ["ETA without a start time", { busy: true, analysisEtaSec: 30 }, "Working..."],
    [
      "progress wins over ETA",
      { busy: true, progress: 5, analysisStartedAtMs: 100_000, analysisEtaSec: 30 },
      "Analysing... 5%",
    ],
  ])("%s", (_name, overrides, expected) => {
    expect(computeStatusLabel({ ...base, ...overrides })).toBe(expected);
  });
});

describe("failure texts", () => {
  it("joins action, failed, colon and error", () => {
    expect(failureText("Analysis", new Error("bad file"))).toBe("Analysis failed: bad file");
    expect(failureText("Session save", "disk full")).toBe("Session save failed: disk full");
  });
  it("recognises a closed channel", () => {
    expect(isClosedChannelError("sending on a closed channel")).toBe(true);
    expect(isClosedChannelError(new Error("other"))).toBe(false);
  });
});

describe("the status label's refresh", () => {
  beforeEach(() => vi.useFakeTimers({ now: 100_000 }));
  afterEach(() => vi.useRealTimers());

  function label() {
    return createRoot((dispose) => {
      const s = createAppSignals().analysis;
      const l = createStatusLabel({
        busy: s.busy,
        progress: s.progress,
        status: s.status,
        analysisStartedAtMs: s.analysisStartedAtMs,
        analysisEtaSec: s.analysisEtaSec,
      });
      return { s, l, dispose };
    });
  }
  /** The label after each 250 ms step, and whether a timer is pending then. */
  const steps = (t: ReturnType<typeof label>, n: number) =>
    Array.from({ length: n }, () => {
      vi.advanceTimersByTime(250);
      return [t.l.label(), vi.getTimerCount() > 0];
    });

  it("keeps no timer while nothing can change it, and shows a change at the next 250 ms step", () => {
    const t = label();
    expect(steps(t, 2)).toEqual([
      [null, false],
      [null, false],
    ]);
    vi.advanceTimersByTime(100);
    t.s.setStatus("Source: a.wav");
    expect(t.l.label()).toBeNull();
    vi.advanceTimersByTime(149);
    expect(t.l.label()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(t.l.label()).toBe("Source: a.wav");
    expect(vi.getTimerCount()).toBe(0);
    t.dispose();
  });

  it("counts the remaining time down every 250 ms while busy, and stops when the work ends", () => {
    const t = label();
    vi.advanceTimersByTime(250);
    const classes = [t.l.nudgeClass()];
    const shown: [string | null, string][] = [];
    createRoot(() => createEffect(() => shown.push([t.l.label(), t.l.nudgeClass()])));
    batch(() => {
      t.s.setAnalysisStartedAtMs(Date.now());
      t.s.setAnalysisEtaSec(5);
      t.s.setBusy(true);
    });
    const busy = steps(t, 9);
    expect(busy.map(([text]) => text)).toEqual([
      "Remaining ~4.8s",
      "Remaining ~4.5s",
      "Remaining ~4.3s",
      "Remaining ~4.0s",
      "Remaining ~3.8s",
      "Remaining ~3.5s",
      "Remaining ~3.3s",
      "Finishing...",
      "Finishing...",
    ]);
    expect(busy.every(([, pending]) => pending)).toBe(true);
    // Each new text came with the other nudge class than the text before it, and only then.
    expect(shown.map(([text]) => text)).toEqual([null, ...new Set(busy.map(([text]) => text))]);
    expect(shown.map(([, c]) => c === classes[0])).toEqual(shown.map((_, i) => i % 2 === 0));
    t.s.setBusy(false);
    t.s.setStatus("Analysis complete.");
    expect(steps(t, 2)).toEqual([
      ["Analysis complete.", false],
      ["Analysis complete.", false],
    ]);
    t.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});
