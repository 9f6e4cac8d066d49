/*
 * The contour landscape as pure functions: a sum of four sine waves seeded
 * by the anchor points' statistics and a seed value, its contour levels as
 * SVG path data, the rings that contour following walks, and the two SVG
 * documents. The worker wraps these; tests and the benchmark call them.
 */
import { gradientAt } from "../map/colorMap";
import { baseGrid, field, greyscaleTable, levelTableFor, minGrid, strokes, type LevelTable } from "./constants";
import { createContourGenerator, type ContourGenerator, type FlatPolygon, type FlatRing } from "./isorings";

/** Anchor points as [x, y] pairs, or flat as x0, y0, x1, y1, … (what the page sends). */
export type AnchorPoints = readonly (readonly [number, number])[] | Float64Array;

export interface LandscapeRequest {
  token: number;
  points: AnchorPoints;
  width: number;
  height: number;
  canvasScale: number;
  colorMap: string;
  extendedScale: number;
  greyscaleOnly: boolean;
  plasmaSeed: number;
}

export interface ContourRing {
  id: string;
  points: [number, number][];
}

export interface GridSize {
  gw: number;
  gh: number;
  GW: number;
  GH: number;
  clip: { x: number; y: number; w: number; h: number };
}

export interface Landscape {
  grid: GridSize;
  lo: number;
  hi: number;
  thresholds: number[];
  /** Kept levels, in order: path data (written when first read), its rings, threshold, main stroke colour. */
  levels: { readonly path: string; rings: FlatRing[]; threshold: number; stroke: string }[];
  rings: ContourRing[];
  greyscale: boolean;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function gridSize(width: number, height: number, extendedScale: number): GridSize {
  const a = width > 0 && height > 0 ? width / height : 1;
  const gw = Math.max(minGrid, Math.round(baseGrid * Math.sqrt(a)));
  const gh = Math.max(minGrid, Math.round(baseGrid / Math.sqrt(a)));
  const e = Math.max(1, extendedScale);
  const GW = Math.max(gw, Math.round(gw * e));
  const GH = Math.max(gh, Math.round(gh * e));
  return { gw, gh, GW, GH, clip: { x: (GW - gw) / 2, y: (GH - gh) / 2, w: gw, h: gh } };
}

/** The points as x0, y0, x1, y1, … */
export function flatPoints(points: AnchorPoints): Float64Array {
  if (points instanceof Float64Array) return points;
  const out = new Float64Array(2 * points.length);
  points.forEach(([x, y], i) => {
    out[2 * i] = x;
    out[2 * i + 1] = y;
  });
  return out;
}

export const pointCount = (points: AnchorPoints) =>
  points instanceof Float64Array ? points.length >> 1 : points.length;

export function pointStats(points: AnchorPoints) {
  const n = pointCount(points);
  if (n === 0) return { n, meanX: 0, meanY: 0, stdX: 1, stdY: 1 };
  const xy = flatPoints(points);
  let sx = 0;
  let sy = 0;
  for (let i = 0; i < 2 * n; i += 2) {
    sx += xy[i];
    sy += xy[i + 1];
  }
  const meanX = sx / n;
  const meanY = sy / n;
  let vx = 0;
  let vy = 0;
  for (let i = 0; i < 2 * n; i += 2) {
    vx += (xy[i] - meanX) ** 2;
    vy += (xy[i + 1] - meanY) ** 2;
  }
  return { n, meanX, meanY, stdX: Math.sqrt(vx / n), stdY: Math.sqrt(vy / n) };
}

export function fieldParams(stats: ReturnType<typeof pointStats>, plasmaSeed: number) {
  const { n, meanX, meanY, stdX, stdY } = stats;
  const k = clamp((stdX + stdY) * field.spread, field.scaleMin, field.scaleMax);
  const R = clamp(Number.isFinite(plasmaSeed) ? plasmaSeed : field.seedMin, field.seedMin, field.seedMax);
  const C = (R - 0.1) / 1.9;
  const g = 2 * Math.PI * C;
  const w = 0.65 + 1.25 * C;
  const Wx = 1.8 * Math.cos(1.7 * g);
  const Wy = 1.8 * Math.sin(1.3 * g);
  const phi = (field.phaseMeanX * meanX + field.phaseMeanY * meanY) * field.phaseOverall + 1.35 * g;
  const ox = field.offsetMean * meanX + field.offsetSpread * stdX + Wx * k;
  const oy = field.offsetMean * meanY + field.offsetSpread * stdY + Wy * k;
  const [skewLo, skewHi] = n < 5 ? field.skewFewPoints : field.skew;
  const sigma = clamp(R + stdX / (stdY === 0 ? 1 : stdY) + 0.45 * Math.sin(0.8 * g), skewLo, skewHi);
  return { k, w, Wx, Wy, phi, ox, oy, sigma };
}

/** Row by row, row 0 at the top, as 32-bit floats (into `into` when it has the size). */
export function computeField(
  GW: number,
  GH: number,
  p: ReturnType<typeof fieldParams>,
  into?: Float32Array,
): Float32Array {
  const values = into?.length === GW * GH ? into : new Float32Array(GW * GH);
  const tau = 2 * Math.PI;
  const { k, w, Wx, Wy, phi, ox, oy, sigma } = p;
  for (let r = 0; r < GH; r++) {
    const v = r / GH - 0.5;
    const Y = (v * (2 - w) + 0.12 * Wy) * k * tau - oy;
    const sinY = Math.sin((Y + phi) * sigma);
    for (let c = 0; c < GW; c++) {
      const u = c / GW - 0.5;
      const X = (u * w + 0.12 * Wx) * k * tau - ox;
      values[r * GW + c] =
        Math.sin(X + phi) +
        sinY +
        Math.sin((X * sigma + Y + phi) / 2) +
        Math.sin(Math.sqrt(X * X + Y * Y) * 1.618 * sigma + phi);
    }
  }
  return values;
}

export function fieldExtent(values: Float32Array): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return [lo, hi];
}

/** lo + s, lo + 2s, … while strictly below hi − s (accumulated, as the sum drifts). */
export function thresholdsFor(lo: number, hi: number, divisions: number): number[] {
  const s = (hi - lo) / divisions;
  const out: number[] = [];
  if (!(s > 0)) return out;
  for (let t = lo + s; t < hi - s; t += s) out.push(t);
  return out;
}

/** Indices of the levels kept under the path limit. */
export function selectLevelIndices(count: number, limit: number): number[] {
  const all = Array.from({ length: count }, (_, i) => i);
  if (count <= limit) return all;
  const stride = Math.max(1, Math.floor(count / limit));
  return all.filter((i) => i % stride === 0);
}

/**
 * Path text written as bytes into one buffer and decoded once per level: a
 * flat string, with none of the small strings and joins that building it by
 * concatenation leaves for the collector.
 */
let bytes = new Uint8Array(1 << 16);
let length = 0;
const decoder = new TextDecoder();
const [cM, cL, cZ, cComma, cDot, cMinus, c0] = [..."MLZ,.-0"].map((ch) => ch.charCodeAt(0));

function put(byte: number) {
  if (length === bytes.length) {
    const more = new Uint8Array(bytes.length * 2);
    more.set(bytes);
    bytes = more;
  }
  bytes[length++] = byte;
}

function putText(text: string) {
  for (let i = 0; i < text.length; i++) put(text.charCodeAt(i));
}

function putWhole(n: number) {
  if (n >= 10) putWhole(Math.floor(n / 10));
  put(c0 + (n % 10));
}

/**
 * `String(Math.round(v * 1000) / 1000)` from integers: the double nearest a
 * 3-decimal number prints as that number's digits, and integers print
 * without the shortest-digits search that a fraction costs.
 */
function putRounded3(v: number) {
  const k = Math.round(v * 1000);
  if (k === 0) return put(c0);
  const a = k < 0 ? -k : k;
  // Past 2^53 / 1000 the digits are no longer exact; so far from a grid this never draws.
  if (!(a <= 9e15)) return putText(String(Math.round(v * 1000) / 1000));
  const whole = Math.floor(a / 1000);
  const frac = a - whole * 1000;
  if (k < 0) put(cMinus);
  putWhole(whole);
  if (frac === 0) return;
  const d1 = Math.floor(frac / 100);
  const d2 = Math.floor(frac / 10) % 10;
  const d3 = frac % 10;
  put(cDot);
  put(c0 + d1);
  if (d2 !== 0 || d3 !== 0) put(c0 + d2);
  if (d3 !== 0) put(c0 + d3);
}

/**
 * SVG path data of a contour's polygons, character for character what
 * d3-geo's path with three digits writes: every ring without its closing
 * point, "Z" after each.
 */
export function pathData(polygons: readonly FlatPolygon[]): string {
  length = 0;
  for (const polygon of polygons)
    for (const ring of polygon) {
      const n = ring.length - 2;
      for (let i = 0; i < n; i += 2) {
        put(i === 0 ? cM : cL);
        putRounded3(ring[i]);
        put(cComma);
        putRounded3(ring[i + 1]);
      }
      put(cZ);
    }
  return decoder.decode(bytes.subarray(0, length));
}

/** A contour ring as a follow ring in [0, 1] of the extended grid, or null when too small. */
export function followRing(ring: FlatRing, GW: number, GH: number, table: LevelTable): [number, number][] | null {
  const kept: [number, number][] = [];
  // Only the points kept become pairs: most are dropped, and their pairs were most of the landscape's garbage.
  let lastX = 0;
  let lastY = 0;
  for (let i = 0; i < ring.length; i += 2) {
    const x = clamp(ring[i] / GW, 0, 1);
    const y = clamp(ring[i + 1] / GH, 0, 1);
    if (kept.length === 0 || Math.hypot(x - lastX, y - lastY) > table.minPointDistance) {
      kept.push([x, y]);
      lastX = x;
      lastY = y;
    }
  }
  if (kept.length < 3) return null;
  const first = kept[0];
  const last = kept[kept.length - 1];
  if (Math.hypot(last[0] - first[0], last[1] - first[1]) <= 1e-6) kept.pop();
  if (kept.length < 3) return null;
  if (kept.length <= table.ringBudget) return kept;
  return Array.from({ length: table.ringBudget }, (_, j) => kept[Math.floor((j * kept.length) / table.ringBudget)]);
}

/*
 * The field and the contour generator's tables are kept for the last grid
 * size: fresh memory costs more here than filling it, and the generator's
 * tables come back to their empty state after every level.
 */
let kept: { GW: number; GH: number; values: Float32Array; generator: ContourGenerator } | null = null;

function buffersFor(GW: number, GH: number) {
  if (kept?.GW !== GW || kept.GH !== GH)
    kept = { GW, GH, values: new Float32Array(GW * GH), generator: createContourGenerator(GW, GH) };
  return kept;
}

export function buildLandscape(req: LandscapeRequest): Landscape {
  const grid = gridSize(req.width, req.height, req.extendedScale);
  const greyscale = req.greyscaleOnly;
  const points = greyscale ? [] : req.points;
  const table = greyscale ? greyscaleTable : levelTableFor(pointCount(points));
  const buffers = buffersFor(grid.GW, grid.GH);
  const values = computeField(grid.GW, grid.GH, fieldParams(pointStats(points), req.plasmaSeed), buffers.values);
  const [lo, hi] = fieldExtent(values);
  const thresholds = thresholdsFor(lo, hi, table.divisions);
  const generator = buffers.generator;
  const levels: Landscape["levels"] = [];
  const rings: ContourRing[] = [];
  let full = false;
  for (const index of selectLevelIndices(thresholds.length, table.pathLimit)) {
    if (full) break;
    const threshold = thresholds[index];
    const polygons = generator.contour(values, threshold);
    // Every ring writes text, so a level has path data exactly when it has polygons.
    if (polygons.length === 0) continue;
    const i = levels.length;
    let stroke: string;
    if (greyscale) {
      stroke = strokes.greyMainCss;
    } else {
      const rgb = gradientAt(req.colorMap, (threshold - lo) / (hi - lo)).map((v) =>
        Math.round(v * 255 * strokes.colourFactor),
      );
      stroke = `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
      polygons.forEach((polygon, pi) => {
        polygon.forEach((ring, ri) => {
          if (full) return;
          if (rings.length >= table.maxRings) {
            full = true;
            return;
          }
          const follow = followRing(ring, grid.GW, grid.GH, table);
          if (follow) rings.push({ id: `${i}-${pi}-${ri}`, points: follow });
        });
      });
    }
    let d: string | null = null;
    levels.push({
      // The outer image is drawn from the rings; only the page's main strokes and the SVG documents read the text.
      get path() {
        return (d ??= pathData(polygons));
      },
      rings: polygons.flat(),
      threshold,
      stroke,
    });
  }
  return { grid, lo, hi, thresholds, levels, rings, greyscale };
}

const pathAttrs = `fill="none" stroke-width="${strokes.lineWidth}" stroke-linejoin="round" stroke-linecap="round"`;

function defs(grid: GridSize): string {
  const { GW, GH, clip } = grid;
  return (
    `<defs><radialGradient id="vg" cx="50%" cy="50%" r="70%">` +
    `<stop offset="0%" stop-color="white" stop-opacity="1"/>` +
    `<stop offset="70%" stop-color="white" stop-opacity="0.6"/>` +
    `<stop offset="100%" stop-color="white" stop-opacity="0"/></radialGradient>` +
    `<mask id="vm"><rect x="0" y="0" width="${GW}" height="${GH}" fill="url(#vg)"/></mask>` +
    `<clipPath id="cc"><rect x="${clip.x}" y="${clip.y}" width="${clip.w}" height="${clip.h}"/></clipPath></defs>`
  );
}

export function outerGroup(l: Landscape): string {
  const paths = l.levels
    .map((v) => `<path d="${v.path}" stroke="${strokes.outer}" stroke-opacity="${strokes.outerOpacity}" ${pathAttrs}/>`)
    .join("");
  return `<g mask="url(#vm)">${paths}</g>`;
}

export function mainGroup(l: Landscape): string {
  const paths = l.levels
    .map((v) =>
      l.greyscale
        ? `<path d="${v.path}" stroke="${strokes.greyMain}" stroke-opacity="${strokes.greyMainOpacity}" ${pathAttrs} shape-rendering="geometricPrecision"/>`
        : `<path d="${v.path}" stroke="${v.stroke}" ${pathAttrs} shape-rendering="geometricPrecision"/>`,
    )
    .join("");
  return `<g clip-path="url(#cc)">${paths}</g>`;
}

function svgDocument(l: Landscape, width: number, height: number, body: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${l.grid.GW} ${l.grid.GH}" ` +
    `width="${width}" height="${height}">${defs(l.grid)}${body}</svg>`
  );
}

export const outerSvg = (l: Landscape, w: number, h: number) => svgDocument(l, w, h, outerGroup(l));
export const fullSvg = (l: Landscape, w: number, h: number) => svgDocument(l, w, h, outerGroup(l) + mainGroup(l));

/** The image's pixel size. */
export function rasterSize(req: LandscapeRequest): [number, number] {
  const e = Math.max(1, req.extendedScale);
  return [
    Math.max(1, Math.round(req.width * req.canvasScale * e)),
    Math.max(1, Math.round(req.height * req.canvasScale * e)),
  ];
}

/** The reply without its image and SVG text: what the page uses. */
export function replyParts(req: LandscapeRequest, l: Landscape) {
  return {
    token: req.token,
    contourRings: l.rings,
    contourMainPaths: l.levels.map((v) => v.path),
    contourMainStrokes: l.levels.map((v) => v.stroke),
    contourMainClipX: l.grid.clip.x,
    contourMainClipY: l.grid.clip.y,
    contourMainClipW: l.grid.clip.w,
    contourMainClipH: l.grid.clip.h,
    extGridW: l.grid.GW,
    extGridH: l.grid.GH,
  };
}

/** Follow rings as ids, points as x0, y0, x1, y1, … and each ring's end (a point count). */
export function packRings(rings: readonly ContourRing[]) {
  const ids = rings.map((r) => r.id);
  const ends = new Uint32Array(rings.length);
  let total = 0;
  rings.forEach((r, i) => (ends[i] = total += r.points.length));
  const points = new Float64Array(2 * total);
  let k = 0;
  for (const r of rings)
    for (const [x, y] of r.points) {
      points[k++] = x;
      points[k++] = y;
    }
  return { contourRingIds: ids, contourRingPoints: points, contourRingEnds: ends };
}

export interface PackedRings {
  contourRingIds: readonly string[];
  contourRingPoints: ArrayLike<number>;
  contourRingEnds: ArrayLike<number>;
}

export function unpackRings(p: PackedRings): ContourRing[] {
  const { contourRingIds: ids, contourRingPoints: xy, contourRingEnds: ends } = p;
  const out: ContourRing[] = [];
  let start = 0;
  for (let i = 0; i < ids.length; i++) {
    const end = ends[i];
    const points: [number, number][] = [];
    for (let j = start; j < end; j++) points.push([xy[2 * j], xy[2 * j + 1]]);
    out.push({ id: ids[i], points });
    start = end;
  }
  return out;
}

/**
 * The reply as the worker posts it: the follow rings packed in typed arrays,
 * transferred, not copied element by element.
 */
export function wireParts(req: LandscapeRequest, l: Landscape) {
  const { x, y, w, h } = l.grid.clip;
  const packed = packRings(l.rings);
  return {
    token: req.token,
    ...packed,
    contourMainPaths: l.levels.map((v) => v.path),
    contourMainStrokes: l.levels.map((v) => v.stroke),
    contourMainClipX: x,
    contourMainClipY: y,
    contourMainClipW: w,
    contourMainClipH: h,
    extGridW: l.grid.GW,
    extGridH: l.grid.GH,
    transfer: [packed.contourRingPoints.buffer, packed.contourRingEnds.buffer] as Transferable[],
  };
}

/** The reply without its image, the whole landscape's SVG text included. */
export function replyFields(req: LandscapeRequest, l: Landscape) {
  const { token, ...rest } = replyParts(req, l);
  return { token, svgString: fullSvg(l, req.width, req.height), ...rest };
}

export type LandscapeReply = Omit<ReturnType<typeof replyParts>, "contourRings"> & {
  /** The follow rings, or packed (below). */
  contourRings?: ContourRing[];
  contourRingIds?: string[];
  contourRingPoints?: Float64Array;
  contourRingEnds?: Uint32Array;
  /** The whole landscape as SVG text; sent only with the data URL it became. */
  svgString?: string;
  /** The outer image undecorated, as one bitmap of the image's size. */
  bitmap?: ImageBitmap;
  bitmapW?: number;
  bitmapH?: number;
  /** The outer image faded, main area cut out, as pieces of an image of imageW × imageH. */
  pieces?: { bitmap: ImageBitmap; image: PixelBox; core: PixelBox }[];
  imageW?: number;
  imageH?: number;
  /** The image comes faded, with the main area cut out. */
  faded?: boolean;
  /** Only the outer image of the landscape `token`, whose main part came before. */
  outerOnly?: boolean;
  dataUrl?: string;
};

interface PixelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}
