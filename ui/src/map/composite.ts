/*
 * The map canvas's frame: the static layer copied at (0, 0), the pin pulse
 * and the marquee over it. A canvas keeps its pixels between frames, and
 * every frame it is repainted costs the page and the compositor a whole
 * canvas, so a frame whose picture is the one already shown draws nothing,
 * and a frame in which only the pulse moves repaints just the rectangle
 * around its last and its new rings. The picture is a function of the layer
 * (its pixels change only when it is drawn, which bumps its version), the
 * canvas's size (setting it clears the canvas), the pulse's inputs (it
 * moves with time, so it is drawn on every frame while shown) and the
 * marquee's rectangle, scale and dash offset.
 */
import { drawMarquee, marqueeShown, type MarqueeClock } from "../grid/marquee";
import type { MarqueeRect } from "../state/types";
import { drawPinPulse, pinPulseBounds, type PinPulseInput } from "./pinPulse";
import { emptyRect, intersect, type PixelRect } from "./sceneLayer";

export interface FrameInput {
  /** The static layer, as large as the canvas. */
  layer: CanvasImageSource;
  /** Changes whenever the layer is drawn. */
  layerVersion: number;
  pulse: PinPulseInput;
  marquee: MarqueeRect | null;
  /** Device pixels per CSS pixel, for the marquee. */
  scale: number;
  clock: MarqueeClock;
}

/** What a frame did: nothing, the whole canvas, or the pulse's rectangles only. */
export type FrameOutcome = "kept" | "drawn" | "patched";

type FrameCanvas = Pick<HTMLCanvasElement, "width" | "height" | "addEventListener" | "removeEventListener">;

/** What the canvas shows, as the inputs it was drawn from. */
interface Shown {
  canvas: FrameCanvas;
  width: number;
  height: number;
  layer: CanvasImageSource;
  layerVersion: number;
  /** The pixels the pulse may have touched: null when it was not drawn, undefined when unbounded. */
  pulse: PixelRect | null | undefined;
  /** The marquee's rectangle, scale and dash offset, or null when none was drawn. */
  marquee: readonly number[] | null;
}

const unite = (a: PixelRect, b: PixelRect): PixelRect => ({
  x0: Math.min(a.x0, b.x0),
  y0: Math.min(a.y0, b.y0),
  x1: Math.max(a.x1, b.x1),
  y1: Math.max(a.y1, b.y1),
});

const sameList = (a: readonly number[] | null, b: readonly number[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((v, i) => Object.is(v, b[i])));

export interface CompositorOptions {
  /** Repaint only around the pulse while nothing else changes (default on). */
  patchPulse?: boolean;
  /** Called when the canvas lost its pixels (a restored context), so a frame can put them back. */
  invalidated?: () => void;
}

export function createMapCompositor(options: CompositorOptions = {}) {
  const patchPulse = options.patchPulse ?? true;
  let shown: Shown | null = null;
  let watched: FrameCanvas | null = null;
  // A lost and restored context comes back cleared.
  const invalidate = () => {
    shown = null;
    options.invalidated?.();
  };

  const drawFull = (ctx: CanvasRenderingContext2D, canvas: FrameCanvas, input: FrameInput) => {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(input.layer, 0, 0);
    drawPinPulse(ctx, input.pulse);
    drawMarquee(ctx, input.marquee, input.scale, input.clock);
  };

  /**
   * The full frame's drawing clipped to `rect`, which holds every pixel
   * that differs from what is shown. One rectangle, never a union of two:
   * under a clip that is not a rectangle the rasteriser blends antialiased
   * edges by another route, a level off here and there.
   */
  const drawPatch = (ctx: CanvasRenderingContext2D, canvas: FrameCanvas, input: FrameInput, rect: PixelRect) => {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.save();
    try {
      ctx.beginPath();
      ctx.rect(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
      ctx.clip();
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(input.layer, 0, 0);
      drawPinPulse(ctx, input.pulse);
    } finally {
      ctx.restore();
    }
  };

  /** Brings the canvas up to this frame's picture with as little drawing as it can. */
  const frame = (canvas: FrameCanvas, ctx: CanvasRenderingContext2D, input: FrameInput): FrameOutcome => {
    if (watched !== canvas) {
      watched?.removeEventListener("contextrestored", invalidate);
      canvas.addEventListener("contextrestored", invalidate);
      watched = canvas;
    }
    const marqueeOn = marqueeShown(input.marquee);
    // The dash clock runs while a marquee is shown, whether this frame draws or not.
    if (marqueeOn) input.clock.start();
    else input.clock.stop();
    const m = input.marquee;
    const marquee = marqueeOn && m ? [m.x, m.y, m.width, m.height, input.scale, input.clock.read()] : null;
    const pulse = pinPulseBounds(input.pulse);
    const was = shown;
    const next: Shown = {
      canvas,
      width: canvas.width,
      height: canvas.height,
      layer: input.layer,
      layerVersion: input.layerVersion,
      pulse,
      marquee,
    };
    const sameBase =
      was !== null &&
      was.canvas === canvas &&
      was.width === canvas.width &&
      was.height === canvas.height &&
      was.layer === input.layer &&
      was.layerVersion === input.layerVersion;
    if (sameBase && was.pulse === null && pulse === null && sameList(was.marquee, marquee)) return "kept";
    // Forgotten while drawing: a drawing that throws leaves the next frame to draw everything.
    shown = null;
    if (
      patchPulse &&
      sameBase &&
      was.marquee === null &&
      marquee === null &&
      was.pulse !== undefined &&
      pulse !== undefined
    ) {
      const all = { x0: 0, y0: 0, x1: canvas.width, y1: canvas.height };
      const rects = [was.pulse, pulse]
        .filter((r): r is PixelRect => r !== null)
        .map((r) => intersect(r, all))
        .filter((r) => !emptyRect(r));
      if (rects.length > 0) drawPatch(ctx, canvas, input, rects.reduce(unite));
      shown = next;
      return rects.length > 0 ? "patched" : "kept";
    }
    drawFull(ctx, canvas, input);
    shown = next;
    return "drawn";
  };

  return { frame, invalidate };
}
