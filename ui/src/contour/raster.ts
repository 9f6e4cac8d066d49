/*
 * Rasterising the outer group in the worker. Both engines we ship on refuse
 * createImageBitmap of an SVG blob inside a worker, so the outer strokes are
 * drawn with Path2D on OffscreenCanvases; the SVG blob is tried only where no
 * OffscreenCanvas exists, and the data URL is the last resort.
 *
 * The image is drawn as a few pieces that together hold every pixel the fade
 * leaves visible: the bands around the main area, within the fade's ellipse.
 * The main area and the corners beyond the ellipse are transparent, so they
 * are never allocated: a fresh canvas's memory is the larger part of the cost.
 */
import { strokes } from "./constants";
import { cutMainArea, fadeEdges, mainAreaPixels, type FadeGeometry } from "./fade";
import type { Landscape } from "./landscape";
import type { FlatRing } from "./isorings";
import { writeRingRuns, type GridBox } from "./runs";

type Ctx = OffscreenCanvasRenderingContext2D;

/** What the outer image is drawn from: the grid and every kept level's rings. */
export interface OuterSource {
  grid: Landscape["grid"];
  levels: readonly { rings: readonly FlatRing[] }[];
}

export interface PixelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * One piece of the outer image: its bitmap covers `image` (image pixels),
 * and stands for the part `core` of it; the bitmap's one-pixel border past
 * the core only feeds the filtering where pieces meet.
 */
export interface OuterPieceBox {
  image: PixelBox;
  core: PixelBox;
}

/** The fade (fadeEdges) is zero outside an ellipse of these radii around the image's centre. */
export function fadeEllipse(imageW: number, imageH: number): { rx: number; ry: number } {
  const q = Math.max(1, 0.7 * imageH);
  const ry = Math.max(0.7 * q, 0.4 * q + 0.001);
  return { rx: (ry * imageW) / imageH, ry };
}

/** The mask is drawn at this fraction of the image's size and filtered up. */
const maskDivisor = 4;
/** Image pixels past the ellipse that filtering the mask can still reach. */
const ellipseMargin = 3 * maskDivisor;

/** Rows the bands above and below the main area are cut into. */
const bandRows = 3;

const box = (x0: number, y0: number, x1: number, y1: number): PixelBox => ({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 });

/**
 * Where the outer image can have visible pixels: the ellipse's bounding box
 * without the whole pixels of the main area, as bands (rows above and below,
 * each at the ellipse's width there; left and right at the main area's
 * height), each with its bitmap grown by a pixel within the image.
 */
export function outerPieceBoxes(g: FadeGeometry): OuterPieceBox[] {
  const W = g.imageW;
  const H = g.imageH;
  const { rx, ry } = fadeEllipse(W, H);
  const cx = W / 2;
  const cy = H / 2;
  const ex0 = Math.max(0, Math.floor(cx - rx - ellipseMargin));
  const ex1 = Math.min(W, Math.ceil(cx + rx + ellipseMargin));
  const ey0 = Math.max(0, Math.floor(cy - ry - ellipseMargin));
  const ey1 = Math.min(H, Math.ceil(cy + ry + ellipseMargin));
  const cores: PixelBox[] = [];
  const r = mainAreaPixels(g);
  const mx0 = r ? Math.max(ex0, Math.ceil(r.x)) : 0;
  const my0 = r ? Math.max(ey0, Math.ceil(r.y)) : 0;
  const mx1 = r ? Math.min(ex1, Math.floor(r.x + r.w)) : 0;
  const my1 = r ? Math.min(ey1, Math.floor(r.y + r.h)) : 0;
  if (!r || !(mx1 > mx0 && my1 > my0)) {
    cores.push(box(ex0, ey0, ex1, ey1));
  } else {
    // The ellipse's half width at a row `d` pixels from the centre, grown by the margin.
    const halfWidth = (d: number) => {
      const t = Math.max(0, d - ellipseMargin) / ry;
      return t >= 1 ? ellipseMargin : rx * Math.sqrt(1 - t * t) + ellipseMargin;
    };
    // Above and below, rows of bands, each as wide as the ellipse at its row nearest the centre.
    const band = (y0: number, y1: number) => {
      const nearest = y1 <= cy ? y1 : y0 >= cy ? y0 : cy;
      const half = halfWidth(Math.abs(nearest - cy));
      cores.push(box(Math.max(ex0, Math.floor(cx - half)), y0, Math.min(ex1, Math.ceil(cx + half)), y1));
    };
    const rows = (y0: number, y1: number) => {
      for (let i = 0; i < bandRows; i++) {
        const a = y0 + Math.round(((y1 - y0) * i) / bandRows);
        const b = y0 + Math.round(((y1 - y0) * (i + 1)) / bandRows);
        if (b > a) band(a, b);
      }
    };
    if (my0 > ey0) rows(ey0, my0);
    if (ey1 > my1) rows(my1, ey1);
    if (mx0 > ex0) cores.push(box(ex0, my0, mx0, my1));
    if (ex1 > mx1) cores.push(box(mx1, my0, ex1, my1));
  }
  return cores
    .filter((c) => c.w > 0 && c.h > 0)
    .map((core) => {
      const x0 = Math.max(0, core.x - 1);
      const y0 = Math.max(0, core.y - 1);
      return { core, image: box(x0, y0, Math.min(W, core.x + core.w + 1), Math.min(H, core.y + core.h + 1)) };
    });
}

/**
 * The radial mask "vg" (white 1 → 0.6 at 70 % → 0 at 100 %, in bounding-box
 * units: an ellipse over the grid) times the page's edge fade, as one image
 * at a quarter of the size in the outer strokes' colour: both are smooth in
 * the radius, so filtered up it is within a level of drawing them at full
 * size, at a sixteenth of the gradient work. Kept for the last size asked.
 */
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
  ctx.globalCompositeOperation = "source-in";
  ctx.fillStyle = strokes.outer;
  ctx.fillRect(0, 0, w, h);
  mask = { w: pixelW, h: pixelH, canvas };
  return canvas;
}

/**
 * Restricts drawing to the image outside the whole pixels of the main area:
 * they are erased at the end, and strokes clipped at its edge cover the
 * pixels beside it as they always have.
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

/** The parts of one level's rings that reach into `within`, as a path; null when none does. */
function levelPath(rings: readonly FlatRing[], within: GridBox): Path2D | null {
  const path = new Path2D();
  return writeRingRuns(rings, within, path) ? path : null;
}

/**
 * The outer strokes on the part `at` (image pixels) of the image, each
 * coloured and faded by the mask as it is drawn, main area cut out: the
 * pixels of the whole image there, which the page draws as they come.
 */
export function drawOuterPiece(ctx: Ctx, l: OuterSource, pixelW: number, pixelH: number, at: PixelBox): void {
  const { GW, GH } = l.grid;
  const g: FadeGeometry = { imageW: pixelW, imageH: pixelH, gridW: GW, gridH: GH, clip: l.grid.clip };
  const m = outerMask(pixelW, pixelH);
  if (!m) return;
  const sx = pixelW / GW;
  const sy = pixelH / GH;
  // A ring further than its line's half width and a pixel of filtering from the piece leaves it untouched.
  const reach = strokes.lineWidth + 2 / Math.min(sx, sy);
  const within = {
    x0: at.x / sx - reach,
    y0: at.y / sy - reach,
    x1: (at.x + at.w) / sx + reach,
    y1: (at.y + at.h) / sy + reach,
  };
  ctx.save();
  ctx.translate(-at.x, -at.y);
  clipOutsideMainArea(ctx, g);
  ctx.scale(sx, sy);
  const pattern = ctx.createPattern(m, "no-repeat");
  if (!pattern) {
    ctx.restore();
    return;
  }
  pattern.setTransform(new DOMMatrix([GW / m.width, 0, 0, GH / m.height, 0, 0]));
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "low";
  ctx.strokeStyle = pattern;
  ctx.globalAlpha = strokes.outerOpacity;
  ctx.lineWidth = strokes.lineWidth;
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  for (const level of l.levels) {
    const path = levelPath(level.rings, within);
    if (path) ctx.stroke(path);
  }
  ctx.restore();
  ctx.save();
  ctx.translate(-at.x, -at.y);
  cutMainArea(ctx, g);
  ctx.restore();
}

export interface OuterPiece {
  bitmap: ImageBitmap;
  /** Where the bitmap lies in the image, and the part of it it stands for. */
  image: PixelBox;
  core: PixelBox;
}

export type OuterRaster = { pieces: OuterPiece[]; faded: true } | { bitmap: ImageBitmap; faded: false };

/*
 * A fresh canvas's memory costs more than drawing on it (the system hands
 * out zeroed pages one fault at a time), and every piece's memory leaves
 * with its bitmap. So once a reply is sent, canvases of the same sizes are
 * made and touched while the worker waits, one per task so that a request
 * is never held up by more than one; the next image of that size draws on
 * them. Only the last sizes are kept.
 */
let spares: { w: number; h: number; canvas: OffscreenCanvas }[] = [];
let sparesAsked = 0;

function takeCanvas(w: number, h: number): OffscreenCanvas {
  const i = spares.findIndex((s) => s.w === w && s.h === h);
  if (i < 0) return new OffscreenCanvas(w, h);
  const [spare] = spares.splice(i, 1);
  return spare.canvas;
}

/** Makes ready, in later tasks, a canvas of each size; `later` runs a step in a task of its own. */
export function prepareSpareCanvases(
  sizes: readonly { w: number; h: number }[],
  later: (step: () => void) => void = (step) => setTimeout(step, 0),
): void {
  const asked = ++sparesAsked;
  spares = spares.filter((s) => sizes.some((z) => z.w === s.w && z.h === s.h));
  const wanted = [...sizes];
  for (const s of spares) {
    const i = wanted.findIndex((z) => z.w === s.w && z.h === s.h);
    if (i >= 0) wanted.splice(i, 1);
  }
  const next = () => {
    const size = wanted.shift();
    if (!size || asked !== sparesAsked) return;
    const canvas = new OffscreenCanvas(size.w, size.h);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    // Drawing is only recorded; reading a pixel back makes the canvas take (and clear) its memory now.
    ctx.fillRect(0, 0, 1, 1);
    ctx.clearRect(0, 0, 1, 1);
    ctx.getImageData(0, 0, 1, 1);
    spares.push({ w: size.w, h: size.h, canvas });
    later(next);
  };
  later(next);
}

/** Draws the pieces at `boxes`; null when no 2D context can be had. */
export function drawPieces(
  l: OuterSource,
  pixelW: number,
  pixelH: number,
  boxes: readonly OuterPieceBox[],
): OuterPiece[] | null {
  const pieces: OuterPiece[] = [];
  for (const { image, core } of boxes) {
    const canvas = takeCanvas(image.w, image.h);
    const ctx = canvas.getContext("2d");
    if (!ctx) {
      pieces.forEach((p) => p.bitmap.close());
      return null;
    }
    drawOuterPiece(ctx, l, pixelW, pixelH, image);
    pieces.push({ bitmap: canvas.transferToImageBitmap(), image, core });
  }
  return pieces;
}

/**
 * The outer image: drawn here as pieces that come faded with the main area
 * cut out, so the page only draws them; from the SVG blob as one
 * undecorated bitmap.
 */
export async function rasteriseOuter(
  l: OuterSource,
  svgOuter: () => string,
  pixelW: number,
  pixelH: number,
): Promise<OuterRaster> {
  if (typeof OffscreenCanvas !== "undefined" && typeof Path2D !== "undefined") {
    const g: FadeGeometry = { imageW: pixelW, imageH: pixelH, gridW: l.grid.GW, gridH: l.grid.GH, clip: l.grid.clip };
    const pieces = drawPieces(l, pixelW, pixelH, outerPieceBoxes(g));
    if (pieces) return { pieces, faded: true };
  }
  const blob = new Blob([svgOuter()], { type: "image/svg+xml" });
  const bitmap = await createImageBitmap(blob, { resizeWidth: pixelW, resizeHeight: pixelH, resizeQuality: "high" });
  return { bitmap, faded: false };
}
