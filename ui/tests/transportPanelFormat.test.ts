import { describe, expect, it } from "vitest";
import {
  bpmToSlider,
  ClipLatch,
  delayDivisionText,
  dialArc,
  formatBpm,
  layerMeterLevel,
  parseBpmText,
  rateDialLabel,
  recordPercent,
  scaleGridBpm,
  sliderToBpm,
} from "../src/transport/panel/format";

describe("BPM scale and fields", () => {
  it.each([0, 0.1, 0.5, 0.75, 0.76, 0.9, 1])("puts the thumb back where slider %f was dragged", (x) => {
    expect(bpmToSlider(sliderToBpm(x))).toBeCloseTo(x, 12);
  });

  it.each([
    [0, 0.1],
    [0.75, 60],
    [1, 2800],
  ])("slider %f is %f BPM", (x, bpm) => expect(sliderToBpm(x)).toBeCloseTo(bpm, 9));

  it.each([
    ["5000", 2800, "2800.0"],
    ["0.05", 0.1, "0.100"],
    ["", 0.1, "0.100"],
    ["  ", 0.1, "0.100"],
    ["7.5", 7.5, "7.50"],
    ["140", 140, "140.0"],
  ])("typing %j stores %f and shows %s", (text, bpm, shown) => {
    const value = parseBpmText(text);
    expect(value).toBe(bpm);
    expect(formatBpm(value!)).toBe(shown);
  });

  it.each(["abc", "1e", "12bpm"])("%j does not parse", (text) => expect(parseBpmText(text)).toBeNull());

  it.each([
    [300, 2, 600],
    [800, 4, 1000],
    [0.15, 0.5, 0.1],
  ])("grid BPM %f times %f is %f", (bpm, f, out) => expect(scaleGridBpm(bpm, f)).toBe(out));
});

describe("dials", () => {
  it.each([
    [0, "x0.13"],
    [0.5, "x1.0"],
    [1, "x4.0"],
    [0.25, "x0.35"],
  ])("rate dial %f reads %s", (dial, text) => expect(rateDialLabel(dial)).toBe(text));

  it.each([
    [0, "1/8"],
    [0.2, "1/4"],
    [0.4, "1/2"],
    [1, "4"],
    [Math.log(12) / Math.log(32), "1.50"],
  ])("delay division %f reads %s", (v, text) => expect(delayDivisionText(v)).toBe(text));

  it("draws a 270 degree arc", () => {
    const c = 2 * Math.PI * 14;
    expect(dialArc(0)).toEqual({ dasharray: `${0.75 * c} ${c}`, dashoffset: 0.75 * c });
    expect(dialArc(1).dashoffset).toBe(0);
  });
});

describe("indicators", () => {
  it("latches a clip at 0.999 for one second after the last such value", () => {
    const latch = new ClipLatch();
    latch.observe(0.998, 0);
    expect(latch.isOn(0)).toBe(false);
    latch.observe(0.999, 100);
    latch.observe(0.5, 600);
    expect(latch.isOn(1100)).toBe(true);
    expect(latch.isOn(1101)).toBe(false);
  });

  it("shows 60 MiB of a 50 MiB limit as 100%", () => {
    expect(recordPercent(60 * 1024 * 1024, 52428800)).toBe(100);
    expect(recordPercent(5, 0)).toBe(0);
  });

  it("shapes the louder meter on an exponential curve", () => {
    expect(layerMeterLevel(0, 0)).toBe(0);
    expect(layerMeterLevel(1, 0.2)).toBeCloseTo(1, 12);
    expect(layerMeterLevel(0.1, 0.5)).toBeCloseTo((Math.exp(2) - 1) / (Math.exp(4) - 1), 12);
  });
});
