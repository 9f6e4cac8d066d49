import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GridItem, Point } from "../src/backend/types";
import { gridButtonViews, makeGridControls, type GridControlsState } from "../src/grid/controls";
import { foldDelays, foldKeyframes } from "../src/grid/fold";
import { makeGridLayoutHandlers } from "../src/grid/layout";
import {
  blend,
  blendSteps,
  bpmMotionMs,
  easeInOutCubic,
  extentSteps,
  gridRefused,
  nextStep,
  oversampleSteps,
  pointsDiffer,
  rawPointsKey,
} from "../src/grid/layoutMath";
import { makeHarness, makeSlot } from "./support/harness";

const line = (n: number, y = 0): Point[] => Array.from({ length: n }, (_, i) => [i / Math.max(1, n - 1) - 0.5, y]);
/** The back end's answer: every point on a cell of the unit square's diagonal. */
const gridAnswer = (args: Record<string, unknown>) =>
  (args.items as GridItem[]).map(({ slot, points }) => ({
    slot,
    points: points.map((_, i): Point => [i / Math.max(1, points.length - 1), i / Math.max(1, points.length - 1)]),
  }));

function setup(slots: Point[][] = [line(3), line(2, 0.5)]) {
  const h = makeHarness();
  h.answers.set("compute_grid_points_batch", gridAnswer);
  let bpm = 60;
  h.appSignals.sources.setSourceSlots([0, 1, 2, 3].map((i) => (slots[i] ? makeSlot(`s${i}.wav`, slots[i]) : null)));
  const { grid, controls } = createRoot(() => {
    const grid = makeGridLayoutHandlers({
      appSignals: h.appSignals,
      backend: h.backend,
      quantizedContourFollowBpm: () => bpm,
      clock: { now: h.now, requestFrame: h.requestFrame, cancelFrame: h.cancelFrame },
    });
    return { grid, controls: makeGridControls({ grid, contourFollowBpm: () => bpm }) };
  });
  const meta = (slot: number) => h.appSignals.sources.sourceSlots()[slot]?.metaPoints;
  /** Runs frames until the animation ends, advancing the clock by `step` ms each. */
  const settle = (step = 20, limit = 400) => {
    for (let i = 0; i < limit && h.pendingFrames() > 0; i++) {
      h.advance(step);
      h.runFrames();
    }
  };
  const batches = () => h.sent.filter(([c]) => c === "compute_grid_points_batch");
  return { h, grid, controls, meta, settle, batches, setBpm: (v: number) => (bpm = v) };
}

afterEach(() => vi.restoreAllMocks());

describe("layout arithmetic", () => {
  it("blends per index and keeps a's point where b has none", () => {
    expect(
      blend(
        [
          [0, 0],
          [1, 1],
          [2, 2],
        ],
        [
          [1, 0],
          [3, 3],
        ],
        0.5,
      ),
    ).toEqual([
      [0.5, 0],
      [2, 2],
      [2, 2],
    ]);
    expect(blend([[0, 0]], [[1, 1]], 7)).toEqual([[1, 1]]);
    expect(blend([[0, 0]], [[1, 1]], -1)).toEqual([[0, 0]]);
  });

  it.each([
    [blendSteps, 0.8, 1],
    [blendSteps, 1, 0],
    [blendSteps, 0.5, 0.75],
    [blendSteps, 0.175, 0.25],
    [oversampleSteps, 2, 4],
    [oversampleSteps, 4, 1],
    [oversampleSteps, 3, 4],
    [extentSteps, 0, 2],
    [extentSteps, 32, 0],
    [extentSteps, 5, 8],
  ] as const)("the step after the one nearest %j to %f is %f", (steps, value, next) => {
    expect(nextStep(steps, value)).toBe(next);
  });

  it.each([
    [120, 500],
    [1, 4000],
    [60, 1000],
    [2000, 40],
  ])("bpm motion at %d BPM lasts %d ms", (bpm, ms) => expect(bpmMotionMs(bpm)).toBe(ms));

  it("eases in and out", () => {
    expect([0, 0.25, 0.5, 0.75, 1].map(easeInOutCubic)).toEqual([0, 0.0625, 0.5, 0.9375, 1]);
  });

  it("keys the raw points by count and end points with 3 decimals", () => {
    const pts: Point[] = [[0.1, -0.5], ...Array.from({ length: 10 }, (): Point => [0, 0]), [0.3, 0.2]];
    const slots = [null, makeSlot("a.wav", pts), null, makeSlot("b.wav", [])];
    expect(rawPointsKey(slots)).toBe("x|12:0.100:-0.500:0.300:0.200|x|x");
  });

  it.each([
    [2000, false],
    [2001, true],
  ])("%d segments in total refuse the grid: %s", (n, refused) => expect(gridRefused(n)).toBe(refused));

  it("tells overrides apart by presence, length and more than 1e-5", () => {
    expect(pointsDiffer(undefined, [[0, 0]])).toBe(true);
    expect(
      pointsDiffer(
        [[0, 0]],
        [
          [0, 0],
          [1, 1],
        ],
      ),
    ).toBe(true);
    expect(pointsDiffer([[0, 0]], [[0.000009, 0]])).toBe(false);
    expect(pointsDiffer([[0, 0]], [[0.00002, 0]])).toBe(true);
  });
});

describe("layout controls", () => {
  const base: GridControlsState = {
    open: true,
    mode: "grid",
    blend: 0.8,
    oversample: 1,
    extent: 0,
    axis: 0,
    motionMode: "default",
    contourFollowBpm: 120.4,
  };
  const view = (s: Partial<GridControlsState>, id: string) =>
    gridButtonViews({ ...base, ...s }).find((b) => b.id === id)!;

  it.each([
    [{ mode: "pca" as const }, "axis", false, "Available in grid mode"],
    [{ extent: 0 }, "axis", false, "Axis available when extent > 0"],
    [{ extent: 8 }, "axis", true, "Cycle axis"],
    [{ mode: "pca" as const }, "motion", false, "Available in grid mode"],
    [{}, "motion", true, "Cycle map-point motion modulation"],
    [{ open: false }, "blend", false, undefined],
    [{ open: false }, "mode", false, undefined],
    [{ open: false }, "layout", true, undefined],
  ])("%j: %s enabled %s, titled %j", (s, id, enabled, title) => {
    expect(view(s, id).enabled).toBe(enabled);
    expect(view(s, id).title).toBe(title);
  });

  it("shows the values", () => {
    const values = gridButtonViews({ ...base, motionMode: "bpm", axis: 1, extent: 16, oversample: 4 }).map(
      (b) => b.value,
    );
    expect(values).toEqual(["down", "grid", "80%", "4x", "16", "y", "120bpm"]);
  });

  it("cycles the blend to 1 and back to 0, and turns the grid on", () => {
    const t = setup();
    t.controls.clickGridButton("layout");
    t.grid.setGridLayoutMode("grid");
    t.controls.clickGridButton("blend");
    expect(t.grid.gridBlend()).toBe(1);
    t.controls.clickGridButton("blend");
    expect(t.grid.gridBlend()).toBe(0);
  });

  it("an extent of 0 resets the axis to x and disables the axis button", () => {
    const t = setup();
    t.controls.clickGridButton("layout");
    t.controls.clickGridButton("mode");
    for (let i = 0; i < 3; i++) t.controls.clickGridButton("extent");
    t.controls.clickGridButton("axis");
    expect([t.grid.gridExtent(), t.grid.gridExtentUi(), t.grid.gridAxis()]).toEqual([16, 16, 1]);
    t.controls.clickGridButton("extent");
    t.controls.clickGridButton("extent");
    expect([t.grid.gridExtent(), t.grid.gridAxis()]).toEqual([0, 0]);
    expect(t.controls.gridButtons().find((b) => b.id === "axis")!.enabled).toBe(false);
  });

  it("clicks do nothing while the controls are closed", () => {
    const t = setup();
    for (const id of ["mode", "blend", "oversample", "extent", "axis", "motion"] as const)
      t.controls.clickGridButton(id);
    expect([t.grid.gridLayoutMode(), t.grid.gridBlend(), t.grid.gridOversample(), t.grid.gridExtent()]).toEqual([
      "pca",
      0.8,
      1,
      0,
    ]);
  });

  it("folds the five grid buttons 10 ms apart, in reverse when folding, within 41..48 px", () => {
    expect(foldDelays(5, true)).toEqual([0, 10, 20, 30, 40]);
    expect(foldDelays(5, false)).toEqual([40, 30, 20, 10, 0]);
    expect(foldKeyframes(true, 30)[1].height).toBe("41px");
    expect(foldKeyframes(true, 60)[1].height).toBe("48px");
    expect(foldKeyframes(true, 44)[0]).toMatchObject({ opacity: 0, transform: "translateX(-10px)", height: "0px" });
    expect(foldKeyframes(false, 44)[1]).toMatchObject({ opacity: 0, transform: "translateX(-8px)", height: "0px" });
  });
});

describe("the layout pass", () => {
  it("grid on sends one batch and animates to the blend of analysis and grid", async () => {
    const t = setup();
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    expect(t.batches()).toEqual([
      [
        "compute_grid_points_batch",
        {
          items: [
            { slot: 0, points: line(3) },
            { slot: 1, points: line(2, 0.5) },
          ],
          overSample: 1,
          extent: 0,
          axis: 0,
          jobId: 1,
        },
      ],
    ]);
    expect(t.h.appSignals.analysis.status()).toBe("Grid layout applied.");
    expect(t.h.appSignals.analysis.progress()).toBe(100);
    expect(t.h.appSignals.analysis.busy()).toBe(false);
    t.settle();
    const want = blend(
      line(3),
      [
        [0, 0],
        [0.5, 0.5],
        [1, 1],
      ],
      0.8,
    );
    t.meta(0)!.forEach((p, i) => {
      expect(p[0]).toBeCloseTo(want[i][0], 9);
      expect(p[1]).toBeCloseTo(want[i][1], 9);
    });
    expect(t.h.appSignals.sources.sourceSlots()[0]!.analysis.points).toEqual(line(3));
  });

  it("marks the interface busy while the batch runs", async () => {
    const t = setup();
    let answer!: (v: unknown) => void;
    t.h.answers.set("compute_grid_points_batch", () => new Promise((r) => (answer = r)));
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(true);
    expect(t.h.appSignals.analysis.status()).toBe("Applying Grid layout...");
    expect(t.h.appSignals.analysis.progress()).toBe(0);
    answer([]);
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(false);
  });

  it("grid, pca, grid again uses the cache without a second request", async () => {
    const t = setup();
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.settle();
    const onGrid = t.meta(0);
    t.grid.setGridLayoutMode("pca");
    await t.h.flush();
    t.settle();
    expect(t.meta(0)).toEqual(line(3));
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.settle();
    expect(t.batches()).toHaveLength(1);
    expect(t.meta(0)).toEqual(onGrid);
  });

  it("a new signature asks again", async () => {
    const t = setup();
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.grid.setGridExtent(8);
    await t.h.flush();
    expect(t.batches().map(([, a]) => [a.extent, a.jobId])).toEqual([
      [0, 1],
      [8, 2],
    ]);
  });

  it.each([
    [2000, 1, "grid"],
    [2001, 0, "pca"],
  ])("with %d segments in total a switch to grid sends %d batches and ends in %s", async (n, sent, mode) => {
    const t = setup([line(1000), line(n - 1000)]);
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    expect(t.batches()).toHaveLength(sent);
    expect(t.grid.gridLayoutMode()).toBe(mode);
    if (sent === 0) expect(t.h.appSignals.analysis.status()).toContain(`${n} segments`);
  });

  it("a failed batch reports the error and leaves the points", async () => {
    const t = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    t.h.failures.set("compute_grid_points_batch", "grid cost matrix too large");
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.settle();
    expect(t.h.appSignals.analysis.status()).toBe("Grid layout failed: grid cost matrix too large");
    expect(error).toHaveBeenCalledWith("grid batch layout failed", "grid cost matrix too large");
    expect(t.h.appSignals.analysis.busy()).toBe(false);
    expect(t.meta(0)).toEqual(line(3));
  });

  it("per-slot results of the current job animate that slot for 170 ms; older jobs and pca are ignored", async () => {
    const t = setup();
    t.h.answers.set("compute_grid_points_batch", () => new Promise(() => {}));
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.settle();
    const grid: Point[] = [
      [0, 0],
      [0, 0],
      [0, 0],
    ];
    t.grid.handleGridSlotResult({ job_id: 0, slot: 0, points: grid, completed: 1, total: 2 });
    expect(t.h.pendingFrames()).toBe(0);
    t.grid.handleGridSlotResult({ job_id: 1, slot: 0, points: grid, completed: 1, total: 2 });
    t.h.advance(169);
    t.h.runFrames();
    expect(t.h.pendingFrames()).toBe(1);
    expect(t.meta(0)).not.toEqual(blend(line(3), grid, 0.8));
    t.h.advance(1);
    t.h.runFrames();
    expect(t.meta(0)).toEqual(blend(line(3), grid, 0.8));
    expect(t.h.pendingFrames()).toBe(0);
    t.grid.setGridLayoutMode("pca");
    await t.h.flush();
    t.settle();
    t.grid.handleGridSlotResult({
      job_id: 2,
      slot: 1,
      points: [
        [1, 1],
        [1, 1],
      ],
      completed: 2,
      total: 2,
    });
    expect(t.meta(1)).toEqual(line(2, 0.5));
  });

  it.each([
    [120, 500],
    [1, 4000],
  ])("with motion bpm at %d BPM the layout animation takes %d ms", async (bpm, ms) => {
    const t = setup();
    t.setBpm(bpm);
    t.grid.setGridMotionMode("bpm");
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.h.advance(ms - 1);
    t.h.runFrames();
    expect(t.h.pendingFrames()).toBe(1);
    t.h.advance(1);
    t.h.runFrames();
    expect(t.h.pendingFrames()).toBe(0);
  });

  it("a blend change animates, a mode change applies at once", async () => {
    const t = setup();
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.settle();
    t.grid.setGridBlend(0);
    expect(t.h.pendingFrames()).toBe(1);
    t.settle();
    expect(t.meta(0)).toEqual(line(3));
    t.grid.setGridBlend(1);
    t.settle();
    t.grid.setGridLayoutMode("pca");
    await t.h.flush();
    t.settle();
    t.grid.setGridLayoutMode("grid");
    expect(t.meta(0)).toEqual([
      [0, 0],
      [0.5, 0.5],
      [1, 1],
    ]);
  });

  it("a restored cache snapshot with its signature is used without a request", async () => {
    const t = setup();
    const points: Point[] = [
      [1, 0],
      [1, 0],
      [1, 0],
    ];
    const signature = `${t.grid.rawPointsKey()}|os:1|ext:0|ax:0`;
    t.grid.restoreGridCacheSnapshot(
      [
        { slot: 0, points },
        {
          slot: 1,
          points: [
            [0, 1],
            [0, 1],
          ],
        },
      ],
      signature,
    );
    points[0][0] = 9;
    const snapshot = t.grid.gridCacheSnapshot();
    snapshot[0].points[0][0] = 7;
    t.grid.setGridBlend(1);
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.settle();
    expect(t.batches()).toHaveLength(0);
    expect(t.meta(0)).toEqual([
      [1, 0],
      [1, 0],
      [1, 0],
    ]);
    expect(t.grid.gridCacheSignature()).toBe(signature);
  });

  it("recomputeMetaMap drops overrides of all or the listed slots and the anchor unless kept", () => {
    const t = setup();
    const { sources, map } = t.h.appSignals;
    sources.setSourceSlots((s) =>
      s.map((x) => (x ? { ...x, metaPoints: x.analysis.points.map((): Point => [0, 0]) } : x)),
    );
    map.setMapAnchorSlot(1);
    map.setMapAnchorSnapshot([[0, 0]]);
    t.grid.recomputeMetaMap({ applySlots: [1], preserveAnchorSnapshot: true });
    expect([t.meta(0) !== undefined, t.meta(1)]).toEqual([true, undefined]);
    expect([map.mapAnchorSlot(), map.mapAnchorKey()]).toEqual([1, 0]);
    t.grid.recomputeMetaMap();
    expect(t.meta(0)).toBeUndefined();
    expect([map.mapAnchorSlot(), map.mapAnchorSnapshot(), map.mapAnchorKey()]).toEqual([null, null, 1]);
  });
});

describe("busy is released by the pass that supersedes a running batch", () => {
  it.each([
    ["the pca path", (t: ReturnType<typeof setup>) => t.grid.setGridLayoutMode("pca")],
    [
      "the cache path",
      (t: ReturnType<typeof setup>) => {
        t.grid.restoreGridCacheSnapshot(
          [
            { slot: 0, points: line(3) },
            { slot: 1, points: line(2) },
          ],
          `${t.grid.rawPointsKey()}|os:2|ext:0|ax:0`,
        );
        t.grid.setGridOversample(2);
      },
    ],
  ])("grid, then %s while the batch runs", async (_, supersede) => {
    const t = setup();
    const answers: ((v: unknown) => void)[] = [];
    t.h.answers.set("compute_grid_points_batch", () => new Promise((r) => answers.push(r)));
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(true);
    supersede(t);
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(false);
    t.h.appSignals.analysis.setStatus("later");
    answers[0](gridAnswer(t.batches()[0][1]));
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(false);
    expect(t.h.appSignals.analysis.status()).toBe("later");
    expect(t.batches()).toHaveLength(1);
  });

  it("a newer batch keeps busy until it ends itself", async () => {
    const t = setup();
    const answers: ((v: unknown) => void)[] = [];
    t.h.answers.set("compute_grid_points_batch", () => new Promise((r) => answers.push(r)));
    t.grid.setGridLayoutMode("grid");
    await t.h.flush();
    t.grid.setGridExtent(2);
    await t.h.flush();
    answers[0]([]);
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(true);
    answers[1]([]);
    await t.h.flush();
    expect(t.h.appSignals.analysis.busy()).toBe(false);
  });
});
