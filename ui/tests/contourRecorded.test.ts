// The worker's whole reply (SVG text, main paths and strokes, follow rings,
// clip and grid) for a table of requests, against digests recorded from the
// landscape as d3-contour computed it. Any change to a vertex, a ring, a
// level or a character of the text changes the digest.
//   TARVIX_RECORD_CONTOUR=1 npx vitest run contourRecorded   records them instead.
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { buildLandscape, replyFields, type LandscapeRequest } from "../src/contour/landscape";

const fixture = join(__dirname, "fixtures", "contour-landscapes.json");
const record = process.env.TARVIX_RECORD_CONTOUR === "1";

const seeded = (n: number, seed: number): [number, number][] => {
  let s = seed;
  const rnd = () => {
    s = (s * 1103515245 + 12345) >>> 0;
    return (s / 0xffffffff) * 2 - 1;
  };
  return Array.from({ length: n }, () => [rnd(), rnd() * 0.8]);
};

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

const cases: [string, LandscapeRequest][] = [
  ["greyscale", request([])],
  ["2 points", request(seeded(2, 1))],
  ["4 points", request(seeded(4, 2))],
  ["7 points, seed 0.4", request(seeded(7, 3), { plasmaSeed: 0.4 })],
  ["12 points, tall area, no extension", request(seeded(12, 4), { width: 300, height: 900, extendedScale: 1 })],
  ["6 equal points", request(Array.from({ length: 6 }, () => [0.25, -0.5] as [number, number]))],
  ["3 points on a tiny area", request(seeded(3, 5), { width: 30, height: 20 })],
  ["greyscale on an empty area", request([], { width: 0, height: 0 })],
  ["400 points, the ring list fills", request(seeded(400, 6), { plasmaSeed: 0.9 })],
  ["2,000 points, seed 1.7", request(seeded(2000, 7), { plasmaSeed: 1.7 })],
  ["20,000 points", request(seeded(20000, 8))],
];

function digest(req: LandscapeRequest) {
  const reply = replyFields(req, buildLandscape(req));
  return {
    sha256: createHash("sha256").update(JSON.stringify(reply)).digest("hex"),
    paths: reply.contourMainPaths.length,
    rings: reply.contourRings.length,
    svgChars: reply.svgString.length,
  };
}

describe("recorded landscapes", () => {
  if (record) {
    it("records the digests", () => {
      writeFileSync(fixture, JSON.stringify(Object.fromEntries(cases.map(([n, r]) => [n, digest(r)])), null, 2) + "\n");
    });
    return;
  }
  const recorded = existsSync(fixture) ? (JSON.parse(readFileSync(fixture, "utf8")) as Record<string, unknown>) : {};
  it.each(cases)("%s gives the recorded reply", (name, req) => {
    expect(digest(req)).toEqual(recorded[name]);
  });
});
