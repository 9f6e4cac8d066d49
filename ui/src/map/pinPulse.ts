/* The pin with its two pulse rings, drawn each frame while playback runs. */
import type { CloudStatsSnapshot, Point } from "../backend/types";
import type { PixelRect } from "./sceneLayer";
import type { ViewportState } from "./viewport";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export interface PinPulseInput {
  viewport: ViewportState;
  scale: number;
  pin: Point | null;
  timeMs: number;
  cloudStats: CloudStatsSnapshot | null;
  iris: number;
  audioRunning: boolean;
}

interface Ring {
  radius: number;
  alpha: number;
  lineWidth: number;
}

/** The pin is drawn only while playback runs. */
export const pinPulseShown = (p: PinPulseInput): p is PinPulseInput & { pin: Point } => !!p.pin && p.audioRunning;

/** The dot's radius and the two rings, in world units. */
function pulseShape(p: PinPulseInput): { dot: number; rings: Ring[] } {
  const { zoom } = p.viewport;
  const c = 6 / zoom;
  const avgDuration = p.cloudStats?.avg_duration_ms;
  const avgRms = p.cloudStats?.avg_rms;
  const period = typeof avgDuration === "number" ? clamp(avgDuration, 160, 2000) : 600;
  const q = typeof avgRms === "number" ? clamp(avgRms, 0.15, 1) : 0.3;
  const rings = [0, period / 2].map((shift) => {
    const g = ((((p.timeMs + shift) % period) + period) % period) / period;
    const f = 1 - (1 - g) ** 2;
    return {
      radius: c + 6 / zoom + (f * (14 + 10 * q)) / zoom + (12 + 40 * p.iris) / zoom,
      alpha: (1 - g) * (0.2 + 0.6 * q),
      lineWidth: (1.2 + 1.4 * q) / zoom,
    };
  });
  return { dot: c, rings };
}

export function drawPinPulse(ctx: CanvasRenderingContext2D, p: PinPulseInput): void {
  if (!pinPulseShown(p)) return;
  const { zoom, offsetX, offsetY } = p.viewport;
  ctx.save();
  if (p.scale !== 1) ctx.scale(p.scale, p.scale);
  if (offsetX !== 0 || offsetY !== 0) ctx.translate(offsetX, offsetY);
  if (zoom !== 1) ctx.scale(zoom, zoom);
  const [x, y] = p.pin;
  const { dot, rings } = pulseShape(p);
  for (const ring of rings) {
    ctx.strokeStyle = `rgba(255,220,190,${ring.alpha})`;
    ctx.lineWidth = ring.lineWidth;
    ctx.beginPath();
    ctx.arc(x, y, ring.radius, 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.fillStyle = "rgb(13,232,24)";
  ctx.beginPath();
  ctx.arc(x, y, dot, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}

/** Device pixels beyond a shape's edge that antialiasing may touch. */
const edgePad = 2;

/**
 * The whole device pixels `drawPinPulse` can touch on a context with the
 * identity transform: null when it draws nothing, undefined when the
 * drawing cannot be bounded (a value that is not finite).
 */
export function pinPulseBounds(p: PinPulseInput): PixelRect | null | undefined {
  if (!pinPulseShown(p)) return null;
  const { zoom, offsetX, offsetY } = p.viewport;
  const { dot, rings } = pulseShape(p);
  const reach = Math.max(Math.abs(dot), ...rings.map((r) => Math.abs(r.radius) + Math.abs(r.lineWidth) / 2));
  const k = p.scale * zoom;
  const cx = p.scale * (offsetX + zoom * p.pin[0]);
  const cy = p.scale * (offsetY + zoom * p.pin[1]);
  const r = Math.abs(k) * reach + edgePad;
  const box = {
    x0: Math.floor(cx - r),
    y0: Math.floor(cy - r),
    x1: Math.ceil(cx + r),
    y1: Math.ceil(cy + r),
  };
  return Object.values(box).every(Number.isFinite) ? box : undefined;
}
