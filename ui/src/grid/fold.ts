/* Folding and unfolding of the layout-control buttons. */

export const foldDurationMs = 100;
export const foldStaggerMs = 10;
const easeOutCubic = "cubic-bezier(0.33, 1, 0.68, 1)";
const easeInCubic = "cubic-bezier(0.32, 0, 0.67, 0)";

const collapsed = (shiftPx: number): Keyframe => ({
  opacity: 0,
  transform: `translateX(${shiftPx}px)`,
  height: "0px",
  paddingTop: "0px",
  paddingBottom: "0px",
  marginTop: "0px",
  marginBottom: "0px",
});

/** The unfolded height: the button's own, kept within 41..48 px. */
export const unfoldedHeight = (natural: number): number => Math.min(48, Math.max(41, natural));

export function foldKeyframes(unfold: boolean, naturalHeight: number): Keyframe[] {
  const open: Keyframe = {
    opacity: 1,
    transform: "translateX(0px)",
    height: `${unfoldedHeight(naturalHeight)}px`,
    paddingTop: "7px",
    paddingBottom: "7px",
  };
  return unfold ? [collapsed(-10), open] : [open, collapsed(-8)];
}

/** Start delays of n buttons: 10 ms apart, in reverse order when folding. */
export const foldDelays = (n: number, unfold: boolean): number[] =>
  Array.from({ length: n }, (_, i) => (unfold ? i : n - 1 - i) * foldStaggerMs);

export const foldedClass = "grid-layout-controls__btn--folded";

/** Animates one button in or out; without animation support it only switches the class. */
export function foldButton(el: HTMLElement, unfold: boolean, delayMs: number): void {
  for (const a of el.getAnimations?.() ?? []) a.cancel();
  if (unfold) {
    el.classList.remove(foldedClass);
    el.style.pointerEvents = "";
  } else {
    el.style.pointerEvents = "none";
  }
  if (typeof el.animate !== "function") {
    el.classList.toggle(foldedClass, !unfold);
    return;
  }
  const natural = el.getBoundingClientRect().height;
  const animation = el.animate(foldKeyframes(unfold, natural), {
    duration: foldDurationMs,
    delay: delayMs,
    easing: unfold ? easeOutCubic : easeInCubic,
    fill: "both",
  });
  animation.onfinish = () => {
    if (!unfold) el.classList.add(foldedClass);
    animation.cancel();
  };
}
