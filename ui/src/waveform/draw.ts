/*
 * Drawing of the waveform strip in CSS pixels: the overview (static layer)
 * and the activity overlay with one lane per slot. Rectangles are gathered
 * by colour and alpha, neighbours of one style merged, and filled one style
 * after another, so a frame costs a few fills however many segments sound.
 */
import { gradientAt } from "../map/colorMap";
import type { OneShotPhaseEvent, PlayMode } from "../state/types";
import { isLiveEvent, type ActivePlayhead, type CloudSlotActivity, type SlotLayer } from "./derive";

/** The few context operations the strip uses (a canvas 2-D context provides them). */
export interface StripContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  fillRect(x: number, y: number, w: number, h: number): void;
  strokeRect(x: number, y: number, w: number, h: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
const overviewScale = 0.95;
const frameColor = "rgba(250,235,215,0.1)";
export const freePhaseRate = 0.00045;
export const inactiveAlpha = 0.08;
/** Levels at or below this do not sound. */
export const silentLevel = 0.01;

/** Overview colour at t: the gradient moved halfway towards mid grey, as 8-bit channels. */
export function overviewColor(colorMap: string, t: number): [number, number, number] {
  const [r, g, b] = gradientAt(colorMap, t);
  const grey = (v: number) => Math.round(((v + 0.5) / 2) * 255);
  return [grey(r), grey(g), grey(b)];
}

/**
 * The bins where the 8-bit overview colour changes, with the fill style from
 * each on (a few hundred for thousands of bins). They depend only on the bin
 * count and the colour map, so the last ones are kept: redraws after a resize
 * compute no colour.
 */
let colourRuns: { bins: number; colorMap: string; starts: number[]; styles: string[] } | null = null;

function overviewRuns(bins: number, colorMap: string) {
  if (colourRuns?.bins === bins && colourRuns.colorMap === colorMap) return colourRuns;
  const starts: number[] = [];
  const styles: string[] = [];
  let colour = -1;
  for (let i = 0; i < bins; i++) {
    const [r, g, b] = overviewColor(colorMap, bins === 1 ? 0 : i / (bins - 1));
    const key = (r << 16) | (g << 8) | b;
    if (key !== colour) {
      colour = key;
      starts.push(i);
      styles.push(`rgb(${r},${g},${b})`);
    }
  }
  starts.push(bins);
  colourRuns = { bins, colorMap, starts, styles };
  return colourRuns;
}

/** Draws the min/max bars of an overview and the frame; the fill style changes only with the 8-bit colour. */
export function drawOverview(
  ctx: StripContext,
  overview: readonly number[],
  W: number,
  H: number,
  colorMap: string,
): void {
  const K = Math.floor(overview.length / 2);
  const mid = H / 2;
  const { starts, styles } = overviewRuns(K, colorMap);
  for (let run = 0; run < styles.length; run++) {
    ctx.fillStyle = styles[run];
    for (let i = starts[run]; i < starts[run + 1]; i++) {
      const min = (Number(overview[2 * i]) || 0) * overviewScale;
      const max = (Number(overview[2 * i + 1]) || 0) * overviewScale;
      const top = mid - max * mid;
      const bottom = mid - min * mid;
      const x0 = (i / K) * W;
      const x1 = ((i + 1) / K) * W + 1;
      ctx.fillRect(x0, Math.min(top, bottom), x1 - x0, Math.max(1, Math.abs(top - bottom)));
    }
  }
  ctx.strokeStyle = frameColor;
  ctx.lineWidth = 1;
  ctx.strokeRect(0.5, 0.5, W - 1, H - 1);
}

/** Top and height of the lane of a slot; lanes are stacked from the bottom. */
export function laneOf(slot: number, H: number): { top: number; height: number } {
  const h = (H / 4) * 0.8;
  const r = Math.min(3, Math.max(0, Math.floor(slot)));
  return { top: H - h - r * h - 2 - 2 * r, height: h };
}

/** The start and drawn width of segment q as fractions and pixels; null outside the positions. */
export function segmentSpan(positions: readonly number[], q: number, W: number): { x: number; w: number } | null {
  if (!(q >= 0 && q < positions.length)) return null;
  const s = clamp01(positions[q]);
  const next = positions[q + 1];
  const e = q === positions.length - 1 || !Number.isFinite(next) ? 1 : Math.max(s, Math.min(1, next));
  return { x: s * W, w: Math.max(1, Math.max(1e-6, e - s) * W) };
}

export const activeAlpha = (level: number) => Math.min(0.95, Math.max(0.12, 0.15 + level ** 4 * 127));

const parseHex = (color: string): [number, number, number] | null => {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color);
  if (!m) return null;
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
};

/** A layer colour as a function of alpha; colours that are not 3- or 6-digit hex fall back to a pale pink. */
export function layerFill(color: string): (alpha: number) => string {
  const [r, g, b] = parseHex(color) ?? [255, 235, 255];
  return (alpha) => `rgba(${r},${g},${b},${alpha})`;
}

/**
 * Rectangles gathered per fill style, painted in the order the styles first
 * appeared. A rectangle that continues the last one of its style on the same
 * row (touching or overlapping it) extends it, so a run of neighbouring
 * segments is one fill and their shared edges do not blend twice.
 */
class RectBatch {
  private readonly byStyle = new Map<string, number[]>();

  add(style: string, x: number, y: number, w: number, h: number) {
    let list = this.byStyle.get(style);
    if (!list) this.byStyle.set(style, (list = []));
    const n = list.length;
    if (n > 0 && list[n - 3] === y && list[n - 1] === h && x >= list[n - 4] && x <= list[n - 4] + list[n - 2]) {
      list[n - 2] = Math.max(list[n - 2], x + w - list[n - 4]);
      return;
    }
    list.push(x, y, w, h);
  }

  paint(ctx: StripContext) {
    for (const [style, r] of this.byStyle) {
      ctx.fillStyle = style;
      for (let i = 0; i < r.length; i += 4) ctx.fillRect(r[i], r[i + 1], r[i + 2], r[i + 3]);
    }
    this.byStyle.clear();
  }
}

export interface OverlayInput {
  audioRunning: boolean;
  playMode: PlayMode;
  positions: readonly number[];
  layers: readonly SlotLayer[];
  oneShotEvents: readonly OneShotPhaseEvent[];
  cloudActive: readonly CloudSlotActivity[];
  activePlayhead: ActivePlayhead | null;
}

/** Whether the overlay shows nothing: audio is stopped, or there are neither positions nor layers. */
export const overlayBlank = (input: OverlayInput): boolean =>
  !input.audioRunning || (input.positions.length === 0 && input.layers.length === 0);

/** Clears the overlay and draws what sounds; nothing while audio is stopped. */
export function drawOverlay(ctx: StripContext, input: OverlayInput, W: number, H: number, nowMs: number): void {
  ctx.clearRect(0, 0, W, H);
  if (overlayBlank(input)) return;
  // Inactive rectangles go under the active ones of the same layer.
  const under = new RectBatch();
  const over = new RectBatch();
  for (const layer of input.layers) {
    const lane = laneOf(layer.slot, H);
    const fill = layerFill(layer.color);
    const quiet = fill(inactiveAlpha);
    const levelAt = (q: number) => {
      const v = layer.levels[q];
      return typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0.02, v)) : 0.02;
    };
    const inactive = (q: number) => {
      const span = segmentSpan(layer.positions, q, W);
      if (span) under.add(quiet, span.x, lane.top, span.w, lane.height);
    };
    const active = (q: number, f: number) => {
      const span = segmentSpan(layer.positions, q, W);
      if (!span) return;
      const w = Math.max(0.5, span.w * clamp01(f));
      over.add(fill(activeAlpha(levelAt(q))), span.x, lane.top, w, lane.height);
    };
    const n = layer.positions.length;
    if (input.playMode === "oneShot") {
      const live = input.oneShotEvents.filter(
        (e) => e.slot === layer.slot && isLiveEvent(e, nowMs) && nowMs - e.startedAtMs > 0,
      );
      const sounding = new Set(live.map((e) => e.segmentIndex));
      for (let q = 0; q < n; q++) if (!sounding.has(q)) inactive(q);
      for (const e of live) active(e.segmentIndex, (nowMs - e.startedAtMs) / e.durationMs);
    } else if (input.playMode === "oneLoop") {
      if (n === 0) continue;
      let playing = -1;
      for (let q = 0; q < layer.levels.length; q++) {
        if (layer.levels[q] > silentLevel) {
          playing = q;
          break;
        }
      }
      for (let q = 0; q < n; q++) if (q !== playing) inactive(q);
      if (playing >= 0)
        active(playing, input.activePlayhead ? input.activePlayhead.phase : (nowMs * freePhaseRate) % 1);
    } else {
      const phases = new Map<number, number>();
      for (const e of input.cloudActive.find((a) => a.slot === layer.slot)?.entries ?? []) {
        if (!phases.has(e.segmentIndex)) phases.set(e.segmentIndex, e.phase);
      }
      for (let q = 0; q < layer.levels.length; q++) {
        if (!(layer.levels[q] > silentLevel)) continue;
        const phase = phases.get(q);
        if (phase === undefined) inactive(q);
        else active(q, phase);
      }
    }
    under.paint(ctx);
    over.paint(ctx);
  }
}
