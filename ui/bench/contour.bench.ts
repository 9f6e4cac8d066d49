// The landscape worker's work before rasterising, on the page's usual map
// size (1152×722 canvas, drawing area 1104×674, extension 2).
import { bench, describe } from "vitest";
import { buildLandscape, replyFields, type LandscapeRequest } from "../src/contour/landscape";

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
