/*
 * What the static map shows in world coordinates: the faded outer landscape,
 * the main contour strokes and the markers, with the record that says when
 * two drawings show the same thing.
 */
import type { OuterImage, ReadyLandscape } from "../contour/client";
import { mapPadding } from "../state/constants";
import { drawMarkers, type MarkerLayout } from "./drawMarkers";
import type { MarkerShape } from "./geometry";

export const outerAlpha = 0.7;
const mainLineWidth = 0.3;
const defaultStroke = "rgb(160,160,160)";
/** Above this many pixels the main strokes are drawn directly instead of cached. */
const strokeCacheMaxPixels = 8_000_000;

/** The landscape fields the drawing reads. */
export type WorldLandscape = Pick<ReadyLandscape, "key" | "paths" | "strokes" | "gridW" | "gridH" | "clip">;

/** Everything the static layer shows besides where it is placed. */
export interface WorldContent {
  landscape: WorldLandscape | null;
  faded: OuterImage | null;
  layout: MarkerLayout | null;
  shapes: readonly (MarkerShape | undefined)[];
  activeShape: MarkerShape;
  selectedIdx: number | null;
  /** Indices of the selected set, ascending. */
  selected: readonly number[];
  highlightScale: number;
  /** The canvas's CSS size (the viewport's width and height). */
  width: number;
  height: number;
  /** The landscape's extension factor. */
  ext: number;
}

/** A world-coordinate rectangle. */
export interface WorldBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export const sameWorld = (a: WorldContent, b: WorldContent) =>
  a.landscape === b.landscape &&
  a.faded === b.faded &&
  a.layout === b.layout &&
  a.shapes === b.shapes &&
  a.activeShape === b.activeShape &&
  a.selectedIdx === b.selectedIdx &&
  a.highlightScale === b.highlightScale &&
  a.width === b.width &&
  a.height === b.height &&
  a.ext === b.ext &&
  a.selected.length === b.selected.length &&
  a.selected.every((v, i) => v === b.selected[i]);

/** Where the landscape lies: the drawing area grown by `ext`, centred on it. */
export function landscapeBox(width: number, height: number, ext: number) {
  const innerW = width - 2 * mapPadding;
  const innerH = height - 2 * mapPadding;
  const K = innerW * ext;
  const T = innerH * ext;
  return { x: mapPadding - (K - innerW) / 2, y: mapPadding - (T - innerH) / 2, w: K, h: T };
}

/** Everything that can be drawn: the landscape and the canvas's own rectangle, where the markers lie. */
export function worldBounds(content: WorldContent): WorldBox {
  const { width, height } = content;
  if (!content.landscape) return { x0: 0, y0: 0, x1: width, y1: height };
  const l = landscapeBox(width, height, content.ext);
  return {
    x0: Math.min(0, l.x),
    y0: Math.min(0, l.y),
    x1: Math.max(width, l.x + l.w),
    y1: Math.max(height, l.y + l.h),
  };
}

/** The main contour strokes rendered once at one zoom and ratio, and where they lie in the landscape box. */
export interface StrokeImage {
  canvas: HTMLCanvasElement;
  originX: number;
  originY: number;
  /** Device pixels per world pixel the image was rendered at. */
  scale: number;
}

function strokePaths(ctx: CanvasRenderingContext2D, l: WorldLandscape) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(l.clip.x, l.clip.y, l.clip.w, l.clip.h);
  ctx.clip();
  ctx.lineWidth = mainLineWidth;
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  ctx.globalAlpha = 1;
  l.paths.forEach((path, i) => {
    ctx.strokeStyle = l.strokes[i] ?? defaultStroke;
    ctx.stroke(path);
  });
  ctx.restore();
}

const hasStrokes = (l: WorldLandscape) => l.paths.length > 0 && l.gridW > 1 && l.gridH > 1;

/**
 * The main strokes of the last landscape, zoom and ratio as an image, or
 * null when they are drawn directly (too many pixels, or nothing to draw).
 */
export function createStrokeCache(makeCanvas: (w: number, h: number) => HTMLCanvasElement) {
  let cached: (StrokeImage & { key: string }) | null = null;
  return (content: WorldContent, zoom: number, ratio: number): StrokeImage | null => {
    const l = content.landscape;
    if (!l || !hasStrokes(l)) return null;
    const box = landscapeBox(content.width, content.height, content.ext);
    const sx = box.w / l.gridW;
    const sy = box.h / l.gridH;
    const pxW = Math.ceil(l.clip.w * sx * zoom * ratio) + 2;
    const pxH = Math.ceil(l.clip.h * sy * zoom * ratio) + 2;
    if (pxW * pxH > strokeCacheMaxPixels) return null;
    const key = [l.key, box.w, box.h, zoom, ratio].join("|");
    if (cached?.key === key) return cached;
    const canvas = makeCanvas(pxW, pxH);
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.scale(zoom * ratio, zoom * ratio);
    ctx.translate(-l.clip.x * sx, -l.clip.y * sy);
    ctx.scale(sx, sy);
    strokePaths(ctx, l);
    cached = { key, canvas, originX: l.clip.x * sx, originY: l.clip.y * sy, scale: zoom * ratio };
    return cached;
  };
}

/**
 * The faded outer image over the landscape box. A piece that stands for
 * only part of its image is clipped to that part; its border beyond feeds
 * the filtering at the seam, so pieces meet as the whole image would.
 */
export function drawOuterImage(
  ctx: CanvasRenderingContext2D,
  outer: OuterImage,
  box: { x: number; y: number; w: number; h: number },
): void {
  const sx = box.w / outer.width;
  const sy = box.h / outer.height;
  ctx.save();
  ctx.globalAlpha = outerAlpha;
  for (const { image, at, core } of outer.pieces) {
    if (core) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(box.x + core.x * sx, box.y + core.y * sy, core.w * sx, core.h * sy);
      ctx.clip();
    }
    ctx.drawImage(image, box.x + at.x * sx, box.y + at.y * sy, at.w * sx, at.h * sy);
    if (core) ctx.restore();
  }
  ctx.restore();
}

/** How far a marker's drawing reaches from its centre, per unit of radius (a cross with its line). */
const markerReach = 1.5;

/**
 * Draws the content; `ctx` maps world coordinates onto its canvas. Markers
 * outside every box of `regions` (the parts of the canvas being drawn) are
 * left out; they would not touch a drawn pixel.
 */
export function drawWorld(
  ctx: CanvasRenderingContext2D,
  content: WorldContent,
  regions: readonly WorldBox[],
  strokeImage: StrokeImage | null = null,
): void {
  const l = content.landscape;
  if (l) {
    const box = landscapeBox(content.width, content.height, content.ext);
    if (content.faded) drawOuterImage(ctx, content.faded, box);
    if (strokeImage) {
      const { canvas, originX, originY, scale } = strokeImage;
      ctx.drawImage(canvas, box.x + originX, box.y + originY, canvas.width / scale, canvas.height / scale);
    } else if (hasStrokes(l)) {
      ctx.save();
      ctx.translate(box.x, box.y);
      ctx.scale(box.w / l.gridW, box.h / l.gridH);
      strokePaths(ctx, l);
      ctx.restore();
    }
  }
  if (content.layout) {
    const shapeList = content.shapes;
    const selectedSet = new Set(content.selected);
    drawMarkers(ctx, content.layout, {
      selectedIdx: content.selectedIdx,
      selectedSet,
      highlightScale: content.highlightScale,
      shapeFor: (i) => shapeList[i],
      activeShape: content.activeShape,
      touches: (x, y, radius) => {
        const e = Math.max(2.2, radius) * markerReach;
        return regions.some((b) => x + e >= b.x0 && x - e <= b.x1 && y + e >= b.y0 && y - e <= b.y1);
      },
    });
  }
}
