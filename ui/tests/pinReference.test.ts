/*
 * The pin update against a plain reference over random layers: every level,
 * meter, per-layer segment level, the hovered point and the sent vector must
 * be the same numbers. The reference maps every point, sorts every entry and
 * allocates freely; its arithmetic follows the field's operation order, so
 * results compare exactly.
 */
import { describe, expect, it } from "vitest";
import type { Point } from "../src/backend/types";
import { mapScreenPoint, type MapBounds } from "../src/map/geometry";
import type { MapPointRef } from "../src/state/mapPointRefs";
import type { PlayMode } from "../src/state/types";
import { makeHarness, makeSlot, pinHandlersFor } from "./support/harness";

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const clamp01 = (x: number) => clamp(x, 0, 1);

function referenceLevels(points: Point[], x0: number, y0: number, w: number, h: number, iris: number, b: MapBounds) {
  const p = clamp01(iris);
  const sigma = 60 + p * (0.75 * Math.max(w, h) - 60);
  const inv2s2 = 1 / (2 * sigma * sigma);
  const ratio = (v: number, min: number, max: number) => {
    const r = (v - min) / Math.max(1e-9, max - min);
    return Number.isFinite(r) ? clamp01(r) : 0.5;
  };
  return points.map(([x, y]) => {
    const dx = 24 + ratio(x, b.minX, b.maxX) * (w - 48) - x0;
    const dy = 24 + (1 - ratio(y, b.minY, b.maxY)) * (h - 48) - y0;
    return Math.exp(-(dx * dx + dy * dy) * inv2s2) * (1 - p) + p;
  });
}

interface Case {
  mode: PlayMode;
  overlap: boolean;
  iris: number;
  density: number;
  grains: number;
  muted: boolean[];
  atts: number[];
}

function referenceVector(levels: number[], refs: MapPointRef[], c: Case): number[] {
  let shaped = levels.slice();
  if (c.mode === "oneLoop") {
    const top = Math.max(0, ...levels);
    if (top < 0.03) shaped = levels.map(() => 0);
    else if (c.overlap) {
      shaped = levels.map(() => 0);
      for (let s = 0; s < 4; s++) {
        let best = -1;
        levels.forEach((v, i) => {
          if (refs[i].slot === s && v > 0 && (best < 0 || v > levels[best])) best = i;
        });
        if (best >= 0) shaped[best] = Math.min(1, levels[best]);
      }
    } else {
      const r = Math.pow(clamp01(c.iris), 1.3);
      const a = Math.pow(clamp01(c.density), 1.15);
      const g = Math.max(1, c.grains);
      const n = clamp(Math.round(1 + clamp01(r * (0.3 + 0.7 * a)) * (g - 1)), 1, g);
      const order = levels.map((_, i) => i).sort((x, y) => Math.max(0, levels[y]) - Math.max(0, levels[x]));
      const kept = order.slice(0, n);
      const h = Math.max(1e-6, levels[kept[0]]);
      const pe = clamp(2.6 - 1.4 * r - 0.8 * a, 0.7, 2.8);
      const ue = clamp(2.6 - 2.1 * a, 0.4, 3);
      shaped = levels.map(() => 0);
      kept.forEach((i, k) => {
        const w = n > 1 ? k / (n - 1) : 0;
        shaped[i] = clamp01(Math.pow(levels[i] / h, pe) * Math.pow(1 - w, ue));
      });
      const slotMax = [0, 1, 2, 3].map((s) => Math.max(0, ...shaped.filter((_, i) => refs[i].slot === s)));
      const top2 = Math.max(...slotMax);
      if (top2 > 1e-4) {
        shaped = shaped.map((v, i) => {
          const m = slotMax[refs[i].slot];
          return m <= 1e-4 ? 0 : clamp01(v * clamp(top2 / m, 1, 3.5));
        });
      }
    }
  }
  return shaped.map((v, i) => (c.muted[refs[i].slot] ? 0 : v * c.atts[refs[i].slot]));
}

function referenceHover(points: Point[], b: MapBounds, x: number, y: number, w: number, h: number, radius: number) {
  let best: number | null = null;
  let bestD = Infinity;
  points.forEach((p, i) => {
    const [px, py] = mapScreenPoint(p, b, w, h);
    const d = Math.hypot(px - x, py - y);
    if (d < radius && d < bestD) [best, bestD] = [i, d];
  });
  return best;
}

function random(seed: number) {
  let s = seed;
  return () => (s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
}

const H = 722;

// seed, points per layer, layers, coordinate grid (0: continuous; else few values, so equal levels abound)
const table: [number, number, number, number][] = [
  [1, 1, 1, 0],
  [2, 7, 2, 3],
  [3, 60, 4, 0],
  [4, 150, 3, 5],
  [5, 400, 4, 2],
  [6, 1200, 4, 0],
];

describe("the pin update matches the plain reference", () => {
  it.each(table)("seed %i, %i points on %i layers, grid %i", (seed, perLayer, layers, grid) => {
    const rnd = random(seed);
    const coord = () => (grid ? Math.floor(rnd() * grid) / grid : rnd()) * 2 - 1;
    // The last layer reaches past the anchor square: muting it moves the bounds, and its points clamp.
    const spread = (s: number) => (s === layers - 1 && layers > 1 ? 1.6 : 1);
    const modes: [PlayMode, boolean][] = [
      ["cloud", true],
      ["oneLoop", true],
      ["oneLoop", false],
      ["oneShot", true],
    ];
    // One handler set throughout: its kept positions and slot data must follow every change.
    const h = makeHarness();
    const pin = pinHandlersFor(h);
    for (let round = 0; round < 12; round++) {
      const [mode, overlap] = modes[round % modes.length];
      const c: Case = {
        mode,
        overlap,
        iris: [0, 0.05, 0.4, 0.8, 1][Math.floor(rnd() * 5)],
        density: [0, 0.33, 1][Math.floor(rnd() * 3)],
        grains: [1, 4, 96][Math.floor(rnd() * 3)],
        muted: [0, 1, 2, 3].map(() => rnd() < 0.25),
        atts: [0, 1, 2, 3].map(() => [0, 0.5, 1, rnd()][Math.floor(rnd() * 4)]),
      };
      const { sources, transport, analysis } = h.appSignals;
      sources.setSourceSlots(
        [0, 1, 2, 3].map((s) =>
          s < layers
            ? makeSlot(
                `l${s}.wav`,
                Array.from({ length: perLayer }, (): Point => [coord() * spread(s), coord() * spread(s)]),
                { rms: Array.from({ length: perLayer }, () => Math.round(rnd() * 4) / 4) },
              )
            : null,
        ),
      );
      sources.setMutedSlots(c.muted);
      sources.setSlotAttenuations(c.atts);
      transport.setPlayMode(mode);
      transport.setLoopOverlap(overlap);
      transport.setCloudIris(c.iris);
      transport.setCloudDensity(c.density);
      analysis.setParams({ ...analysis.params(), max_simultaneous_grains: c.grains });
      transport.setLooping(mode !== "oneShot");
      transport.setAudioRunning(true);
      h.advance(1e6);

      const refs = h.allMapPointRefs();
      const points = refs.map((r) => r.point);
      for (let move = 0; move < 4; move++) {
        const W = move < 2 ? 1152 : 900;
        // Layers muted in turn: same points, other bounds.
        if (move === 3) sources.setMutedSlots(c.muted.map((m, s) => (s === round % 4 ? !m : m)));
        const muted = sources.mutedSlots();
        const bounds = h.mapBounds()!;
        // Half the moves land exactly on a point, the rest anywhere on the map.
        const [x, y] =
          move % 2 ? mapScreenPoint(points[Math.floor(rnd() * points.length)], bounds, W, H) : [rnd() * W, rnd() * H];
        h.clear();
        pin.updatePin([x, y], W, H, { disableLoopSmoothing: true });
        h.runFrames();

        const floor = mode === "oneLoop" ? 0 : mode === "oneShot" ? Math.pow(c.iris, 1.75) : c.iris;
        const all = referenceLevels(points, x, y, W, H, floor, bounds);
        const visible = all.filter((_, i) => !muted[refs[i].slot]);
        expect(analysis.levels()).toEqual(visible);

        const loaded = [0, 1, 2, 3].map((s) => s < layers);
        const scale = [0, 1, 2, 3].map((s) => {
          const m = Math.max(-Infinity, ...(sources.sourceSlots()[s]?.analysis.rms ?? []));
          return m > 0 ? m : 1;
        });
        const meters = [0, 1, 2, 3].map((s) => {
          const att = clamp01(c.atts[s]);
          if (!loaded[s] || muted[s] || att === 0) return 0;
          const mine = refs.flatMap((r, i) => (r.slot === s ? [i] : []));
          const sum = mine.reduce((acc, i) => acc + Math.max(0, all[i]) * clamp01(refs[i].rms / scale[s]) * att, 0);
          return mine.length ? clamp01(sum / mine.length) : 0;
        });
        expect(sources.layerMeters()).toEqual(meters);
        const segLevels = [0, 1, 2, 3].map((s) => {
          const row = new Array<number>(s < layers ? perLayer : 0).fill(0);
          const att = clamp01(c.atts[s]);
          if (muted[s] || att === 0) return row;
          refs.forEach((r, i) => {
            if (r.slot === s) row[r.index] = Math.max(row[r.index], clamp01(all[i]) * att);
          });
          return row;
        });
        expect(sources.layerSegLevels()).toEqual(segLevels);

        const radius = mode === "oneShot" ? 8 + Math.pow(c.iris, 1.6) * 88 : 10;
        const hover = referenceHover(h.mapPoints(), bounds, x, y, W, H, radius);
        expect(analysis.hoverIdx()).toBe(hover);

        const sent = h.sent.filter(([cmd]) => cmd === "set_loop_levels").map(([, a]) => a.levels);
        expect(sent).toEqual(mode === "oneShot" ? [] : [referenceVector(all, refs, { ...c, muted })]);
      }
    }
  });
});

describe("published levels", () => {
  it("are a new list on every move, the previous one intact until the move after", () => {
    const h = makeHarness();
    const pin = pinHandlersFor(h);
    h.appSignals.sources.setSourceSlots([
      makeSlot("a.wav", [
        [-1, -1],
        [0, 0],
        [1, 1],
      ]),
      null,
      null,
      null,
    ]);
    const { analysis } = h.appSignals;
    pin.updatePin([24, 24], 1048, 1048);
    const first = analysis.levels();
    const kept = first.slice();
    pin.updatePin([524, 524], 1048, 1048);
    const second = analysis.levels();
    expect(second).not.toBe(first);
    expect(first).toEqual(kept);
    expect(second).not.toEqual(kept);
  });
});
