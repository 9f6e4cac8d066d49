/*
 * Endless pulses that move only at the start of each cycle and then hold
 * still (the header buttons' growth, the realtime label's blink). As a CSS
 * animation the browser repaints every frame of the cycle, the hold too; a
 * machine without a GPU paid cores for a page that showed nothing moving.
 * Here each cycle's moving part is one Web Animation on the document
 * timeline, started at origin + k × period so the cycles never drift. When
 * one ends, the next is made at once and waits for its start: the fill of
 * one or the other holds the rest values in the animation level of the
 * cascade, over hover and base styles, as the CSS animation's hold did.
 * Nothing runs during the hold, and no timer is needed: the browser wakes
 * the waiting animation itself.
 */
import { createEffect, createMemo, onCleanup } from "solid-js";

export interface Pulse {
  /** The moving part, over offsets 0..1, from the rest values back to them. */
  keyframes: Keyframe[];
  periodMs: number;
  /** The moving part's length, from the start of each cycle. */
  movingMs: number;
}

/*
 * The CSS keyframes were 0 %, 10 % and 20 %, held to 100 %, under the
 * default `ease` in each interval; the moving fifth of the cycle rescaled
 * to 0, 0.5 and 1 keeps every interval's length and easing.
 */
const buttonRest = { transform: "scale(1)", boxShadow: "0 5px 15px #0000004d" };
const buttonKeyframes: Keyframe[] = [
  { offset: 0, easing: "ease", ...buttonRest },
  { offset: 0.5, easing: "ease", transform: "scale(1.1)", boxShadow: "0 14px 26px #00000080" },
  { offset: 1, easing: "ease", ...buttonRest },
];

/** The header buttons' call to act: grow and glow, every 2 s. */
export const buttonPulse: Pulse = { keyframes: buttonKeyframes, periodMs: 2000, movingMs: 400 };

/** A realtime label's hint: dim and back, every 1.8 s. */
export const labelNudge: Pulse = {
  keyframes: [
    { offset: 0, easing: "ease", opacity: 1 },
    { offset: 0.5, easing: "ease", opacity: 0.45 },
    { offset: 1, easing: "ease", opacity: 1 },
  ],
  periodMs: 1800,
  movingMs: 360,
};

const timelineNow = (): number => {
  const t = document.timeline?.currentTime;
  return typeof t === "number" ? t : performance.now();
};

/**
 * Runs `pulse` on `el` from now until the answered stop is called, which
 * cancels it: the element snaps back to its own style, as a removed CSS
 * animation leaves it. Without animation support nothing runs.
 */
export function startPulse(el: Element, pulse: Pulse): () => void {
  if (typeof el.animate !== "function") return () => {};
  const { keyframes, periodMs, movingMs } = pulse;
  const origin = timelineNow();
  let shown: Animation | undefined;
  const play = (cycle: number) => {
    // Frames paused past a cycle's moving part (a hidden window) skip that
    // cycle: a CSS animation would be found at rest, or in the next one.
    const due = Math.floor((timelineNow() - origin - movingMs) / periodMs) + 1;
    const k = Math.max(cycle, due);
    const animation = el.animate(keyframes, { duration: movingMs, fill: "both" });
    animation.startTime = origin + k * periodMs;
    animation.onfinish = () => play(k + 1);
    if (shown) shown.onfinish = null;
    shown?.cancel();
    shown = animation;
  };
  play(0);
  return () => {
    if (!shown) return;
    shown.onfinish = null;
    shown.cancel();
  };
}

/**
 * Runs the pulse that `pulse` answers on `el` (for a ref), none while it
 * answers null. Each start begins a cycle, as setting the class of a CSS
 * animation did; the same pulse answered again keeps the running one.
 */
export function createPulse(el: Element, pulse: () => Pulse | null): void {
  const current = createMemo(pulse);
  createEffect(() => {
    const p = current();
    if (p) onCleanup(startPulse(el, p));
  });
}
