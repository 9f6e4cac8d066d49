// The landscape worker's work before rasterising, on the page's usual map
// size (1152×722 canvas, drawing area 1104×674, extension 2), with the goal
// line for 20,000 points (median of the runs, goal at most 300 ms).
import { bench, describe } from "vitest";
import { contours } from "d3-contour";
import { geoPath } from "d3-geo";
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

// The path data of the 2,000-point landscape's 51 levels against d3-geo's
// path, which writes the same text, in alternating runs.
{
  const req = request(2000);
  const { GW, GH } = gridSize(req.width, req.height, req.extendedScale);
  const values = computeField(GW, GH, fieldParams(pointStats(req.points), req.plasmaSeed));
  const [lo, hi] = fieldExtent(values);
  const generator = contours().size([GW, GH]);
  const geometries = thresholdsFor(lo, hi, 52).map((t) => generator.contour(values as unknown as number[], t));
  const geo = geoPath(null).digits(3);
  const ours: number[] = [];
  const theirs: number[] = [];
  for (let i = 0; i < 8; i++) {
    let t0 = performance.now();
    for (const g of geometries) pathData(g.coordinates);
    ours.push(performance.now() - t0);
    t0 = performance.now();
    for (const g of geometries) geo(g);
    theirs.push(performance.now() - t0);
  }
  const a = summary(ours).median;
  const b = summary(theirs).median;
  console.log(
    `path data, 2000 points (median of 8): Tarvix ${a.toFixed(2)} ms, d3-geo ${b.toFixed(2)} ms, ratio ${(a / b).toFixed(2)}`,
  );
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
