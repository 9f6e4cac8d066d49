/*
 * Contour following on the landscape of a large corpus: rebuilding the
 * follow paths of 160 rings of 224 points (on a new landscape or canvas size)
 * and one step's geometry over the followed ring.
 */
import { bench, describe } from "vitest";
import { buildFollowPaths, findClosestRing, nearestOnPath, samplePathAt } from "../src/contour/followPaths";

const rings = Array.from({ length: 160 }, (_, r) => ({
  id: `r${r}`,
  points: Array.from({ length: 224 }, (_, k): [number, number] => {
    const a = (2 * Math.PI * k) / 224;
    const radius = 0.02 + (r % 40) * 0.005 + 0.01 * Math.sin(5 * a);
    return [0.25 + 0.5 * ((r / 40) % 1) + radius * Math.cos(a), 0.5 + radius * Math.sin(a)];
  }),
}));

describe("contour follow paths, 160 rings of 224 points, 1152×722 map", () => {
  bench("rebuild", () => {
    if (buildFollowPaths(rings, 1152, 722, 0.5).length !== 160) throw new Error("rings dropped");
  });
  const paths = buildFollowPaths(rings, 1152, 722, 0.5);
  let s = 0;
  bench("step geometry on one ring", () => {
    s += 3;
    const q = samplePathAt(paths[7], s);
    nearestOnPath(paths[7], q);
  });
  bench("nearest of all rings", () => {
    findClosestRing(paths, [576, 361]);
  });
});
