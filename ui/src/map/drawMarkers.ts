/* Marker layout (cached) and marker drawing of the static map layer. */
import type { Point } from "../backend/types";
import { mapPadding } from "../state/constants";
import { markerFill } from "./colorMap";
import { clampedInnerPoint, markerRadius, type MapBounds, type MarkerShape } from "./geometry";

export interface MarkerLayout {
  x: Float64Array;
  y: Float64Array;
  radius: Float64Array;
  fill: string[];
}

export interface MarkerLayoutInput {
  points: readonly Point[];
  positions: readonly number[];
  rms: readonly number[];
  width: number;
  height: number;
  bounds: MapBounds | null;
  colorMap: string;
}

const r4 = (v: number) => Math.round(v * 1e4);

export function layoutMarkers(input: MarkerLayoutInput, bounds: MapBounds): MarkerLayout {
  const { points, positions, rms, width, height } = input;
  const innerW = width - 2 * mapPadding;
  const innerH = height - 2 * mapPadding;
  let maxRms = 1e-6;
  for (let i = 0; i < points.length; i++) if ((rms[i] ?? 0) > maxRms) maxRms = rms[i];
  const n = points.length;
  const layout: MarkerLayout = {
    x: new Float64Array(n),
    y: new Float64Array(n),
    radius: new Float64Array(n),
    fill: [],
  };
  for (let i = 0; i < n; i++) {
    const [x, y] = clampedInnerPoint(points[i], bounds, innerW, innerH);
    layout.x[i] = x + mapPadding;
    layout.y[i] = y + mapPadding;
    layout.radius[i] = markerRadius(rms[i] ?? 0, maxRms);
    layout.fill.push(markerFill(input.colorMap, positions[i] ?? 0));
  }
  return layout;
}

/** Reuses the last layout while the lists are the same objects and the geometry is unchanged. */
export function createMarkerLayoutCache(computeBounds: (points: readonly Point[]) => MapBounds | null) {
  let last: { input: MarkerLayoutInput; key: string; layout: MarkerLayout } | null = null;
  return (input: MarkerLayoutInput): MarkerLayout | null => {
    const bounds = input.bounds ?? computeBounds(input.points);
    if (!bounds) return null;
    const key = [
      input.width,
      input.height,
      mapPadding,
      r4(bounds.minX),
      r4(bounds.maxX),
      r4(bounds.minY),
      r4(bounds.maxY),
      input.colorMap,
    ].join("|");
    if (
      last &&
      last.key === key &&
      last.input.points === input.points &&
      last.input.positions === input.positions &&
      last.input.rms === input.rms
    ) {
      return last.layout;
    }
    const layout = layoutMarkers(input, bounds);
    last = { input, key, layout };
    return layout;
  };
}

export function drawMarker(ctx: CanvasRenderingContext2D, shape: MarkerShape, x: number, y: number, radius: number) {
  const s = Math.max(2.2, radius);
  switch (shape) {
    case "circle":
      ctx.beginPath();
      ctx.arc(x, y, s, 0, Math.PI * 2);
      ctx.fill();
      return;
    case "square":
      ctx.fillRect(x - 0.95 * s, y - 0.95 * s, 1.9 * s, 1.9 * s);
      return;
    case "triangle": {
      const h = 1.025 * s;
      ctx.beginPath();
      ctx.moveTo(x, y - h);
      ctx.lineTo(x + 0.92 * h, y + h);
      ctx.lineTo(x - 0.92 * h, y + h);
      ctx.closePath();
      ctx.fill();
      return;
    }
    default: {
      const e = 0.95 * s;
      ctx.strokeStyle = ctx.fillStyle;
      ctx.lineCap = "round";
      ctx.lineWidth = Math.max(1.6, 0.75 * s);
      ctx.beginPath();
      ctx.moveTo(x - e, y - e);
      ctx.lineTo(x + e, y + e);
      ctx.moveTo(x + e, y - e);
      ctx.lineTo(x - e, y + e);
      ctx.stroke();
    }
  }
}

export interface MarkerDrawOptions {
  selectedIdx: number | null;
  selectedSet: ReadonlySet<number>;
  highlightScale: number;
  shapeFor: (i: number) => MarkerShape | undefined;
  activeShape: MarkerShape;
  /** Whether a marker at (x, y) of this radius can touch the pixels being drawn; absent: always. */
  touches?: (x: number, y: number, radius: number) => boolean;
}

export function drawMarkers(ctx: CanvasRenderingContext2D, layout: MarkerLayout, o: MarkerDrawOptions) {
  const n = layout.x.length;
  for (let i = 0; i < n; i++) {
    const inSet = o.selectedSet.has(i);
    const highlighted = i === o.selectedIdx || inSet;
    const radius = inSet ? layout.radius[i] * o.highlightScale : layout.radius[i];
    const x = layout.x[i];
    const y = layout.y[i];
    if (o.touches && !o.touches(x, y, radius)) continue;
    if (highlighted) {
      ctx.globalAlpha = 1;
      const g = ctx.createRadialGradient(x, y, 0, x, y, 1.5 * radius);
      g.addColorStop(0, "rgba(13, 232, 24, 1)");
      g.addColorStop(0.5, "rgba(0, 180, 0, 0.8)");
      g.addColorStop(1, "rgba(0, 100, 0, 0)");
      ctx.fillStyle = g;
    } else {
      ctx.globalAlpha = 0.75;
      ctx.fillStyle = layout.fill[i];
    }
    drawMarker(ctx, o.shapeFor(i) ?? o.activeShape, x, y, radius);
  }
  ctx.globalAlpha = 1;
}
