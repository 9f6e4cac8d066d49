import { describe, expect, it } from "vitest";
import type { AnalysisResult } from "../src/backend/types";
import { buildAllMapPointRefs, withoutMutedSlots } from "../src/state/mapPointRefs";
import type { SourceSlot } from "../src/state/types";

const analysis = (n: number, offset = 0): AnalysisResult => ({
  segments: Array.from({ length: n }, (_, i) => ({ start: i * 10, end: i * 10 + 10 })),
  features: [],
  points: Array.from({ length: n }, (_, i) => [offset + i, -(offset + i)] as [number, number]),
  positions: Array.from({ length: n - 1 }, (_, i) => i / n), // one short: the last reads 0
  novelty: [],
  rms: Array.from({ length: n }, () => 0.5),
});

const slot = (a: AnalysisResult, metaPoints?: [number, number][]): SourceSlot => ({
  path: "/a.wav",
  filename: "a.wav",
  analysis: a,
  overview: [],
  metaPoints,
});

describe("map point references", () => {
  it("walks loaded slots in slot order, preferring meta points", () => {
    const refs = buildAllMapPointRefs([null, slot(analysis(2)), null, slot(analysis(1, 10), [[0.3, 0.4]])], null, null);
    expect(refs).toEqual([
      { slot: 1, index: 0, point: [0, -0], position: 0, rms: 0.5 },
      { slot: 1, index: 1, point: [1, -1], position: 0, rms: 0.5 },
      { slot: 3, index: 0, point: [0.3, 0.4], position: 0, rms: 0.5 },
    ]);
    expect(withoutMutedSlots(refs, [false, true, false, false]).map((r) => r.slot)).toEqual([3]);
  });

  it("falls back to the current analysis as the active slot when no slot is loaded", () => {
    const refs = buildAllMapPointRefs([null, null, null, null], analysis(3), 2);
    expect(refs.map((r) => [r.slot, r.index, r.position])).toEqual([
      [2, 0, 0],
      [2, 1, 1 / 3],
      [2, 2, 0],
    ]);
    expect(buildAllMapPointRefs([null, null, null, null], analysis(1), null)[0].slot).toBe(0);
    expect(buildAllMapPointRefs([null, null, null, null], null, null)).toEqual([]);
  });
});
