import { describe, expect, it } from "vitest";
import { fadeEllipse, outerPieceBoxes, type PixelBox } from "../src/contour/raster";
import type { FadeGeometry } from "../src/contour/fade";
import { mainAreaPixels } from "../src/contour/fade";

const inside = (b: PixelBox, x: number, y: number) => x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;

// Image sizes and grids as the worker gets them (ratio 1 and 2, extension 2 and 1, small and degenerate areas).
const cases: [string, FadeGeometry][] = [
  ["ratio 2", { imageW: 4416, imageH: 2696, gridW: 460, gridH: 282, clip: { x: 115, y: 70.5, w: 230, h: 141 } }],
  ["ratio 1", { imageW: 2208, imageH: 1348, gridW: 460, gridH: 282, clip: { x: 115, y: 70.5, w: 230, h: 141 } }],
  ["tall, no extension", { imageW: 300, imageH: 900, gridW: 104, gridH: 312, clip: { x: 0, y: 0, w: 104, h: 312 } }],
  ["tiny", { imageW: 60, imageH: 40, gridW: 160, gridH: 106, clip: { x: 40, y: 26.5, w: 80, h: 53 } }],
  ["no main area", { imageW: 800, imageH: 500, gridW: 0, gridH: 0, clip: { x: 0, y: 0, w: 0, h: 0 } }],
];

describe("outer image pieces", () => {
  it.each(cases)("%s: cover every pixel the fade keeps outside the main area, once", (_, g) => {
    const boxes = outerPieceBoxes(g);
    const { rx, ry } = fadeEllipse(g.imageW, g.imageH);
    const r = mainAreaPixels(g);
    const interior = r
      ? {
          x: Math.ceil(r.x),
          y: Math.ceil(r.y),
          w: Math.floor(r.x + r.w) - Math.ceil(r.x),
          h: Math.floor(r.y + r.h) - Math.ceil(r.y),
        }
      : null;
    for (const { core, image } of boxes) {
      // The bitmap is the core and at most a pixel around it, inside the image.
      expect(image.x).toBeGreaterThanOrEqual(Math.max(0, core.x - 1));
      expect(image.y).toBeGreaterThanOrEqual(Math.max(0, core.y - 1));
      expect(image.x + image.w).toBeLessThanOrEqual(Math.min(g.imageW, core.x + core.w + 1));
      expect(image.y + image.h).toBeLessThanOrEqual(Math.min(g.imageH, core.y + core.h + 1));
      expect(image.x <= core.x && image.y <= core.y).toBe(true);
      expect(image.x + image.w >= core.x + core.w && image.y + image.h >= core.y + core.h).toBe(true);
    }
    const step = Math.max(1, Math.floor(Math.min(g.imageW, g.imageH) / 150));
    let kept = 0;
    for (let y = 0; y < g.imageH; y += step)
      for (let x = 0; x < g.imageW; x += step) {
        const cores = boxes.filter((b) => inside(b.core, x, y)).length;
        const inInterior = interior !== null && interior.w > 0 && interior.h > 0 && inside(interior, x, y);
        const dx = (x + 0.5 - g.imageW / 2) / rx;
        const dy = (y + 0.5 - g.imageH / 2) / ry;
        if (inInterior) expect(cores, `${x},${y} in the main area`).toBe(0);
        else if (dx * dx + dy * dy < 1) {
          expect(cores, `${x},${y} under the fade`).toBe(1);
          kept++;
        } else expect(cores).toBeLessThanOrEqual(1);
      }
    // Only a main area over the whole image leaves nothing to draw.
    expect(kept > 0).toBe(boxes.length > 0);
  });

  it("leave out the main area and the corners beyond the fade", () => {
    const [, g] = cases[0];
    const area = outerPieceBoxes(g).reduce((s, b) => s + b.image.w * b.image.h, 0);
    expect(area / (g.imageW * g.imageH)).toBeLessThan(0.62);
  });
});
