// Writes the two static images into public/: the stencil artwork
// contour_map_static.svg (22 closed contour outlines of a smooth 400 × 400
// field, traced by marching squares, vertices on the half-unit grid) and the
// maker's logo vqm_logo.svg (402 × 47, filled shapes only).
import { contours } from "d3-contour";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "public");
mkdirSync(publicDir, { recursive: true });

// Rewrites a file only when its content changes, so builds keyed on file
// times do not see it as new.
const writeIfChanged = (path, text) => {
  if (existsSync(path) && readFileSync(path, "utf8") === text) return;
  writeFileSync(path, text);
};

// --- contour artwork -------------------------------------------------------
const size = 400;
const field = new Float64Array(size * size);
const bumps = [
  [150, 170, 120, 1.0],
  [260, 230, 90, 0.7],
  [210, 110, 70, 0.45],
];
for (let y = 0; y < size; y++) {
  for (let x = 0; x < size; x++) {
    const wobble = 9 * Math.sin(x / 23) * Math.cos(y / 31);
    let v = 0;
    for (const [cx, cy, r, h] of bumps) {
      const d2 = (x - cx) ** 2 + (y - cy + wobble) ** 2;
      v += h * Math.exp(-d2 / (2 * r * r));
    }
    field[y * size + x] = v;
  }
}
let max = 0;
for (const v of field) max = Math.max(max, v);
// Every outline stays clear of the edges: the lowest level lies above the
// highest value on the border.
let edgeMax = 0;
for (let i = 0; i < size; i++) {
  edgeMax = Math.max(edgeMax, field[i], field[(size - 1) * size + i], field[i * size], field[i * size + size - 1]);
}
const levels = 22;
const low = edgeMax * 1.05;
const high = max * 0.97;
const thresholds = Array.from({ length: levels }, (_, i) => low + ((high - low) * i) / (levels - 1));

// Cosine ramp through three stops: peach, near-black, amber.
const stops = [
  [255, 202, 167],
  [0, 0, 24],
  [250, 180, 16],
];
const ramp = (t) => {
  const seg = t < 0.5 ? 0 : 1;
  const u = seg === 0 ? t / 0.5 : (t - 0.5) / 0.5;
  const w = (1 - Math.cos(Math.PI * u)) / 2;
  const [a, b] = [stops[seg], stops[seg + 1]];
  return `rgb(${a.map((c, i) => Math.round(c + (b[i] - c) * w)).join(", ")})`;
};

const ringArea = (ring) => {
  let a = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) a += (ring[j][0] + ring[i][0]) * (ring[j][1] - ring[i][1]);
  return Math.abs(a / 2);
};

// Drops vertices in the middle of straight runs; the rest stay on the grid.
const simplify = (ring) => {
  const out = [];
  const n = ring.length - 1; // closed: last equals first
  for (let i = 0; i < n; i++) {
    const p = ring[(i + n - 1) % n];
    const q = ring[i];
    const r = ring[(i + 1) % n];
    const cross = (q[0] - p[0]) * (r[1] - q[1]) - (q[1] - p[1]) * (r[0] - q[0]);
    if (cross !== 0) out.push(q);
  }
  return out;
};

const paths = contours()
  .size([size, size])
  .smooth(false)
  .thresholds(thresholds)(Array.from(field))
  .map((multi, i) => {
    const rings = multi.coordinates.map((polygon) => polygon[0]);
    const outline = rings.reduce((best, ring) => (ringArea(ring) > ringArea(best) ? ring : best), rings[0]);
    const points = simplify(outline);
    const d = `M${points.map(([x, y]) => `${x} ${y}`).join("L")}Z`;
    return `<path d="${d}" stroke="${ramp(i / (levels - 1))}"/>`;
  });

writeIfChanged(
  join(publicDir, "contour_map_static.svg"),
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 400" fill="none" stroke-width="1.5" stroke-linejoin="round" stroke-linecap="round">\n${paths.join("\n")}\n</svg>\n`,
);

// --- logo --------------------------------------------------------------------
const orange = "#f79355";
const green = "#33c21c";
const shapes = [];
// Ten orange slanted strokes forming the emblem.
for (let i = 0; i < 10; i++) {
  const x = 4 + i * 9;
  const h = 14 + 22 * Math.sin((Math.PI * (i + 0.5)) / 10);
  const top = 23.5 - h / 2;
  shapes.push(
    `<path fill="${orange}" d="M${x} ${top + h}L${x + 5} ${top}L${x + 10} ${top}L${x + 5} ${top + h}Z"/>`,
  );
}
// Fifteen green blocks of the word mark.
for (let i = 0; i < 15; i++) {
  const x = 112 + i * 19.3;
  const h = [34, 26, 34, 18, 34, 30, 22, 34, 26, 34, 18, 30, 34, 22, 34][i];
  const y = 40.5 - h;
  shapes.push(`<rect fill="${green}" x="${x.toFixed(1)}" y="${y}" width="13" height="${h}" rx="2"/>`);
}
writeIfChanged(
  join(publicDir, "vqm_logo.svg"),
  `<svg xmlns="http://www.w3.org/2000/svg" width="402" height="47" viewBox="0 0 402 47">\n${shapes.join("\n")}\n</svg>\n`,
);
