/*
 * Rasterising the outer group in the worker. Both engines we ship on refuse
 * createImageBitmap of an SVG blob inside a worker, so the outer strokes are
 * drawn with Path2D on an OffscreenCanvas under the same radial mask; the SVG
 * blob is tried only where no OffscreenCanvas exists, and the data URL is the
 * last resort.
 */
import { strokes } from "./constants";
import { cutMainArea, fadeEdges, mainAreaPixels, type FadeGeometry } from "./fade";
import type { Landscape } from "./landscape";

type Ctx = OffscreenCanvasRenderingContext2D;

/**
 * Restricts drawing to the image outside the whole pixels of the main area:
 * they are erased at the end, so nothing drawn there is ever seen.
 */
function clipOutsideMainArea(ctx: Ctx, g: FadeGeometry): void {
  const r = mainAreaPixels(g);
  if (!r) return;
  const x0 = Math.ceil(r.x);
  const y0 = Math.ceil(r.y);
  const x1 = Math.floor(r.x + r.w);
  const y1 = Math.floor(r.y + r.h);
  if (!(x1 > x0 && y1 > y0)) return;
  const region = new Path2D();
  region.rect(0, 0, g.imageW, g.imageH);
  region.rect(x0, y0, x1 - x0, y1 - y0);
  ctx.clip(region, "evenodd");
}

/** The outer strokes, in grid units scaled to the image. */
export function drawOuterStrokes(
  ctx: Ctx,
  l: Landscape,
  pixelW: number,
  pixelH: number,
  makePath: (d: string) => Path2D = (d) => new Path2D(d),
): void {
  const { GW, GH } = l.grid;
  ctx.save();
  ctx.scale(pixelW / GW, pixelH / GH);
  ctx.strokeStyle = strokes.outer;
  ctx.globalAlpha = strokes.outerOpacity;
  ctx.lineWidth = strokes.lineWidth;
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  for (const level of l.levels) ctx.stroke(makePath(level.path));
  ctx.restore();
}

/**
 * The radial mask "vg" (white 1 → 0.6 at 70 % → 0 at 100 %, in bounding-box
 * units: an ellipse over the grid) times the page's edge fade, as one alpha
 * image at a quarter of the size: both are smooth in the radius, so scaled up
 * it is within a level of drawing them at full size, at a sixteenth of the
 * gradient work. Kept for the last size asked.
 */
const maskDivisor = 4;
let mask: { w: number; h: number; canvas: OffscreenCanvas } | null = null;

function outerMask(pixelW: number, pixelH: number): OffscreenCanvas | null {
  if (mask?.w === pixelW && mask.h === pixelH) return mask.canvas;
  const w = Math.max(1, Math.ceil(pixelW / maskDivisor));
  const h = Math.max(1, Math.ceil(pixelH / maskDivisor));
  const canvas = new OffscreenCanvas(w, h);
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.save();
  ctx.scale(w, h);
  const g = ctx.createRadialGradient(0.5, 0.5, 0, 0.5, 0.5, 0.7);
  g.addColorStop(0, "rgba(255,255,255,1)");
  g.addColorStop(0.7, "rgba(255,255,255,0.6)");
  g.addColorStop(1, "rgba(255,255,255,0)");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 1, 1);
  ctx.restore();
  fadeEdges(ctx, w, h);
  mask = { w: pixelW, h: pixelH, canvas };
  return canvas;
}

/** Strokes, mask and fade, main area cut out: the image the page draws as it comes. */
export function drawOuterImage(ctx: Ctx, l: Landscape, pixelW: number, pixelH: number): void {
  const g: FadeGeometry = { imageW: pixelW, imageH: pixelH, gridW: l.grid.GW, gridH: l.grid.GH, clip: l.grid.clip };
  const m = outerMask(pixelW, pixelH);
  ctx.save();
  clipOutsideMainArea(ctx, g);
  drawOuterStrokes(ctx, l, pixelW, pixelH);
  ctx.globalCompositeOperation = "destination-in";
  if (m) {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "low";
    ctx.drawImage(m, 0, 0, pixelW, pixelH);
  } else {
    ctx.clearRect(0, 0, pixelW, pixelH);
  }
  ctx.restore();
  cutMainArea(ctx, g);
}

/**
 * The outer image as a bitmap. Drawn here it also gets the page's edge fade,
 * so the page only draws it; from the SVG blob it comes undecorated.
 */
export async function rasteriseOuter(
  l: Landscape,
  svgOuter: () => string,
  pixelW: number,
  pixelH: number,
): Promise<{ bitmap: ImageBitmap; faded: boolean }> {
  if (typeof OffscreenCanvas !== "undefined" && typeof Path2D !== "undefined") {
    const canvas = new OffscreenCanvas(pixelW, pixelH);
    const ctx = canvas.getContext("2d");
    if (ctx) {
      drawOuterImage(ctx, l, pixelW, pixelH);
      return { bitmap: canvas.transferToImageBitmap(), faded: true };
    }
  }
  const blob = new Blob([svgOuter()], { type: "image/svg+xml" });
  const bitmap = await createImageBitmap(blob, { resizeWidth: pixelW, resizeHeight: pixelH, resizeQuality: "high" });
  return { bitmap, faded: false };
}
