import { describe, expect, it } from "vitest";
import {
  buildLandscape,
  flatPoints,
  pointStats,
  replyFields,
  unpackRings,
  wireParts,
  type LandscapeRequest,
} from "../src/contour/landscape";
import { writeRingRuns, type GridBox } from "../src/contour/runs";
import type { FlatRing } from "../src/contour/isorings";

type Op = ["M" | "L", number, number] | ["Z"];

function record(rings: readonly FlatRing[], within: GridBox) {
  const ops: Op[] = [];
  const wrote = writeRingRuns(rings, within, {
    moveTo: (x, y) => ops.push(["M", x, y]),
    lineTo: (x, y) => ops.push(["L", x, y]),
    closePath: () => ops.push(["Z"]),
  });
  return { ops, wrote };
}

/** The drawn segments as "x,y>x,y" (a closed subpath's closing segment included). */
function drawnSegments(ops: Op[]): string[] {
  const out: string[] = [];
  let start: [number, number] | null = null;
  let at: [number, number] | null = null;
  for (const op of ops) {
    if (op[0] === "M") start = at = [op[1], op[2]];
    else if (op[0] === "L") {
      out.push(`${at![0]},${at![1]}>${op[1]},${op[2]}`);
      at = [op[1], op[2]];
    } else if (at![0] !== start![0] || at![1] !== start![1]) out.push(`${at![0]},${at![1]}>${start![0]},${start![1]}`);
  }
  return out;
}

const r3 = (v: number) => Math.round(v * 1000) / 1000;
const meets = (b: GridBox, ax: number, ay: number, bx: number, by: number) =>
  Math.max(ax, bx) >= b.x0 && Math.min(ax, bx) <= b.x1 && Math.max(ay, by) >= b.y0 && Math.min(ay, by) <= b.y1;
// Strictly inside, by more than the written digits' rounding.
const inBox = (b: GridBox, x: number, y: number) =>
  x > b.x0 + 5e-4 && x < b.x1 - 5e-4 && y > b.y0 + 5e-4 && y < b.y1 - 5e-4;

const request = (n: number, seed: number): LandscapeRequest => {
  let s = seed;
  const rnd = () => {
    s = (s * 1103515245 + 12345) >>> 0;
    return (s / 0xffffffff) * 2 - 1;
  };
  return {
    token: 1,
    points: Array.from({ length: n }, () => [rnd(), rnd() * 0.8] as [number, number]),
    width: 1104,
    height: 674,
    canvasScale: 1,
    colorMap: "orange-magenta-blue",
    extendedScale: 2,
    greyscaleOnly: false,
    plasmaSeed: 0.6,
  };
};

const rings = buildLandscape(request(2000, 7)).levels.flatMap((l) => l.rings);

// The main area, a band, a corner, a box off the grid and one over all of it (grid 460 × 282).
const boxes: [string, GridBox][] = [
  ["main area grown", { x0: 113, y0: 68.5, x1: 347, y1: 213.5 }],
  ["thin band", { x0: 0, y0: 100, x1: 460, y1: 101 }],
  ["corner", { x0: -5, y0: -5, x1: 40, y1: 30 }],
  ["off the grid", { x0: 500, y0: 300, x1: 600, y1: 400 }],
  ["all of it", { x0: -1, y0: -1, x1: 461, y1: 283 }],
];

describe("ring runs near a box", () => {
  it.each(boxes)("%s: every segment that meets the box, once, and no other", (_, box) => {
    const { ops, wrote } = record(rings, box);
    const expected: string[] = [];
    for (const ring of rings) {
      const m = ring.length / 2 - 1;
      for (let i = 0; i < m; i++) {
        const [ax, ay, bx, by] = [ring[2 * i], ring[2 * i + 1], ring[2 * i + 2], ring[2 * i + 3]];
        if (meets(box, ax, ay, bx, by)) expected.push(`${r3(ax)},${r3(ay)}>${r3(bx)},${r3(by)}`);
      }
    }
    expect(drawnSegments(ops).sort()).toEqual(expected.sort());
    expect(wrote).toBe(expected.length > 0);
    // An open run starts and ends where its caps cannot reach the box: at vertices outside it.
    const subpaths: Op[][] = [];
    for (const op of ops)
      if (op[0] === "M") subpaths.push([op]);
      else subpaths[subpaths.length - 1].push(op);
    for (const sub of subpaths.filter((p) => p[p.length - 1][0] !== "Z")) {
      expect(sub.length).toBeGreaterThan(1);
      for (const end of [sub[0], sub[sub.length - 1]])
        if (end[0] !== "Z") expect(inBox(box, end[1], end[2]), `open end ${end[1]},${end[2]}`).toBe(false);
    }
  });

  it("keeps a ring that lies wholly near the box closed, in the path data's order", () => {
    const { ops } = record(rings, boxes[4][1]);
    const expected: Op[] = [];
    for (const ring of rings) {
      const m = ring.length / 2 - 1;
      expected.push(["M", r3(ring[0]), r3(ring[1])]);
      for (let i = 1; i < m; i++) expected.push(["L", r3(ring[2 * i]), r3(ring[2 * i + 1])]);
      expected.push(["Z"]);
    }
    expect(ops).toEqual(expected);
  });

  it("joins the runs of a ring across its first vertex", () => {
    // A square whose first vertex lies in the box: one open run, from the last vertex outside round to the next.
    const square = Float64Array.from([5, 5, 15, 5, 15, 15, 5, 15, 5, 5]);
    const { ops } = record([square], { x0: 0, y0: 0, x1: 8, y1: 8 });
    expect(ops).toEqual([
      ["M", 5, 15],
      ["L", 5, 5],
      ["L", 15, 5],
    ]);
  });
});

describe("the reply the worker posts", () => {
  const req = request(2000, 7);
  const l = buildLandscape(req);
  const wire = wireParts(req, l);
  const full = replyFields(req, l);

  it("carries the follow rings packed, unpacked to the same rings", () => {
    expect(wire.contourRingIds.length).toBe(full.contourRings.length);
    expect(unpackRings(wire)).toEqual(full.contourRings);
    expect(wire.transfer).toEqual([wire.contourRingPoints.buffer, wire.contourRingEnds.buffer]);
  });

  it("carries the main paths, strokes, clip and grid as the landscape has them", () => {
    const { contourRings: _, token, ...rest } = full;
    const { contourRingIds: _i, contourRingPoints: _p, contourRingEnds: _e, transfer: _t, ...sent } = wire;
    expect(sent).toEqual({ token, ...rest, svgString: undefined });
  });
});

describe("anchor points", () => {
  const pairs = request(500, 3).points as [number, number][];
  it.each([
    ["500 points", pairs],
    ["one point", pairs.slice(0, 1)],
    ["none", []],
  ])("%s: flat give the statistics of the pairs, bit for bit", (_, points) => {
    expect(pointStats(flatPoints(points))).toEqual(pointStats(points));
  });

  it("flat give the same landscape", () => {
    const req = request(500, 3);
    expect(
      replyFields(
        { ...req, points: flatPoints(req.points) },
        buildLandscape({ ...req, points: flatPoints(req.points) }),
      ),
    ).toEqual(replyFields(req, buildLandscape(req)));
  });
});
