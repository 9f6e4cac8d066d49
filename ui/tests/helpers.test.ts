import { describe, expect, it } from "vitest";
import {
  dialToRate,
  pointKey,
  quantizedBpm,
  rateToDial,
  replaceAt,
  snapEnvelopeDurationToBpmDivision,
} from "../src/state/helpers";

describe("rateToDial / dialToRate", () => {
  it.each([
    [0.125, 0],
    [1, 0.5],
    [4, 1],
    [2, 0.75],
    [0.5, 0.5 * (Math.log(4) / Math.log(8))],
    [0.01, 0], // clamped below
    [10, 1], // clamped above
  ])("rate %f sits at dial %f", (rate, dial) => {
    expect(rateToDial(rate)).toBeCloseTo(dial, 12);
  });

  it.each([
    [0, 0.125],
    [0.5, 1],
    [1, 4],
    [0.75, 2],
    [-1, 0.125],
    [2, 4],
  ])("dial %f gives rate %f", (dial, rate) => {
    expect(dialToRate(dial)).toBeCloseTo(rate, 12);
  });

  it("are inverse over the whole range", () => {
    for (let d = 0; d <= 1; d += 0.05) expect(rateToDial(dialToRate(d))).toBeCloseTo(d, 10);
  });
});

describe("snapEnvelopeDurationToBpmDivision", () => {
  it.each([
    // duration, bpm, expected
    [0.5, 120, 0.5], // exactly one beat
    [0.3, 120, 0.25], // nearest is a half beat
    [0.1875, 120, 0.125], // tie between 1/4 beat (0.125) and 1/2 beat (0.25): the shorter stays
    [0.375, 120, 0.25], // tie between 0.25 and 0.5: the shorter stays
    [3, 60, 2], // 2 s and 4 s are both 1 s away: the shorter stays
    [20, 120, 2], // clamped to 10, longest division 4 beats = 2 s
    [0.01, 120, 0.0625], // clamped to 0.05, nearest candidate 1/8 beat
    [1, 1, 7.5], // 1 BPM: only 1/8 beat (7.5 s) fits in 0.05..10
    [0.05, 5000, 0.0625], // tempo clamped to 480: beat 0.125 s; 1/8 beat (0.015625) is skipped
  ])("%f s at %f BPM snaps to %f s", (duration, bpm, expected) => {
    expect(snapEnvelopeDurationToBpmDivision(duration, bpm)).toBeCloseTo(expected, 12);
  });
});

describe("small helpers", () => {
  it("names points slot:index", () => expect(pointKey(2, 17)).toBe("2:17"));
  it.each([
    [140, 1, 140],
    [300, 2, 480],
    [0.2, 1, 1],
  ])("quantizes %f x %f to %f", (bpm, factor, expected) => expect(quantizedBpm(bpm, factor)).toBe(expected));
  it("replaceAt copies", () => {
    const before = [1, 2, 3, 4];
    const after = replaceAt(before, 2, 9);
    expect(after).toEqual([1, 2, 9, 4]);
    expect(before).toEqual([1, 2, 3, 4]);
    expect(after).not.toBe(before);
  });
});
