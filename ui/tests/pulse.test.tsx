// @vitest-environment jsdom
/*
 * The endless pulses (the header buttons', the realtime label's): only each
 * cycle's moving part runs, one animation per cycle on the document
 * timeline, from the class being set until it goes. A fake animate() and
 * timeline stand in for the browser's; the test steps the frames.
 */
import { render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CanvasHeaderProps } from "../src/app/AppUiContext";
import { buttonPulse, labelNudge, createPulse, type Pulse } from "../src/theme/pulse";
import { renderCanvasHeader } from "./support/canvasHeader";

interface Made {
  el: Element;
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
  startTime: number | null;
  /** The timeline time it was made at. */
  madeAt: number;
  cancelledAt: number | null;
  finished: boolean;
  onfinish: (() => void) | null;
}

let made: Made[] = [];
/** The document timeline's time, which the test moves frame by frame. */
let clock = 0;

beforeEach(() => {
  made = [];
  clock = 1234.5;
  // Fake timers only to show that none is set.
  vi.useFakeTimers();
  Object.defineProperty(document, "timeline", {
    configurable: true,
    value: {
      get currentTime() {
        return clock;
      },
    },
  });
  Object.defineProperty(Element.prototype, "animate", {
    configurable: true,
    value(this: Element, keyframes: Keyframe[], options: KeyframeAnimationOptions) {
      const m: Made = {
        el: this,
        keyframes,
        options,
        startTime: null,
        madeAt: clock,
        cancelledAt: null,
        finished: false,
        onfinish: null,
      };
      made.push(m);
      return {
        get startTime() {
          return m.startTime;
        },
        set startTime(t: number | null) {
          m.startTime = t;
        },
        set onfinish(f: (() => void) | null) {
          m.onfinish = f;
        },
        cancel() {
          m.cancelledAt ??= clock;
        },
      };
    },
  });
});

afterEach(() => {
  delete (Element.prototype as { animate?: unknown }).animate;
  delete (document as { timeline?: unknown }).timeline;
  vi.useRealTimers();
});

const start = (m: Made) => m.startTime ?? m.madeAt;
const end = (m: Made) => start(m) + Number(m.options.duration);
const live = (el: Element) => made.filter((m) => m.el === el && m.cancelledAt === null);
/** The element's animations in their active interval now: those that move it. */
const moving = (el: Element) => live(el).filter((m) => clock >= start(m) && clock < end(m));

/** A frame `ms` after the last: the browser sends the finish events of the animations that ended. */
function frame(ms: number) {
  clock += ms;
  for (const m of made.filter((m) => m.cancelledAt === null && !m.finished && clock >= end(m))) {
    m.finished = true;
    m.onfinish?.();
  }
}

/** Frames through `cycles` periods from `origin`, `gaps` apart in turn, checking what runs on each. */
function walk(el: Element, pulse: Pulse, origin: number, cycles: number, gaps = [10]) {
  const seen = { movingFrames: 0, holdFrames: 0 };
  for (let i = 0; clock < origin + cycles * pulse.periodMs; i++) {
    const phase = (clock - origin) % pulse.periodMs;
    const inMotion = phase < pulse.movingMs;
    expect(moving(el).length, `at phase ${phase}`).toBe(inMotion ? 1 : 0);
    // One animation, no more: moving, or its fill holding the rest values.
    expect(live(el).length, `at phase ${phase}`).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
    seen[inMotion ? "movingFrames" : "holdFrames"] += 1;
    frame(gaps[i % gaps.length]!);
  }
  return seen;
}

describe("a pulse", () => {
  it.each([
    ["the header buttons' (2 s)", buttonPulse],
    ["the realtime label's (1.8 s)", labelNudge],
  ])("%s moves in the first fifth of each period only, on cycles that never drift", (_, pulse) => {
    const [on, setOn] = createSignal(true);
    const el = document.createElement("span");
    const origin = clock;
    const { unmount } = render(() => {
      createPulse(el, () => (on() ? pulse : null));
      return el;
    });
    expect(pulse.movingMs).toBe(pulse.periodMs * 0.2);
    // Uneven frames (a busy page) leave the cycles where they were.
    const seen = walk(el, pulse, origin, 8, [16.7, 16.6, 3, 50, 16.7, 33.4, 7.1]);
    expect(seen.movingFrames).toBeGreaterThan(100);
    const cycles = made.map((m) => (start(m) - origin) / pulse.periodMs);
    expect(cycles).toEqual(cycles.map((_, k) => k));
    expect(cycles.length).toBe(9);
    for (const m of made) {
      expect(m.options).toEqual({ duration: pulse.movingMs, fill: "both" });
      expect(m.keyframes).toBe(pulse.keyframes);
    }
    // CSS applied `ease` to each keyframe interval; the rescaled offsets keep the intervals' lengths.
    expect(pulse.keyframes.map((k) => [k.offset, k.easing])).toEqual([
      [0, "ease"],
      [0.5, "ease"],
      [1, "ease"],
    ]);
    expect(pulse.keyframes[0]).toEqual({ ...pulse.keyframes[2], offset: 0 });

    setOn(false);
    expect(live(el)).toEqual([]);
    frame(5000);
    expect(made.length).toBe(9);
    unmount();
  });

  it("frames paused past a cycle's moving part skip that cycle and keep the next on time", () => {
    const el = document.createElement("span");
    const origin = clock;
    render(() => {
      createPulse(el, () => buttonPulse);
      return el;
    });
    frame(100);
    // No frame until the third cycle's moving part: the first's end is seen only then.
    frame(3968);
    expect(made.map((m) => start(m) - origin)).toEqual([0, 4000]);
    walk(el, buttonPulse, origin, 6);
    expect(made.map((m) => start(m) - origin)).toEqual([0, 4000, 6000, 8000, 10000, 12000]);
  });
});

type Button = "choose" | "run";

describe("the header's pulsing buttons", () => {
  it.each<[string, Partial<CanvasHeaderProps>, Button[]]>([
    ["nothing chosen: the file button calls", { audioPath: () => null }, ["choose"]],
    ["a file chosen: no call", { audioPath: () => "/a.wav", hasSegments: () => true }, []],
    ["changed settings: the run button calls", { audioPath: () => "/a.wav", settingsDirty: () => true }, ["run"]],
    // A disabled button never pulsed (`.btn:disabled { animation: none }`).
    ["changed settings, nothing to run", { audioPath: () => null, settingsDirty: () => true }, ["choose"]],
    [
      "changed settings while a session loads",
      { audioPath: () => "/a.wav", settingsDirty: () => true, sessionLoading: () => true },
      [],
    ],
  ])("%s", (_, over, expected) => {
    const h = renderCanvasHeader(over);
    const pulsing = (["choose", "run"] as const).filter((b) => live(h[b]).length > 0);
    expect(pulsing).toEqual(expected);
    for (const b of pulsing) {
      expect(h[b].classList.contains("animated")).toBe(true);
      expect(made.find((m) => m.el === h[b])?.keyframes).toBe(buttonPulse.keyframes);
    }
    h.unmount();
    expect(made.filter((m) => m.cancelledAt === null)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the file button pulses from the class being set until it goes, a new cycle each time", () => {
    const [path, setPath] = createSignal<string | null>(null);
    const h = renderCanvasHeader({ audioPath: path });
    const first = clock;
    expect(h.choose.classList.contains("animated")).toBe(true);
    walk(h.choose, buttonPulse, first, 2);
    frame(150);
    expect(moving(h.choose).length).toBe(1);

    // Mid-pulse, a file is chosen: the class goes and the running cycle is cancelled at once.
    setPath("/a.wav");
    expect(h.choose.classList.contains("animated")).toBe(false);
    expect(live(h.choose)).toEqual([]);
    expect(made.at(-1)?.cancelledAt).toBe(clock);
    const count = made.length;
    frame(10000);
    expect(made.length).toBe(count);
    // Another file keeps it still; no file any more sets the class and starts a cycle now.
    setPath("/b.wav");
    frame(333);
    setPath(null);
    const again = clock;
    expect(start(made[count]!)).toBe(again);
    walk(h.choose, buttonPulse, again, 3);
    h.unmount();
    expect(live(h.choose)).toEqual([]);
  });
});
