/*
 * The outer image's fade: keep what lies under a horizontally stretched
 * radial fade, then cut out the main area (the page strokes the main lines
 * itself). Used by the worker on its own canvas and by the page for images
 * that arrive undecorated.
 */
type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface FadeGeometry {
  imageW: number;
  imageH: number;
  gridW: number;
  gridH: number;
  clip: { x: number; y: number; w: number; h: number };
}

/** Keeps what lies under the radial fade (an ellipse stretched by width / height). */
export function fadeEdges(ctx: Ctx, imageW: number, imageH: number): void {
  ctx.save();
  ctx.globalCompositeOperation = "destination-in";
  const q = Math.max(1, 0.7 * imageH);
  const inner = 0.4 * q;
  const outer = Math.max(0.7 * q, inner + 0.001);
  ctx.translate(imageW / 2, imageH / 2);
  ctx.scale(imageW / imageH, 1);
  const gradient = ctx.createRadialGradient(0, 0, inner, 0, 0, outer);
  gradient.addColorStop(0, "rgba(0, 0, 0, 1)");
  gradient.addColorStop(0.8, "rgba(0, 0, 0, 0.8)");
  gradient.addColorStop(1, "rgba(0, 0, 0, 0)");
  ctx.fillStyle = gradient;
  ctx.fillRect(-imageH, -imageH, 2 * imageH, 2 * imageH);
  ctx.restore();
}

/** The main area in image pixels, or null when the clip or grid is not valid. */
export function mainAreaPixels(g: FadeGeometry): { x: number; y: number; w: number; h: number } | null {
  if (!(g.gridW > 0 && g.gridH > 0 && g.clip.w > 0 && g.clip.h > 0)) return null;
  const sx = g.imageW / g.gridW;
  const sy = g.imageH / g.gridH;
  return { x: g.clip.x * sx, y: g.clip.y * sy, w: g.clip.w * sx, h: g.clip.h * sy };
}

/** Erases the main area. */
export function cutMainArea(ctx: Ctx, g: FadeGeometry): void {
  const r = mainAreaPixels(g);
  if (!r) return;
  ctx.save();
  ctx.globalCompositeOperation = "destination-out";
  ctx.fillRect(r.x, r.y, r.w, r.h);
  ctx.restore();
}

export function applyOuterFade(ctx: Ctx, g: FadeGeometry): void {
  fadeEdges(ctx, g.imageW, g.imageH);
  cutMainArea(ctx, g);
}
