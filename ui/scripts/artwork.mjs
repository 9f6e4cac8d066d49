// Writes the two static images into public/: the stencil artwork
// contour_map_static.svg (22 closed contour outlines of a smooth 400 × 400
// field, traced by marching squares, vertices on the half-unit grid) and the
// maker's logo vqm_logo.svg (402 × 47, filled shapes only).
import { contours } from "d3-contour";
import { deflateSync } from "node:zlib";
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
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++)
    a += (ring[j][0] + ring[i][0]) * (ring[j][1] - ring[i][1]);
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
  shapes.push(`<path fill="${orange}" d="M${x} ${top + h}L${x + 5} ${top}L${x + 10} ${top}L${x + 5} ${top + h}Z"/>`);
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

// --- application icons --------------------------------------------------------
// A dark rounded square bearing thin contour lines, as PNG at 128, 256 and 89 px.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
};

const iconField = (u, v) =>
  Math.exp(-((u - 0.42) ** 2 + (v - 0.45) ** 2) / 0.06) + 0.6 * Math.exp(-((u - 0.7) ** 2 + (v - 0.66) ** 2) / 0.03);

function iconPng(px) {
  const rgba = Buffer.alloc(px * px * 4);
  const radius = px * 0.22;
  const lines = 9;
  for (let y = 0; y < px; y++) {
    for (let x = 0; x < px; x++) {
      // Coverage of the rounded square, with a one-pixel soft edge.
      const dx = Math.max(radius - x - 0.5, x + 0.5 - (px - radius), 0);
      const dy = Math.max(radius - y - 0.5, y + 0.5 - (px - radius), 0);
      const edge = Math.hypot(dx, dy) - radius;
      const cover = Math.min(1, Math.max(0, 0.5 - edge));
      // Contour lines of a smooth field, about one pixel wide at any size.
      const u = (x + 0.5) / px;
      const v = (y + 0.5) / px;
      const level = iconField(u, v) * lines;
      const step = 1 / px;
      const slope =
        Math.hypot(iconField(u + step, v) - iconField(u - step, v), iconField(u, v + step) - iconField(u, v - step)) *
        (lines / 2);
      const dist = Math.abs(level - Math.round(level));
      const line = Math.round(level) > 0 ? Math.max(0, 1 - dist / Math.max(slope, 0.02)) : 0;
      const t = Math.min(1, level / lines);
      const [lr, lg, lb] = [255 - 5 * t, 202 - 22 * t, 167 - 151 * t];
      const i = (y * px + x) * 4;
      rgba[i] = Math.round(0x22 + (lr - 0x22) * line * 0.8);
      rgba[i + 1] = Math.round(0x22 + (lg - 0x22) * line * 0.8);
      rgba[i + 2] = Math.round(0x22 + (lb - 0x22) * line * 0.8);
      rgba[i + 3] = Math.round(255 * cover);
    }
  }
  const raw = Buffer.alloc(px * (px * 4 + 1));
  for (let y = 0; y < px; y++) {
    raw[y * (px * 4 + 1)] = 0; // no filter
    rgba.copy(raw, y * (px * 4 + 1) + 1, y * px * 4, (y + 1) * px * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(px, 0);
  ihdr.writeUInt32BE(px, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const assetsDir = join(publicDir, "assets");
mkdirSync(assetsDir, { recursive: true });
for (const [px, key] of [
  [128, "128x128-etDRGMiG.png"],
  [256, "128x128@2x-CR7nNW4v.png"],
  [89, "Square89x89Logo-BlZLXZxJ.png"],
]) {
  const path = join(assetsDir, key);
  const png = iconPng(px);
  if (!(existsSync(path) && readFileSync(path).equals(png))) writeFileSync(path, png);
}
