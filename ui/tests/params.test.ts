import { describe, expect, it } from "vitest";
import { clampParam, lastSlot, slotCount } from "../src/backend/params";

describe("the back end's parameter ranges", () => {
  it.each<[Parameters<typeof clampParam>[0], number, number]>([
    ["bpm", 1000, 480],
    ["bpm", 0, 1],
    ["layerRate", 0, 0.01],
    ["outputAttenuationDb", -99, -24],
    ["outputAttenuationDb", 3, 0],
    ["stereoWidth", 1.5, 1.5],
    ["windowDuration", 100, 100],
    ["windowDuration", 0, 0.01],
  ])("clamp %s %d to %d", (name, v, want) => {
    expect(clampParam(name, v)).toBe(want);
  });

  it("numbers the slots from 0", () => {
    expect([slotCount, lastSlot]).toEqual([4, 3]);
  });
});
