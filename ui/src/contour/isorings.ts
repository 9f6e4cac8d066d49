/*
 * Marching squares over a grid of values: for a threshold, the closed rings
 * of the region at or above it, vertices interpolated linearly along the
 * cell edges, grouped as polygons (outer ring, then its holes). The rings,
 * their vertex order, starting points and grouping are d3-contour's
 * (stitching, smoothing and hole assignment as it does them); the work is
 * kept in typed arrays, so a level costs no per-vertex objects.
 */

/** A closed ring as x0, y0, x1, y1, …, its first vertex repeated at the end. */
export type FlatRing = Float64Array;
/** An outer ring followed by its holes. */
export type FlatPolygon = FlatRing[];

// Per case (bit 0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left at or
// above), its line segments as start x, y, end x, y in cell units.
const cases: readonly (readonly number[])[] = [
  [],
  [1.0, 1.5, 0.5, 1.0],
  [1.5, 1.0, 1.0, 1.5],
  [1.5, 1.0, 0.5, 1.0],
  [1.0, 0.5, 1.5, 1.0],
  [1.0, 1.5, 0.5, 1.0, 1.0, 0.5, 1.5, 1.0],
  [1.0, 0.5, 1.0, 1.5],
  [1.0, 0.5, 0.5, 1.0],
  [0.5, 1.0, 1.0, 0.5],
  [1.0, 1.5, 1.0, 0.5],
  [0.5, 1.0, 1.0, 0.5, 1.5, 1.0, 1.0, 1.5],
  [1.5, 1.0, 1.0, 0.5],
  [0.5, 1.0, 1.5, 1.0],
  [1.0, 1.5, 1.5, 1.0],
  [0.5, 1.0, 1.0, 1.5],
  [],
];

const valid = (v: number | undefined) => (v === undefined || Number.isNaN(v) ? -Infinity : v);

function smooth1(x: number, v0: number, v1: number, value: number): number {
  const a = value - v0;
  const b = v1 - v0;
  const d = Number.isFinite(a) || Number.isFinite(b) ? a / b : Math.sign(a) / Math.sign(b);
  return Number.isNaN(d) ? x : x + d - 0.5;
}

function area(r: FlatRing): number {
  const n = r.length;
  let s = r[n - 1] * r[0] - r[n - 2] * r[1];
  for (let i = 2; i < n; i += 2) s += r[i - 1] * r[i] - r[i - 2] * r[i + 1];
  return s;
}

function segmentContains(ax: number, ay: number, bx: number, by: number, cx: number, cy: number): boolean {
  if ((bx - ax) * (cy - ay) !== (cx - ax) * (by - ay)) return false;
  const [p, q, r] = ax === bx ? [ay, cy, by] : [ax, cx, bx];
  return (p <= q && q <= r) || (r <= q && q <= p);
}

interface Bounds {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

function boundsOf(r: FlatRing): Bounds {
  const b = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  for (let i = 0; i < r.length; i += 2) {
    if (r[i] < b.x0) b.x0 = r[i];
    if (r[i] > b.x1) b.x1 = r[i];
    if (r[i + 1] < b.y0) b.y0 = r[i + 1];
    if (r[i + 1] > b.y1) b.y1 = r[i + 1];
  }
  return b;
}

/** 1 inside, −1 outside, 0 on an edge. */
function ringContains(ring: FlatRing, b: Bounds, x: number, y: number): number {
  // Beyond the ring's extent no edge holds the point and the crossings pair up.
  if (y < b.y0 || y > b.y1 || x < b.x0 - 1e-9 || x > b.x1 + 1e-9) return -1;
  let contains = -1;
  const n = ring.length;
  for (let i = 0, j = n - 2; i < n; j = i, i += 2) {
    const xi = ring[i];
    const yi = ring[i + 1];
    const xj = ring[j];
    const yj = ring[j + 1];
    if (segmentContains(xi, yi, xj, yj, x, y)) return 0;
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) contains = -contains;
  }
  return contains;
}

function contains(ring: FlatRing, b: Bounds, hole: FlatRing): number {
  for (let i = 0; i < hole.length; i += 2) {
    const c = ringContains(ring, b, hole[i], hole[i + 1]);
    if (c) return c;
  }
  return 0;
}

/** A generator for a dx by dy grid; its buffers are reused from level to level. */
export function createContourGenerator(dx: number, dy: number) {
  // Fragments by the edge key of their first and last vertex; −1 for none.
  const keyCount = 2 * dx + dy * (dx + 1) * 4 + 1;
  const byStart = new Int32Array(keyCount).fill(-1);
  const byEnd = new Int32Array(keyCount).fill(-1);
  const up = new Uint8Array(dx * dy);
  // Fragment records and the vertices of their rings as linked lists.
  let fStart = new Int32Array(1024);
  let fEnd = new Int32Array(1024);
  let fHead = new Int32Array(1024);
  let fTail = new Int32Array(1024);
  let fLength = new Int32Array(1024);
  let fragments = 0;
  let vx = new Float64Array(4096);
  let vy = new Float64Array(4096);
  let vNext = new Int32Array(4096);
  let vertices = 0;

  const grow = <T extends Int32Array | Float64Array>(a: T): T => {
    const b = new (a.constructor as new (n: number) => T)(a.length * 2);
    b.set(a);
    return b;
  };

  const vertex = (x: number, y: number): number => {
    if (vertices === vx.length) {
      vx = grow(vx);
      vy = grow(vy);
      vNext = grow(vNext);
    }
    vx[vertices] = x;
    vy[vertices] = y;
    vNext[vertices] = -1;
    return vertices++;
  };

  const fragment = (start: number, end: number, head: number, tail: number, length: number): number => {
    if (fragments === fStart.length) {
      fStart = grow(fStart);
      fEnd = grow(fEnd);
      fHead = grow(fHead);
      fTail = grow(fTail);
      fLength = grow(fLength);
    }
    fStart[fragments] = start;
    fEnd[fragments] = end;
    fHead[fragments] = head;
    fTail[fragments] = tail;
    fLength[fragments] = length;
    return fragments++;
  };

  function contour(values: ArrayLike<number>, threshold: number): FlatPolygon[] {
    const v = +threshold;
    if (Number.isNaN(v)) throw new Error(`invalid value: ${threshold}`);
    fragments = 0;
    vertices = 0;
    const polygons: FlatPolygon[] = [];
    const holes: FlatRing[] = [];
    const n = dx * dy;
    for (let i = 0; i < n; i++) up[i] = values[i] >= v ? 1 : 0;

    const ring = (f: number) => {
      const r = new Float64Array(2 * fLength[f]);
      for (let p = fHead[f], k = 0; p >= 0; p = vNext[p], k += 2) {
        const x = vx[p];
        const y = vy[p];
        const xt = x | 0;
        const yt = y | 0;
        const v1 = valid(values[yt * dx + xt]);
        r[k] = x > 0 && x < dx && xt === x ? smooth1(x, valid(values[yt * dx + xt - 1]), v1, v) : x;
        r[k + 1] = y > 0 && y < dy && yt === y ? smooth1(y, valid(values[(yt - 1) * dx + xt]), v1, v) : y;
      }
      if (area(r) > 0) polygons.push([r]);
      else holes.push(r);
    };

    const stitch = (c: number, x: number, y: number) => {
      const lines = cases[c];
      for (let l = 0; l < lines.length; l += 4) {
        const sx = lines[l] + x;
        const sy = lines[l + 1] + y;
        const ex = lines[l + 2] + x;
        const ey = lines[l + 3] + y;
        const si = sx * 2 + sy * (dx + 1) * 4;
        const ei = ex * 2 + ey * (dx + 1) * 4;
        let f = byEnd[si];
        if (f >= 0) {
          const g = byStart[ei];
          if (g >= 0) {
            byEnd[fEnd[f]] = -1;
            byStart[fStart[g]] = -1;
            if (f === g) {
              const e = vertex(ex, ey);
              vNext[fTail[f]] = e;
              fTail[f] = e;
              fLength[f] += 1;
              ring(f);
            } else {
              vNext[fTail[f]] = fHead[g];
              const h = fragment(fStart[f], fEnd[g], fHead[f], fTail[g], fLength[f] + fLength[g]);
              byStart[fStart[f]] = h;
              byEnd[fEnd[g]] = h;
            }
          } else {
            byEnd[fEnd[f]] = -1;
            const e = vertex(ex, ey);
            vNext[fTail[f]] = e;
            fTail[f] = e;
            fLength[f] += 1;
            fEnd[f] = ei;
            byEnd[ei] = f;
          }
        } else if ((f = byStart[ei]) >= 0) {
          byStart[fStart[f]] = -1;
          const s = vertex(sx, sy);
          vNext[s] = fHead[f];
          fHead[f] = s;
          fLength[f] += 1;
          fStart[f] = si;
          byStart[si] = f;
        } else {
          const s = vertex(sx, sy);
          const e = vertex(ex, ey);
          vNext[s] = e;
          const h = fragment(si, ei, s, e, 2);
          byStart[si] = h;
          byEnd[ei] = h;
        }
      }
    };

    // The grid is padded by a border below every threshold: cells run from
    // −1 to dx − 1 and −1 to dy − 1, in d3-contour's order.
    let x = -1;
    let y = -1;
    let t0: number;
    let t1 = up[0];
    let t2: number;
    let t3: number;
    stitch(t1 << 1, x, y);
    while (++x < dx - 1) {
      t0 = t1;
      t1 = up[x + 1];
      stitch(t0 | (t1 << 1), x, y);
    }
    stitch(t1, x, y);
    while (++y < dy - 1) {
      x = -1;
      t1 = up[y * dx + dx];
      t2 = up[y * dx];
      stitch((t1 << 1) | (t2 << 2), x, y);
      while (++x < dx - 1) {
        t0 = t1;
        t1 = up[y * dx + dx + x + 1];
        t3 = t2;
        t2 = up[y * dx + x + 1];
        const c = t0 | (t1 << 1) | (t2 << 2) | (t3 << 3);
        if (c !== 0 && c !== 15) stitch(c, x, y);
      }
      stitch(t1 | (t2 << 3), x, y);
    }
    x = -1;
    t2 = up[y * dx];
    stitch(t2 << 2, x, y);
    while (++x < dx - 1) {
      t3 = t2;
      t2 = up[y * dx + x + 1];
      stitch((t2 << 2) | (t3 << 3), x, y);
    }
    stitch(t2 << 3, x, y);

    const outer = polygons.map((p) => boundsOf(p[0]));
    for (const hole of holes) {
      for (let i = 0; i < polygons.length; i++) {
        if (contains(polygons[i][0], outer[i], hole) !== -1) {
          polygons[i].push(hole);
          break;
        }
      }
    }
    return polygons;
  }

  return { contour };
}

export type ContourGenerator = ReturnType<typeof createContourGenerator>;
