import { contours } from "d3-contour";
import { geoPath } from "d3-geo";
import { describe, expect, it } from "vitest";
import { levelTableFor } from "../src/contour/constants";
import {
  buildLandscape,
  computeField,
  fieldExtent,
  fieldParams,
  followRing,
  gridSize,
  outerSvg,
  pathData,
  pointStats,
  rasterSize,
  replyFields,
  selectLevelIndices,
  thresholdsFor,
  type LandscapeRequest,
} from "../src/contour/landscape";
import { contourSeed } from "../src/contour/seed";

const request = (points: [number, number][], over: Partial<LandscapeRequest> = {}): LandscapeRequest => ({
  token: 1,
  points,
  width: 1104,
  height: 674,
  canvasScale: 1,
  colorMap: "orange-magenta-blue",
  extendedScale: 2,
  greyscaleOnly: points.length === 0,
  plasmaSeed: 0.6,
  ...over,
});

/** Nested [x, y] rings as the flat rings the landscape works on. */
const flat = (polygons: number[][][][]) => polygons.map((p) => p.map(flatRing));
const flatRing = (ring: number[][]) => Float64Array.from(ring.flat());

const spread = (n: number): [number, number][] =>
  Array.from({ length: n }, (_, i) => [Math.cos(i * 2.4) * (i / n), Math.sin(i * 1.7) * 0.8]);

describe("level tables by point count", () => {
  it.each([
    [0, 4, 10, 24],
    [2, 4, 10, 24],
    [3, 5, 12, 24],
    [4, 5, 12, 24],
    [5, 9, 28, 48],
    [9, 9, 28, 48],
    [10, 10, 64, 160],
    [50, 30, 64, 160],
    [200, 52, 64, 160],
  ])("%d points: %d divisions, %d paths, %d rings", (n, divisions, pathLimit, maxRings) => {
    expect(levelTableFor(n)).toMatchObject({ divisions, pathLimit, maxRings });
  });
});

describe("grid and thresholds", () => {
  it("centres the base grid in the extended one", () => {
    const g = gridSize(1104, 674, 2);
    expect(g.gw).toBe(Math.round(180 * Math.sqrt(1104 / 674)));
    expect(g.GW).toBe(Math.round(g.gw * 2));
    expect(g.clip).toEqual({ x: (g.GW - g.gw) / 2, y: (g.GH - g.gh) / 2, w: g.gw, h: g.gh });
    expect(gridSize(100, 4000, 1)).toMatchObject({ gw: 80 });
  });

  it("gives the inner levels strictly below hi − s", () => {
    expect(thresholdsFor(0, 5, 5)).toEqual([1, 2, 3]);
    expect(thresholdsFor(2, 2, 5)).toEqual([]);
  });

  it("keeps every k-th level over the path limit", () => {
    expect(selectLevelIndices(8, 10)).toHaveLength(8);
    expect(selectLevelIndices(50, 24)).toEqual(Array.from({ length: 25 }, (_, i) => i * 2));
  });
});

// Each landscape is a full computation; a loaded machine needs more than the default 5 s.
describe("landscape", { timeout: 60000 }, () => {
  it("with 4 points has 5 divisions, at most 12 paths and 24 rings", () => {
    const l = buildLandscape(request(spread(4)));
    expect(l.thresholds.length).toBeGreaterThanOrEqual(3);
    expect(l.thresholds.length).toBeLessThanOrEqual(4);
    const s = (l.hi - l.lo) / 5;
    expect(l.thresholds[0]).toBeCloseTo(l.lo + s, 5);
    expect(l.levels.length).toBeLessThanOrEqual(12);
    expect(l.rings.length).toBeLessThanOrEqual(24);
    expect(l.rings.length).toBeGreaterThan(0);
    for (const ring of l.rings) {
      expect(ring.id).toMatch(/^\d+-\d+-\d+$/);
      expect(ring.points.length).toBeGreaterThanOrEqual(3);
      expect(ring.points.length).toBeLessThanOrEqual(72);
      for (const [x, y] of ring.points) expect(x >= 0 && x <= 1 && y >= 0 && y <= 1).toBe(true);
    }
  });

  it("greyscale has paths but no rings", () => {
    const l = buildLandscape(request([]));
    expect(l.levels.length).toBeGreaterThan(0);
    expect(l.rings).toEqual([]);
    expect(new Set(l.levels.map((v) => v.stroke))).toEqual(new Set(["rgba(140,140,140,0.3)"]));
  });

  it("stops drawing further levels once the ring list is full", () => {
    const many = buildLandscape(request(spread(400)));
    expect(many.rings.length).toBeLessThanOrEqual(160);
    const table = levelTableFor(400);
    const kept = selectLevelIndices(many.thresholds.length, table.pathLimit).length;
    expect(many.rings).toHaveLength(160);
    // The level that met the full list keeps its paths; later ones are not drawn.
    const lastLevel = Math.max(...many.rings.map((r) => Number(r.id.split("-")[0])));
    expect(many.levels.length).toBeGreaterThanOrEqual(lastLevel + 1);
    expect(many.levels.length).toBeLessThanOrEqual(lastLevel + 2);
    expect(many.levels.length).toBeLessThan(kept);
  });

  it("is the same for the same points and seed, and changes with the seed", () => {
    const a = buildLandscape(request(spread(12)));
    const b = buildLandscape(request(spread(12)));
    const c = buildLandscape(request(spread(12), { plasmaSeed: 0.9 }));
    expect(a.levels.map((v) => v.path)).toEqual(b.levels.map((v) => v.path));
    expect(c.levels[0].path).not.toBe(a.levels[0].path);
  });

  it("writes path data with at most 3 decimals and coloured main strokes", () => {
    const l = buildLandscape(request(spread(12)));
    expect(l.levels[0].path).not.toMatch(/\.\d{4}/);
    expect(l.levels[0].stroke).toMatch(/^rgb\(\d+,\d+,\d+\)$/);
    const reply = replyFields(request(spread(12)), l);
    expect(reply.contourMainPaths).toHaveLength(l.levels.length);
    expect(reply.svgString).toContain('<clipPath id="cc">');
    expect(reply.svgString).toContain('mask="url(#vm)"');
    expect(outerSvg(l, 10, 10)).not.toContain('clip-path="url(#cc)"');
    expect(rasterSize(request([], { canvasScale: 2 }))).toEqual([4416, 2696]);
  });
});

describe("path data", { timeout: 60000 }, () => {
  const geo = geoPath(null).digits(3);
  const written = (g: { type: "MultiPolygon"; coordinates: number[][][][] }) => geo(g) ?? "";

  it.each([
    ["greyscale", [] as [number, number][], 0.6],
    ["4 points", spread(4), 0.6],
    ["2,000 points", spread(2000), 0.6],
    ["2,000 points, seed 1.7", spread(2000), 1.7],
  ])("is d3-geo's, character for character, on every level of the %s field", (_name, points, seed) => {
    const { GW, GH } = gridSize(1104, 674, 2);
    const values = computeField(GW, GH, fieldParams(pointStats(points), seed));
    const [lo, hi] = fieldExtent(values);
    const generator = contours().size([GW, GH]);
    for (const t of thresholdsFor(lo, hi, 40)) {
      const g = generator.contour(values as unknown as number[], t);
      expect(pathData(flat(g.coordinates))).toBe(written(g));
    }
  });

  it.each([
    ["nothing", []],
    [
      "a square with a hole, rounded to 3 digits",
      [
        [
          [
            [0, 0],
            [4.00049, 0],
            [4, 4],
            [0, 4.1236],
            [0, 0],
          ],
          [
            [1, 1],
            [1, 2],
            [2, 2],
            [1, 1],
          ],
        ],
      ],
    ],
    [
      "signed zeros and tiny negatives",
      [
        [
          [
            [-0.0004, -0],
            [1e-9, 3],
            [2.5, -1e-7],
            [-0.0004, -0],
          ],
        ],
      ],
    ],
    [
      "digits near rounding edges",
      [
        [
          [
            [0.0005, 459.9995],
            [-1.2345, 12.3],
            [0.05, -0.0049],
            [100.1, 7.007],
            [-0.0005, 1e-3],
            [0.0005, 459.9995],
          ],
        ],
      ],
    ],
    [
      "two polygons",
      [
        [
          [
            [0, 0],
            [1, 0],
            [1, 1],
            [0, 0],
          ],
        ],
        [
          [
            [5, 5],
            [6, 5],
            [6, 6],
            [5, 5],
          ],
        ],
      ],
    ],
  ])("writes %s as d3-geo does", (_name, coordinates) => {
    expect(pathData(flat(coordinates))).toBe(written({ type: "MultiPolygon", coordinates }));
  });
});

describe("follow rings", () => {
  const table = { divisions: 5, pathLimit: 12, ringBudget: 4, minPointDistance: 0.01, maxRings: 24 };
  it("drops near points, the closing point, and thins to the budget", () => {
    const ring = [
      [0, 0],
      [0.001, 0],
      [10, 0],
      [10, 10],
      [5, 12],
      [0, 10],
      [0, 0],
    ];
    const out = followRing(flatRing(ring), 100, 100, table)!;
    expect(out).toHaveLength(4);
    expect(out[0]).toEqual([0, 0]);
  });
  it("drops a ring with fewer than 3 distinct points", () => {
    expect(
      followRing(
        flatRing([
          [0, 0],
          [0.1, 0],
          [0, 0],
        ]),
        100,
        100,
        table,
      ),
    ).toBeNull();
  });
});

describe("seed for drawing", () => {
  it("is the seed itself until regenerated, then mixed within 0.1..2", () => {
    expect(contourSeed(0.6, 0)).toBe(0.6);
    const mixed = contourSeed(0.6, 1);
    expect(mixed).not.toBe(0.6);
    expect(mixed).toBeGreaterThanOrEqual(0.1);
    expect(mixed).toBeLessThanOrEqual(2);
    expect(contourSeed(0.6, 2)).not.toBe(mixed);
  });
});
