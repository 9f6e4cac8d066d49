/* The selection marquee: its rectangle in screen coordinates and its drawing. */
import type { MarqueeRect } from "../state/types";

/** The same rectangle with a non-negative width and height. */
export function normaliseRect(r: MarqueeRect): MarqueeRect {
  return {
    x: Math.min(r.x, r.x + r.width),
    y: Math.min(r.y, r.y + r.height),
    width: Math.abs(r.width),
    height: Math.abs(r.height),
  };
}

/** Inside a normalised rectangle, edges included. */
export const rectContains = (r: MarqueeRect, x: number, y: number): boolean =>
  x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;

export const marqueeFill = "rgba(143, 209, 139, 0.02)";
export const marqueeStroke = "rgba(143, 235, 139, 0.95)";

export interface MarqueeClock {
  start(): void;
  stop(): void;
  read(): number;
}

type MarqueeContext = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "setTransform"
  | "fillRect"
  | "strokeRect"
  | "setLineDash"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "lineDashOffset"
>;

/** A rectangle smaller than half a pixel each way is not drawn. */
export const marqueeShown = (rect: MarqueeRect | null): rect is MarqueeRect =>
  !!rect && !(Math.abs(rect.width) < 0.5 && Math.abs(rect.height) < 0.5);

/** Draws the marquee in device pixels (r per CSS pixel); runs the dash clock only while one is shown. */
export function drawMarquee(ctx: MarqueeContext, rect: MarqueeRect | null, r: number, clock: MarqueeClock): void {
  if (!marqueeShown(rect)) {
    clock.stop();
    return;
  }
  clock.start();
  const n = normaliseRect(rect);
  const x = n.x * r;
  const y = n.y * r;
  const w = n.width * r;
  const h = n.height * r;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = marqueeFill;
  ctx.fillRect(x, y, Math.max(1, w), Math.max(1, h));
  ctx.strokeStyle = marqueeStroke;
  ctx.lineWidth = r;
  ctx.setLineDash([5 * r, 4 * r]);
  ctx.lineDashOffset = clock.read();
  ctx.strokeRect(x + r, y + r, Math.max(1, w - 2 * r), Math.max(1, h - 2 * r));
  ctx.restore();
}
