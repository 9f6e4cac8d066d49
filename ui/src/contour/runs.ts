/*
 * The parts of contour rings near a box, for drawing only what can show
 * there: the outer image's pieces and the page's main area.
 */
import type { FlatRing } from "./isorings";

const round3 = (v: number) => Math.round(v * 1000) / 1000;

/** A box in grid units. */
export interface GridBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** What a path is written into: a Path2D, or a recorder in tests. */
export interface PathSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
}

/**
 * The parts of closed rings that can reach into `within` (grid units), as
 * the path data draws them: every segment whose bounds meet the box, in
 * runs. A ring wholly kept stays one closed ring; a run that stops ends at a
 * vertex outside the box, so its cap, like the join it replaces, is further
 * than the reach the box was grown by. Answers whether anything was written.
 */
export function writeRingRuns(rings: readonly FlatRing[], within: GridBox, sink: PathSink): boolean {
  const { x0, y0, x1, y1 } = within;
  let wrote = false;
  for (const ring of rings) {
    // Vertices 0 … m − 1; the closing vertex repeats vertex 0.
    const m = ring.length / 2 - 1;
    if (m < 2) continue;
    const meets = (i: number) => {
      const j = i + 1 === m ? 0 : i + 1;
      const ax = ring[2 * i];
      const ay = ring[2 * i + 1];
      const bx = ring[2 * j];
      const by = ring[2 * j + 1];
      return !((ax < x0 && bx < x0) || (ax > x1 && bx > x1) || (ay < y0 && by < y0) || (ay > y1 && by > y1));
    };
    // A segment left out, so that runs never wrap past the start.
    let skip = -1;
    for (let i = m - 1; i >= 0; i--)
      if (!meets(i)) {
        skip = i;
        break;
      }
    if (skip < 0) {
      sink.moveTo(round3(ring[0]), round3(ring[1]));
      for (let i = 1; i < m; i++) sink.lineTo(round3(ring[2 * i]), round3(ring[2 * i + 1]));
      sink.closePath();
      wrote = true;
      continue;
    }
    let open = false;
    for (let k = 1; k <= m; k++) {
      const i = (skip + k) % m;
      if (!meets(i)) {
        open = false;
        continue;
      }
      const j = i + 1 === m ? 0 : i + 1;
      if (!open) {
        sink.moveTo(round3(ring[2 * i]), round3(ring[2 * i + 1]));
        open = true;
        wrote = true;
      }
      sink.lineTo(round3(ring[2 * j]), round3(ring[2 * j + 1]));
    }
  }
  return wrote;
}
