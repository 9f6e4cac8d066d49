/*
 * Rasterising the outer group in the worker. Both engines we ship on refuse
 * createImageBitmap of an SVG blob inside a worker, so the outer strokes are
 * drawn with Path2D on an OffscreenCanvas under the same radial mask; the SVG
 * blob is tried only where no OffscreenCanvas exists, and the data URL is the
 * last resort.
 */
import { strokes } from "./constants";
import type { Landscape } from "./landscape";

/** The outer strokes under the radial mask "vg" (white 1 → 0.6 at 70 % → 0 at 100 %). */
export function drawOuterGroup(
  ctx: OffscreenCanvasRenderingContext2D,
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
  // The mask's gradient is in bounding-box units: an ellipse over the grid.
  ctx.save();
  ctx.globalCompositeOperation = "destination-in";
  ctx.scale(pixelW, pixelH);
  const g = ctx.createRadialGradient(0.5, 0.5, 0, 0.5, 0.5, 0.7);
  g.addColorStop(0, "rgba(255,255,255,1)");
  g.addColorStop(0.7, "rgba(255,255,255,0.6)");
  g.addColorStop(1, "rgba(255,255,255,0)");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 1, 1);
  ctx.restore();
}

export async function rasteriseOuter(
  l: Landscape,
  svgOuter: string,
  pixelW: number,
  pixelH: number,
): Promise<ImageBitmap> {
  if (typeof OffscreenCanvas !== "undefined" && typeof Path2D !== "undefined") {
    const canvas = new OffscreenCanvas(pixelW, pixelH);
    const ctx = canvas.getContext("2d");
    if (ctx) {
      drawOuterGroup(ctx, l, pixelW, pixelH);
      return canvas.transferToImageBitmap();
    }
  }
  const blob = new Blob([svgOuter], { type: "image/svg+xml" });
  return createImageBitmap(blob, { resizeWidth: pixelW, resizeHeight: pixelH, resizeQuality: "high" });
}
