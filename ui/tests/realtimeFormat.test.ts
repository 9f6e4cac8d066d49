import { describe, expect, it } from "vitest";
import {
  densityLabel,
  densityNudges,
  divisionIndexForDuration,
  durationFillPct,
  durationText,
  irisLabel,
  morphText,
  musicalDurationFromIndex,
  percentText,
  plotFrameIndex,
  rejectDialogIcon,
  segmentDurationFromPosition,
  segmentPositionFromDuration,
  sliderFromValue,
  thumbDurationChip,
  thumbFallbackText,
  valueFromSlider,
} from "../src/realtime/format";

describe("realtime value texts", () => {
  it.each([
    [0.33, "33%"],
    [0.042, "4.2%"],
    [0, "0.0%"],
    [0.05, "5%"],
    [0.0499, "5.0%"],
    [1.7, "100%"],
    [-0.2, "0.0%"],
  ])("percent of %f is %s", (v, text) => expect(percentText(v)).toBe(text));

  it.each([
    ["oneLoop", "Loop Crossfade", "Loop Radius"],
    ["oneShot", "Retrigger Rate", "Shot Radius"],
    ["cloud", "Cloud Density", "Cluster Iris"],
  ] as const)("play mode %s labels density %s and iris %s", (mode, density, iris) => {
    expect(densityLabel(mode)).toBe(density);
    expect(irisLabel(mode)).toBe(iris);
  });

  it("nudges only a nearly empty cloud", () => {
    expect(densityNudges("cloud", 0.04)).toBe(true);
    expect(densityNudges("cloud", 0.05)).toBe(false);
    expect(densityNudges("oneLoop", 0.01)).toBe(false);
  });

  it.each([0, 0.2, 0.5, 1])("slider %f survives the 1.3 curve and back", (x) => {
    expect(sliderFromValue(valueFromSlider(x))).toBeCloseTo(x, 12);
  });

  it("the slider curve maps halfway to 0.5^1.3", () => expect(valueFromSlider(0.5)).toBeCloseTo(0.5 ** 1.3, 12));

  it.each([
    [false, 0, "0%"],
    [false, 1, "100%"],
    [true, 0, "0"],
    [true, 1, "140"],
    [true, 0.5, "70"],
  ])("index mode %s shows morph %f as %s", (indexMode, morph, text) => expect(morphText(indexMode, morph)).toBe(text));
});

describe("envelope duration", () => {
  it.each([
    [0, 0.01],
    [1, 4],
    [0.5, 0.01 + 0.5 ** 1.25 * 3.99],
  ])("segment position %f is %f of the segment", (x, d) => {
    expect(segmentDurationFromPosition(x)).toBeCloseTo(d, 12);
    expect(segmentPositionFromDuration(d)).toBeCloseTo(x, 12);
  });

  it("100 % of the segment shows as 100%", () => expect(durationText(true, 1, 140)).toBe("100%"));

  it.each([0, 1, 2, 3, 4, 5])("musical position %i at 120 BPM", (i) => {
    const expected = [0.0625, 0.125, 0.25, 0.5, 1, 2][i];
    expect(musicalDurationFromIndex(i, 120, 120)).toBeCloseTo(expected, 12);
    expect(divisionIndexForDuration(expected, 120)).toBe(i);
  });

  it.each([
    [60, 0.125],
    // A 1/32 at 480 BPM is shorter than 0.05 s: the snap raises it to half a beat.
    [480, 0.0625],
  ])("the 1/32 position at %i BPM gives %f s", (bpm, secs) =>
    expect(musicalDurationFromIndex(0, bpm, bpm)).toBeCloseTo(secs, 12),
  );

  it.each([
    [1, 140, "1/2 @ 140 BPM"],
    [1, 120, "1/2 @ 120 BPM"],
    [0.5, 120, "1/4 @ 120 BPM"],
    [9, 120, "1 bar @ 120 BPM"],
  ])("%f s at %i BPM reads %s", (d, bpm, text) => expect(durationText(false, d, bpm)).toBe(text));

  it("the musical input's fill is its index over five", () => {
    expect(durationFillPct(false, 2, 120)).toBeCloseTo(100, 12);
    expect(durationFillPct(false, 0.0625, 120)).toBe(0);
  });
});

describe("envelope thumbnail", () => {
  it.each([
    [0, 5, 0],
    [1, 5, 4],
    [0.5, 5, 2],
    [0.6, 1, 0],
    [2, 3, 2],
  ])("morph %f over %i frames shows frame %i", (morph, n, i) => expect(plotFrameIndex(morph, n)).toBe(i));

  it("chips read a share of the segment or seconds", () => {
    expect(thumbDurationChip(true, 0.5)).toBe("envelope:50%");
    expect(thumbDurationChip(false, 0.5)).toBe("envelope:0.500s");
  });

  it("a long name keeps its last 24 characters", () => {
    expect(thumbFallbackText("short.wt")).toBe("short.wt");
    expect(thumbFallbackText("a".repeat(24))).toBe("a".repeat(24));
    expect(thumbFallbackText(`x${"b".repeat(24)}`)).toBe(`...${"b".repeat(24)}`);
  });

  it.each([
    ["linux", "/assets/128x128-etDRGMiG.png"],
    ["windows", "/assets/Square89x89Logo-BlZLXZxJ.png"],
    [null, "/assets/128x128@2x-CR7nNW4v.png"],
  ])("the reject dialog on %s shows %s", (platform, icon) => expect(rejectDialogIcon(platform)).toBe(icon));
});

describe("preset buttons", () => {
  it("list the six presets in order with their icons and the active one", async () => {
    const { windowPresetButtons } = await import("../src/realtime/controls");
    const buttons = windowPresetButtons({ gaussian: ["g0", "g1", "g2"] }, "gaussian");
    expect(buttons.map((b) => b.id)).toEqual(["flat", "gaussian", "preset-a", "preset-b", "preset-c", "preset-d"]);
    expect(buttons.filter((b) => b.active).map((b) => b.id)).toEqual(["gaussian"]);
    expect(buttons[1].icons).toEqual(["g0", "g1", "g2"]);
    expect(buttons[0].icons).toEqual([]);
    expect(windowPresetButtons({}, null).some((b) => b.active)).toBe(false);
  });
});
