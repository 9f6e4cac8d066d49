/*
 * The postcard thumbnail: 220 x 140 CSS pixels of the map around the pin,
 * with the pin marked, as a PNG data URL.
 */
import { thumbHeight, thumbWidth } from "../state/constants";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export interface ThumbnailGeometry {
  /** Source rectangle in canvas (backing-store) pixels. */
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  /** The pin mark in thumbnail CSS pixels. */
  markX: number;
  markY: number;
}

/**
 * The crop around the pin at screen position (x, y) on a canvas of
 * `canvasW` x `canvasH` backing pixels with backing scale s.
 */
export function thumbnailGeometry(
  x: number,
  y: number,
  s: number,
  canvasW: number,
  canvasH: number,
): ThumbnailGeometry {
  const sw = thumbWidth * s;
  const sh = thumbHeight * s;
  const sx = clamp((x - thumbWidth / 2) * s, 0, Math.max(0, canvasW - sw));
  const sy = clamp((y - thumbHeight / 2) * s, 0, Math.max(0, canvasH - sh));
  return {
    sx,
    sy,
    sw,
    sh,
    markX: clamp((x * s - sx) / s, 6, thumbWidth - 6),
    markY: clamp((y * s - sy) / s, 6, thumbHeight - 6),
  };
}

export interface ThumbnailInput {
  canvas: HTMLCanvasElement | undefined;
  /** The pin in screen coordinates, or null without a pin. */
  pinOnScreen: () => [number, number] | null;
  devicePixelRatio: () => number | undefined;
  /** The map canvas's backing scale, or undefined when unset. */
  canvasScale: () => number | undefined;
  makeCanvas: (width: number, height: number) => HTMLCanvasElement;
}

export function capturePostcardThumbnail(input: ThumbnailInput): string | null {
  const { canvas } = input;
  const pin = input.pinOnScreen();
  if (!canvas || !pin) return null;
  const r = input.devicePixelRatio() || 1;
  const s = input.canvasScale() || r;
  const image = input.makeCanvas(Math.round(thumbWidth * r), Math.round(thumbHeight * r));
  const ctx = image.getContext("2d");
  if (!ctx) return null;
  const g = thumbnailGeometry(pin[0], pin[1], s, canvas.width, canvas.height);
  ctx.scale(r, r);
  ctx.drawImage(canvas, g.sx, g.sy, g.sw, g.sh, 0, 0, thumbWidth, thumbHeight);
  ctx.beginPath();
  ctx.arc(g.markX, g.markY, 4.5, 0, 2 * Math.PI);
  ctx.fillStyle = "rgba(88, 240, 194, 0.95)";
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = "rgba(0, 0, 0, 0.4)";
  ctx.stroke();
  return image.toDataURL("image/png");
}
