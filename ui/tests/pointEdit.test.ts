import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Point } from "../src/backend/types";
import { makeMapEditRig as setup, slot0, slot1, W, world } from "./support/mapEditRig";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("dragging points", () => {
  it("a Shift-drag past the right edge stops 24 px inside; sends at most every 80 ms and once at release", () => {
    const t = setup();
    t.call("handleShiftKey", true);
    const start = world(slot0[1]);
    t.press(start, true);
    expect(t.map.pointDragging()).toBe(true);
    expect(t.map.selectedPointKeys()).toEqual(["0:1"]);
    expect(t.h.appSignals.sources.selectedLayerSlot()).toBe(0);
    for (let i = 1; i <= 30; i++) {
      t.move([start[0] + i * 60, start[1]], true);
      vi.advanceTimersByTime(16);
    }
    const during = t.sends().length;
    expect(during).toBeGreaterThanOrEqual(1);
    expect(during).toBeLessThanOrEqual(Math.floor((30 * 16) / 80) + 1);
    t.release([start[0] + 1800, start[1]], true);
    vi.advanceTimersByTime(500);
    const all = t.sends();
    expect(all).toHaveLength(during + 1);
    expect(world(all[all.length - 1].points[1])[0]).toBeCloseTo(W - 24, 9);
    expect(world(t.points(0)[1])).toEqual([W - 24, start[1]]);
    expect(t.points(0)[0]).toEqual(slot0[0]);
    expect(t.h.appSignals.sources.sourceSlots()[0]!.analysis.points).toEqual(slot0);
    expect(t.h.appSignals.app.settingsDirty()).toBe(true);
  });

  it.each([
    ["a release", (t: ReturnType<typeof setup>, at: Point) => t.release(at, true)],
    ["a pointer cancel", (t: ReturnType<typeof setup>) => t.call("handleCanvasPointerCancel")],
    ["Shift up", (t: ReturnType<typeof setup>) => t.call("handleShiftKey", false)],
    ["a window blur", (t: ReturnType<typeof setup>) => t.call("handleWindowBlur")],
  ])("%s ends a group drag with one send per changed slot", (_, end) => {
    const t = setup();
    t.call("handleShiftKey", true);
    t.map.setSelectedPointKeys(["0:1", "1:0"]);
    const start = world(slot0[1]);
    t.press(start, true);
    const to: Point = [start[0] - 40, start[1] + 30];
    t.move(to, true);
    t.h.clear();
    end(t, to);
    expect(t.sends().map((s) => s.slot)).toEqual([0, 1]);
    expect(t.sends().map((s) => s.points)).toEqual([t.points(0), t.points(1)]);
    expect(t.points(1)[0]).not.toEqual(slot1[0]);
    vi.advanceTimersByTime(500);
    t.release(to, true);
    t.move([to[0] + 50, to[1]], true);
    vi.advanceTimersByTime(500);
    expect(t.sends()).toHaveLength(2);
  });

  it("a press that moves nothing sends nothing", () => {
    const t = setup();
    const at = world(slot0[1]);
    t.press(at, true);
    t.release(at, true);
    vi.advanceTimersByTime(500);
    expect(t.sends()).toEqual([]);
  });

  it("releasing Shift during a drag ends it and clears the selection", () => {
    const t = setup();
    t.call("handleShiftKey", true);
    const start = world(slot1[1]);
    t.press(start, true);
    t.move([start[0] + 20, start[1]], true);
    t.call("handleShiftKey", false);
    expect([t.map.editPointsMode(), t.map.pointDragging(), t.map.pinDragging(), t.map.selectedPointKeys()]).toEqual([
      false,
      false,
      false,
      [],
    ]);
    expect(t.h.runtime.drag.pointGroup).toBeNull();
    t.move([start[0] + 80, start[1]]);
    expect(world(t.points(1)[1])[0]).toBeCloseTo(start[0] + 20, 9);
  });

  it("a drag stops a running layout animation, which would move the point back", () => {
    const t = setup();
    t.call("setGridLayoutMode", "grid");
    t.call("setGridBlend", 0.25);
    t.call("handleShiftKey", true);
    const start = world(slot1[1]);
    t.press(start, true);
    t.move([start[0] + 30, start[1]], true);
    for (let i = 0; i < 20; i++) {
      t.h.advance(20);
      t.h.runFrames();
    }
    expect(world(t.points(1)[1])[0]).toBeCloseTo(start[0] + 30, 9);
  });

  it("the window blur keeps the selection", () => {
    const t = setup();
    t.call("handleShiftKey", true);
    t.press(world(slot0[1]), true);
    t.call("handleWindowBlur");
    expect([t.map.editPointsMode(), t.map.selectedPointKeys()]).toEqual([false, ["0:1"]]);
  });
});

describe("presses", () => {
  it.each([
    [21, "points"],
    [23, "pin"],
  ])("without Shift, a press %d px from a selected point drags the %s", (dx, what) => {
    const t = setup();
    t.map.setSelectedPointKeys(["0:1"]);
    const [x, y] = world(slot0[1]);
    t.press([x + dx, y]);
    expect(t.map.pointDragging()).toBe(what === "points");
    expect(t.map.pinDragging()).toBe(what === "pin");
    if (what === "pin") expect(t.map.selectedPointKeys()).toEqual([]);
  });

  it("a plain press on an unselected point moves the pin; in edit mode it selects and drags that point", () => {
    const t = setup();
    t.press(world(slot1[0]));
    expect([t.map.pinDragging(), t.map.pointDragging()]).toEqual([true, false]);
    t.release(world(slot1[0]));
    t.map.setEditPointsMode(true);
    t.press(world(slot1[0]));
    expect([t.map.pinDragging(), t.map.pointDragging(), t.map.selectedPointKeys()]).toEqual([false, true, ["1:0"]]);
    expect(t.h.appSignals.sources.selectedLayerSlot()).toBe(1);
  });
});

describe("the marquee", () => {
  const corners: [Point, Point] = [world([-0.6, 0.7]), world([0.7, -0.7])];

  it.each([
    ["left to right", corners[0], corners[1]],
    ["right to left", corners[1], corners[0]],
  ])("drawn %s selects the points inside and stays shown while Shift is held", (_, from, to) => {
    const t = setup();
    t.call("handleShiftKey", true);
    t.press(from, true);
    t.move(to, true);
    expect(t.map.marqueeRect()).toEqual({ x: from[0], y: from[1], width: to[0] - from[0], height: to[1] - from[1] });
    t.release(to, true);
    expect(t.map.selectedPointKeys()).toEqual(["0:1", "1:0", "1:1"]);
    expect(t.h.appSignals.sources.selectedLayerSlot()).toBe(0);
    const r = t.map.marqueeRect()!;
    expect(r.width).toBeGreaterThan(0);
    expect(r.height).toBeGreaterThan(0);
    expect([r.x, r.y]).toEqual([Math.min(from[0], to[0]), Math.min(from[1], to[1])]);
  });

  it("disappears at a release without Shift held", () => {
    const t = setup();
    t.press(corners[0], true);
    t.move(corners[1], true);
    t.release(corners[1]);
    expect(t.map.marqueeRect()).toBeNull();
    expect(t.map.selectedPointKeys()).toHaveLength(3);
  });

  it("moves with the selection it framed", () => {
    const t = setup();
    t.call("handleShiftKey", true);
    t.press(corners[0], true);
    t.move(corners[1], true);
    t.release(corners[1], true);
    const before = t.map.marqueeRect()!;
    const start = world(slot0[1]);
    t.press(start, true);
    t.move([start[0] + 10, start[1] + 5], true);
    expect(t.map.marqueeRect()).toEqual({ ...before, x: before.x + 10, y: before.y + 5 });
  });
});
