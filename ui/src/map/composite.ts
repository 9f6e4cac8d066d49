/*
 * The map canvas's frame: the static layer copied at (0, 0), the pin pulse
 * and the marquee over it. A canvas keeps its pixels between frames, and
 * every frame it is repainted costs the page and the compositor a whole
 * canvas, so a frame whose picture is the one already shown draws nothing.
 * The picture is a function of the layer (its pixels change only when it is
 * drawn, which bumps its version), the canvas's size (setting it clears the
 * canvas), the pulse's inputs (it moves with time, so it is drawn on every
 * frame while shown) and the marquee's rectangle, scale and dash offset.
 */
import { drawMarquee, marqueeShown, type MarqueeClock } from "../grid/marquee";
import type { MarqueeRect } from "../state/types";
import { drawPinPulse, pinPulseShown, type PinPulseInput } from "./pinPulse";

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

/** What a frame did: nothing, or the whole canvas. */
export type FrameOutcome = "kept" | "drawn";

type FrameCanvas = Pick<HTMLCanvasElement, "width" | "height" | "addEventListener" | "removeEventListener">;

/** What the canvas shows, as the inputs it was drawn from. */
interface Shown {
  canvas: FrameCanvas;
  width: number;
  height: number;
  layer: CanvasImageSource;
  layerVersion: number;
  /** Whether the pulse was drawn. */
  pulse: boolean;
  /** The marquee's rectangle, scale and dash offset, or null when none was drawn. */
  marquee: readonly number[] | null;
}

const sameList = (a: readonly number[] | null, b: readonly number[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((v, i) => Object.is(v, b[i])));

export function createMapCompositor() {
  let shown: Shown | null = null;
  let watched: FrameCanvas | null = null;
  // A lost and restored context comes back cleared.
  const invalidate = () => {
    shown = null;
  };

  const drawFull = (ctx: CanvasRenderingContext2D, canvas: FrameCanvas, input: FrameInput) => {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(input.layer, 0, 0);
    drawPinPulse(ctx, input.pulse);
    drawMarquee(ctx, input.marquee, input.scale, input.clock);
  };

  /** Brings the canvas up to this frame's picture, drawing nothing when it already shows it. */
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
    const pulse = pinPulseShown(input.pulse);
    const was = shown;
    const sameBase =
      was !== null &&
      was.canvas === canvas &&
      was.width === canvas.width &&
      was.height === canvas.height &&
      was.layer === input.layer &&
      was.layerVersion === input.layerVersion;
    if (sameBase && !was.pulse && !pulse && sameList(was.marquee, marquee)) return "kept";
    // Forgotten while drawing: a drawing that throws leaves the next frame to draw everything.
    shown = null;
    drawFull(ctx, canvas, input);
    shown = {
      canvas,
      width: canvas.width,
      height: canvas.height,
      layer: input.layer,
      layerVersion: input.layerVersion,
      pulse,
      marquee,
    };
    return "drawn";
  };

  return { frame, invalidate };
}
