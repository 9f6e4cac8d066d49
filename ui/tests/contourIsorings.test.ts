import { contours } from "d3-contour";
import { describe, expect, it } from "vitest";
import { createContourGenerator, type FlatPolygon } from "../src/contour/isorings";
import { computeField, fieldExtent, fieldParams, gridSize, pointStats, thresholdsFor } from "../src/contour/landscape";

const nested = (polygons: FlatPolygon[]) =>
  polygons.map((p) => p.map((r) => Array.from({ length: r.length / 2 }, (_, i) => [r[2 * i], r[2 * i + 1]])));

/** Every level of a grid through both generators: the same polygons, rings and vertices, in the same order. */
function expectSameAsD3(values: ArrayLike<number>, dx: number, dy: number, thresholds: number[]) {
  const d3 = contours().size([dx, dy]);
  const ours = createContourGenerator(dx, dy);
  for (const t of thresholds) {
    expect(nested(ours.contour(values, t))).toEqual(d3.contour(values as number[], t).coordinates);
  }
}

const grid = (rows: string[]) => ({
  dx: rows[0].length,
  dy: rows.length,
  values: Float32Array.from(rows.join(""), (ch) => (ch === "." ? 0 : ch === "?" ? NaN : Number(ch))),
});

describe("contour rings", { timeout: 60000 }, () => {
  it.each([
    ["greyscale", [] as [number, number][], 0.6, 1104, 674, 2],
    [
      "4 points",
      [
        [0.1, 0.2],
        [-0.4, 0.3],
        [0.8, -0.6],
        [0.2, 0.9],
      ] as [number, number][],
      0.4,
      1104,
      674,
      2,
    ],
    [
      "many points, seed 1.7",
      Array.from({ length: 300 }, (_, i) => [Math.cos(i * 2.4), Math.sin(i * 1.7)] as [number, number]),
      1.7,
      1104,
      674,
      2,
    ],
    [
      "a tall area",
      [
        [0.5, 0.5],
        [0.2, -0.1],
        [-0.3, 0.7],
      ] as [number, number][],
      0.9,
      300,
      900,
      1,
    ],
  ])("are d3-contour's on every level of the %s field", (_name, points, seed, w, h, ext) => {
    const { GW, GH } = gridSize(w, h, ext);
    const values = computeField(GW, GH, fieldParams(pointStats(points), seed));
    const [lo, hi] = fieldExtent(values);
    expectSameAsD3(values, GW, GH, thresholdsFor(lo, hi, 18));
  });

  it.each([
    ["all below", ["...", "...", "..."], [0.5]],
    ["all above", ["999", "999", "999"], [0.5]],
    ["one cell", ["9"], [0.5, 9, 10]],
    ["one row", [".9.99.9"], [0.5]],
    ["one column", [".", "9", "9", ".", "9"], [0.5]],
    ["saddles", ["9.9.", ".9.9", "9.9.", ".9.9"], [0.5, 4.5]],
    ["a ring with an island in its hole", ["99999", "9...9", "9.9.9", "9...9", "99999"], [0.5]],
    ["two holes, values on the threshold", ["999999", "9.99.9", "999999", "9.55.9", "999999"], [5, 4.9]],
    ["a hole by the right edge", ["99999", "999.9", "99999"], [0.5]],
    [
      "a ring with a hole inside an open ring's bounds",
      ["9999999", "9.....9", "9.999.9", "9.9.9.9", "9.999.9", "9......", "9999999"],
      [0.5],
    ],
    ["missing values", ["9?9", "?9?", "9?9"], [0.5]],
    ["plateaus and steps", ["1122", "1223", "2334", "3445"], [1, 2, 2.5, 3, 4, 5]],
  ])("are d3-contour's on a grid of %s", (_name, rows, thresholds) => {
    const { dx, dy, values } = grid(rows);
    expectSameAsD3(values, dx, dy, thresholds);
  });

  it("answers d3-contour's error for a threshold that is not a number", () => {
    expect(() => createContourGenerator(2, 2).contour(new Float32Array(4), NaN)).toThrow("invalid value: NaN");
  });
});
