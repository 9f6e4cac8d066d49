// The landscape worker's work before rasterising, on the page's usual map
// size (1152×722 canvas, drawing area 1104×674, extension 2), with the goal
// line for 20,000 points (median of the runs, goal at most 300 ms), and the
// contour rings of every level against d3-contour, which gives the same
// rings, in alternating runs.
import { bench, describe } from "vitest";
import { contours } from "d3-contour";
import { geoPath } from "d3-geo";
import { createContourGenerator } from "../src/contour/isorings";
import {
  buildLandscape,
  computeField,
  fieldExtent,
  fieldParams,
  gridSize,
  pathData,
  pointStats,
  replyFields,
  thresholdsFor,
  type LandscapeRequest,
} from "../src/contour/landscape";
import { goalLine, summary } from "./goal.mjs";

const goalMs = 300;

const points = (n: number): [number, number][] => {
  let seed = 7;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed / 0xffffffff) * 2 - 1;
  };
  return Array.from({ length: n }, () => [rnd(), rnd() * 0.8]);
};

const request = (n: number): LandscapeRequest => ({
  token: 1,
  points: points(n),
  width: 1104,
  height: 674,
  canvasScale: 1,
  colorMap: "orange-magenta-blue",
  extendedScale: 2,
  greyscaleOnly: n === 0,
  plasmaSeed: 0.6,
});

// The goal line, timed here so that it prints with the table.
for (const n of [2000, 20000]) {
  const req = request(n);
  const runs: number[] = [];
  for (let i = 0; i < 6; i++) {
    const t0 = performance.now();
    replyFields(req, buildLandscape(req));
    if (i > 0) runs.push(performance.now() - t0);
  }
  console.log(goalLine(`contour landscape, ${n} points (median of 5)`, summary(runs).median, goalMs));
}

const paired = (name: string, ours: number[], theirs: number[], reference: string) => {
  const a = summary(ours).median;
  const b = summary(theirs).median;
  console.log(`${name}: Tarvix ${a.toFixed(2)} ms, ${reference} ${b.toFixed(2)} ms, ratio ${(a / b).toFixed(2)}`);
};

// The 2,000-point field's 50 levels: rings from our generator and from
// d3-contour, then their path data against d3-geo's path.
{
  const req = request(2000);
  const { GW, GH } = gridSize(req.width, req.height, req.extendedScale);
  const values = computeField(GW, GH, fieldParams(pointStats(req.points), req.plasmaSeed));
  const [lo, hi] = fieldExtent(values);
  const thresholds = thresholdsFor(lo, hi, 52);
  const ours = createContourGenerator(GW, GH);
  const d3 = contours().size([GW, GH]);
  const ringsOurs: number[] = [];
  const ringsD3: number[] = [];
  for (let i = 0; i < 6; i++) {
    let t0 = performance.now();
    for (const t of thresholds) ours.contour(values, t);
    ringsOurs.push(performance.now() - t0);
    t0 = performance.now();
    for (const t of thresholds) d3.contour(values as unknown as number[], t);
    ringsD3.push(performance.now() - t0);
  }
  paired("contour rings, 2000 points, 50 levels (median of 6)", ringsOurs, ringsD3, "d3-contour");

  const polygons = thresholds.map((t) => ours.contour(values, t));
  const geometries = thresholds.map((t) => d3.contour(values as unknown as number[], t));
  const geo = geoPath(null).digits(3);
  const textOurs: number[] = [];
  const textD3: number[] = [];
  for (let i = 0; i < 8; i++) {
    let t0 = performance.now();
    for (const p of polygons) pathData(p);
    textOurs.push(performance.now() - t0);
    t0 = performance.now();
    for (const g of geometries) geo(g);
    textD3.push(performance.now() - t0);
  }
  paired("path data, 2000 points (median of 8)", textOurs, textD3, "d3-geo");
}

describe("contour landscape before rasterising", () => {
  for (const n of [0, 2000, 20000]) {
    const req = request(n);
    bench(
      `${n} points`,
      () => {
        replyFields(req, buildLandscape(req));
      },
      { iterations: 5, warmupIterations: 1 },
    );
  }
});
