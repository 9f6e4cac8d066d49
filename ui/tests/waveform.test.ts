import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import type { CloudStatsSnapshot } from "../src/backend/types";
import { createAppSignals } from "../src/state/appSignals";
import type { OneShotPhaseEvent, PlayMode, SourceSlot } from "../src/state/types";
import {
  slotOfGlobalIndex,
  waveformActivePlayhead,
  waveformCloudSlotActive,
  waveformOverview,
  waveformSegPhaseLayers,
  waveformSlotBadges,
  waveformSlotIndex,
  waveformSlotLabel,
  type SlotChoiceInput,
} from "../src/waveform/derive";
import { drawOverlay, drawOverview, overviewColor, type OverlayInput, type StripContext } from "../src/waveform/draw";
import { createFramePacer, paceFor } from "../src/waveform/pacing";
import { makeWaveformProperties } from "../src/waveform/properties";
import { makeSlot } from "./support/harness";

const colors = ["#FF007F", "#F0FF00", "#00F5FF", "#00fe11"];
const slotWith = (name: string, segments: number) =>
  makeSlot(
    name,
    Array.from({ length: segments }, (_, i) => [i / segments, 0] as [number, number]),
  );
const event = (
  slot: number,
  segmentIndex: number,
  gain: number,
  startedAtMs = 900,
  durationMs = 500,
): OneShotPhaseEvent => ({
  slot,
  segmentIndex,
  startedAtMs,
  durationMs,
  gain,
});

/** Records every filled rectangle with its fill style, and the clears. */
function recorder() {
  const filled: { style: string; r: number[] }[] = [];
  const clears: number[][] = [];
  const ctx: StripContext = {
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    fillRect(x, y, w, h) {
      filled.push({ style: String(this.fillStyle), r: [x, y, w, h] });
    },
    strokeRect: () => {},
    clearRect: (...r) => void clears.push(r),
  };
  return { ctx, clears, rects: () => filled };
}

describe("the displayed slot", () => {
  const slots = [slotWith("a.wav", 3), null, slotWith("c.wav", 2), slotWith("d.wav", 2)];
  const base: SlotChoiceInput = {
    slots,
    autoSelect: true,
    audioRunning: true,
    playMode: "oneShot",
    stats: null,
    events: [],
    selectedLayerSlot: null,
    activeSourceSlot: null,
    nowMs: 1000,
  };
  it.each<[string, Partial<SlotChoiceInput>, number | null]>([
    ["equal gains in two slots: the earlier event's slot", { events: [event(3, 0, 0.5), event(2, 0, 0.5)] }, 3],
    ["a strictly louder later event wins", { events: [event(3, 0, 0.5), event(2, 0, 0.6)] }, 2],
    ["an ended event does not count", { events: [event(3, 0, 0.9, 100, 50), event(2, 0, 0.1)] }, 2],
    ["an event of an empty slot does not count", { events: [event(1, 0, 0.9)], selectedLayerSlot: 3 }, 3],
    ["one loop: the slot of the loop's global index", { playMode: "oneLoop", stats: { loop_active_idx: 4 } }, 2],
    ["one loop, index -1: the first loaded slot", { playMode: "oneLoop", stats: { loop_active_idx: -1 } }, 0],
    [
      "automatic choice off: the selected layer",
      { autoSelect: false, events: [event(3, 0, 1)], selectedLayerSlot: 2 },
      2,
    ],
    ["audio stopped: the active slot", { audioRunning: false, events: [event(3, 0, 1)], activeSourceSlot: 3 }, 3],
    ["an empty selected layer falls through", { autoSelect: false, selectedLayerSlot: 1, activeSourceSlot: 2 }, 2],
    ["nothing loaded", { slots: [null, null, null, null] }, null],
  ])("%s", (_what, change, expected) => {
    expect(waveformSlotIndex({ ...base, ...change })).toBe(expected);
  });

  it("maps global indices past empty slots and answers nothing beyond the total", () => {
    expect(slotOfGlobalIndex(slots, 3)).toEqual({ slot: 2, index: 0 });
    expect(slotOfGlobalIndex(slots, 6)).toEqual({ slot: 3, index: 1 });
    expect(slotOfGlobalIndex(slots, 7)).toBeNull();
    expect(slotOfGlobalIndex(slots, Number.NaN)).toBeNull();
  });

  it("shows no overview before a slot holds a source, and the playhead only for the displayed slot", () => {
    expect(waveformOverview([null, null, null, null], 0)).toEqual([]);
    const stats = { loop_active_idx: 4, loop_active_phase: 1.7 };
    expect(waveformActivePlayhead(slots, stats, 2)).toEqual({ segmentIndex: 1, phase: 1 });
    expect(waveformActivePlayhead(slots, stats, 0)).toBeNull();
  });
});

describe("label and badges", () => {
  it.each([
    ["short.wav", "Layer 2: short.wav"],
    ["abcdefghijklmnopqrstuvwxyz", "Layer 2: abcdefghijklmnopqrstuvwxyz"],
    ["0abcdefghijklmnopqrstuvwxyz", "Layer 2: ...abcdefghijklmnopqrstuvwxyz"],
  ])("%s is labelled %s", (name, label) => {
    expect(waveformSlotLabel([null, slotWith(name, 1), null, null], 1)).toBe(label);
  });

  it("uses the last part of the path without a file name, and nothing without a slot", () => {
    const slot: SourceSlot = { ...slotWith("x", 1), filename: "", path: "/music/loops/take.aif" };
    expect(waveformSlotLabel([slot, null, null, null], 0)).toBe("Layer 1: take.aif");
    expect(waveformSlotLabel([slot, null, null, null], null)).toBe("");
  });

  it("gives one badge per loaded slot with its colour, the displayed one active", () => {
    expect(waveformSlotBadges([slotWith("a", 1), null, slotWith("c", 1), null], 2, colors)).toEqual([
      { slot: 0, color: "#FF007F", active: false },
      { slot: 2, color: "#00F5FF", active: true },
    ]);
  });
});

describe("activity layers", () => {
  const slots = [slotWith("a.wav", 3), slotWith("b.wav", 2), null, null];
  const layerInput = (
    playMode: PlayMode,
    extra: { stats?: CloudStatsSnapshot; events?: OneShotPhaseEvent[]; muted?: boolean[] },
  ) => ({
    slots,
    muted: extra.muted ?? [false, false, false, false],
    playMode,
    stats: extra.stats ?? null,
    events: extra.events ?? [],
    layerSegLevels: [[0.5, 0.005, 0.2], [0.9, 0.3], [], []],
    colors,
    nowMs: 1000,
  });

  it.each<[PlayMode, { stats?: CloudStatsSnapshot; events?: OneShotPhaseEvent[] }]>([
    ["oneLoop", { stats: { loop_active_idx: 3, loop_active_gain: 0.7 } }],
    ["oneShot", { events: [event(1, 1, 0.4)] }],
    ["cloud", {}],
  ])("a muted slot has no layer in %s", (mode, extra) => {
    const open = waveformSegPhaseLayers(layerInput(mode, extra));
    expect(open.some((l) => l.slot === 1)).toBe(true);
    const muted = waveformSegPhaseLayers(layerInput(mode, { ...extra, muted: [false, true, false, false] }));
    expect(muted.some((l) => l.slot === 1)).toBe(false);
  });

  it("one loop lights only the playing segment, at least 0.02", () => {
    const [layer] = waveformSegPhaseLayers(
      layerInput("oneLoop", { stats: { loop_active_idx: 4, loop_active_gain: 0 } }),
    );
    expect(layer).toMatchObject({ slot: 1, color: "#F0FF00", levels: [0, 0.02] });
  });

  it("one-shots keep the loudest event per segment and skip segments the slot lacks", () => {
    const layers = waveformSegPhaseLayers(
      layerInput("oneShot", { events: [event(0, 2, 0.3), event(0, 2, 0.6), event(0, 9, 1), event(1, 0, 0.01)] }),
    );
    expect(layers.map((l) => [l.slot, l.levels])).toEqual([
      [0, [0, 0, 0.6]],
      [1, [0.02, 0]],
    ]);
  });

  it("keeps only the cloud grains that belong to the slot, phases and gains clamped", () => {
    const stats: CloudStatsSnapshot = {
      slot_active_indices: [
        [2, -1, 3, 0],
        [3, 1],
      ],
      slot_active_phases: [
        [0.5, 0.1, 0.2, 2],
        [-1, 0.3],
      ],
      slot_active_gains: [[0.4, 0.1, 0.2]],
    };
    expect(waveformCloudSlotActive(slots, "cloud", stats)).toEqual([
      {
        slot: 0,
        entries: [
          { segmentIndex: 2, phase: 0.5, gain: 0.4 },
          { segmentIndex: 0, phase: 1, gain: 0 },
        ],
      },
      { slot: 1, entries: [{ segmentIndex: 0, phase: 0, gain: 0 }] },
    ]);
    expect(waveformCloudSlotActive(slots, "oneLoop", stats)).toEqual([]);
  });
});

describe("the overview", () => {
  it("fills the whole width with the start colour for one bin", () => {
    const rec = recorder();
    drawOverview(rec.ctx, [-0.5, 0.5], 300, 40, "orange-magenta-blue");
    const [r, g, b] = overviewColor("orange-magenta-blue", 0);
    expect(rec.rects()).toEqual([{ style: `rgb(${r},${g},${b})`, r: [0, 20 - 0.5 * 0.95 * 20, 301, 0.95 * 20] }]);
  });

  it("ignores the last value of an odd overview and scales bars by 0.95", () => {
    const rec = recorder();
    drawOverview(rec.ctx, [-1, 1, 0, 0, 0.9], 200, 40, "orange-magenta-blue");
    const rects = rec.rects().map((x) => x.r);
    expect(rects).toHaveLength(2);
    expect(rects[0]).toEqual([0, 1, 101, 38]);
    // A silent bin is still one pixel high.
    expect(rects[1]).toEqual([100, 20, 101, 1]);
  });

  it.each([
    ["4,096 bins", Array.from({ length: 8192 }, (_, i) => Math.sin(i * 0.37) * (i % 2 ? 1 : -0.6)), 1594],
    ["3 bins", [-0.2, 0.4, -1, 1, 0.1, 0.3], 7],
    ["missing and bad values", [NaN, 0.5, -0.5, Number.NaN, 0.2, 0.1, -0.3], 640],
    ["4,096 bins again, narrower", Array.from({ length: 8192 }, (_, i) => Math.cos(i * 0.11) * 0.8), 300],
  ])("paints %s bin by bin in the bin's colour", (_name, overview, W) => {
    const rec = recorder();
    drawOverview(rec.ctx, overview, W, 48, "orange-magenta-blue");
    const K = Math.floor(overview.length / 2);
    const expected = Array.from({ length: K }, (_, i) => {
      const [r, g, b] = overviewColor("orange-magenta-blue", K === 1 ? 0 : i / (K - 1));
      const min = (Number(overview[2 * i]) || 0) * 0.95;
      const max = (Number(overview[2 * i + 1]) || 0) * 0.95;
      const top = 24 - max * 24;
      const bottom = 24 - min * 24;
      const x0 = (i / K) * W;
      return {
        style: `rgb(${r},${g},${b})`,
        r: [x0, Math.min(top, bottom), ((i + 1) / K) * W + 1 - x0, Math.max(1, Math.abs(top - bottom))],
      };
    });
    expect(rec.rects()).toEqual(expected);
  });

  it("greys the gradient halfway", () => {
    expect(overviewColor("orange-magenta-blue", 1).every((c) => c >= 63 && c <= 192)).toBe(true);
  });
});

describe("the overlay", () => {
  const W = 1000;
  const H = 48;
  const base: OverlayInput = {
    audioRunning: true,
    playMode: "cloud",
    positions: [0, 0.25, 0.5],
    layers: [{ slot: 0, color: "#ff0000", positions: [0, 0.25, 0.5], levels: [0.5, 0.005, 0.3] }],
    oneShotEvents: [],
    cloudActive: [{ slot: 0, entries: [{ segmentIndex: 2, phase: 0.5, gain: 1 }] }],
    activePlayhead: null,
  };

  it("is blank while audio is stopped", () => {
    const rec = recorder();
    drawOverlay(rec.ctx, { ...base, audioRunning: false }, W, H, 0);
    expect(rec.clears).toEqual([[0, 0, W, H]]);
    expect(rec.rects()).toEqual([]);
  });

  it("in the cloud draws sounding segments, sounding grains by their phase; the last segment reaches the edge", () => {
    const rec = recorder();
    drawOverlay(rec.ctx, base, W, H, 0);
    const lane = (H / 4) * 0.8;
    const top = H - lane - 2;
    expect(rec.rects()).toEqual([
      { style: "rgba(255,0,0,0.08)", r: [0, top, 250, lane] },
      // level 0.3: 0.15 + 0.3^4 · 127 = 1.18, capped at 0.95; half of [0.5, 1] drawn.
      { style: "rgba(255,0,0,0.95)", r: [500, top, 250, lane] },
    ]);
  });

  it("fills a run of neighbouring quiet segments as one rectangle, and breaks it at a silent one", () => {
    const rec = recorder();
    const layer = { slot: 0, color: "#ff0000", positions: [0, 0.2, 0.4, 0.6, 0.8], levels: [0.5, 0.5, 0.5, 0, 0.5] };
    drawOverlay(rec.ctx, { ...base, positions: layer.positions, layers: [layer], cloudActive: [] }, W, H, 0);
    expect(rec.rects().map((x) => [x.r[0], Math.round(x.r[2] * 1e6) / 1e6])).toEqual([
      [0, 600],
      [800, 200],
    ]);
  });

  it("draws a segment whose next start lies before it one pixel wide", () => {
    const rec = recorder();
    const layer = { slot: 3, color: "nope", positions: [0.6, 0.2], levels: [0.5, 0.5] };
    drawOverlay(rec.ctx, { ...base, positions: layer.positions, layers: [layer], cloudActive: [] }, W, H, 0);
    const lane = (H / 4) * 0.8;
    expect(rec.rects()[0]).toEqual({ style: "rgba(255,235,255,0.08)", r: [600, H - lane - 3 * lane - 2 - 6, 1, lane] });
  });

  it("in one loop runs the free phase for a layer without a playhead", () => {
    const rec = recorder();
    const layer = { slot: 1, color: "#0f0", positions: [0, 0.5], levels: [0, 0.02] };
    const now = 1000;
    drawOverlay(rec.ctx, { ...base, playMode: "oneLoop", layers: [layer], cloudActive: [] }, W, H, now);
    const active = rec.rects().find((x) => x.style.startsWith("rgba(0,255,0,0.15"));
    expect(active?.r[0]).toBe(500);
    expect(active?.r[2]).toBeCloseTo(500 * ((now * 0.00045) % 1), 9);
  });

  it("in one-shot mode sweeps each live event by its elapsed time", () => {
    const rec = recorder();
    const layer = { slot: 0, color: "#00f", positions: [0, 0.5], levels: [0.8, 0] };
    drawOverlay(
      rec.ctx,
      { ...base, playMode: "oneShot", layers: [layer], cloudActive: [], oneShotEvents: [event(0, 0, 0.8, 900, 400)] },
      W,
      H,
      1000,
    );
    const styles = rec.rects().map((x) => [x.style, x.r[0], x.r[2]]);
    expect(styles).toEqual([
      ["rgba(0,0,255,0.08)", 500, 500],
      ["rgba(0,0,255,0.95)", 0, 500 * 0.25],
    ]);
  });
});

describe("frame pacing", () => {
  it.each([
    [3, 1_000_000, 60],
    [4.5, 1_000_000, 30],
    [3, 2_000_000, 30],
    [8.5, 1_000_000, 20],
    [1, 3_100_000, 20],
  ])("cost %d ms over %d pixels paces at %d fps", (cost, pixels, fps) => {
    expect(paceFor(cost, pixels)).toBe(fps);
  });

  it("smooths the cost and waits 1000/fps ms between draws", () => {
    const pacer = createFramePacer();
    expect(pacer.due(0)).toBe(true);
    pacer.record(0, 10, 1000);
    expect(pacer.fps).toBe(20);
    pacer.record(50, 0, 1000);
    expect(pacer.smoothedCostMs).toBeCloseTo(8.5, 9);
    expect(pacer.fps).toBe(20);
    pacer.record(100, 0, 1000);
    expect(pacer.smoothedCostMs).toBeCloseTo(7.225, 9);
    expect(pacer.fps).toBe(30);
    expect(pacer.due(133)).toBe(false);
    expect(pacer.due(134)).toBe(true);
  });
});

describe("the strip's properties", () => {
  it("stop showing a one-shot once it has ended", () => {
    let now = 1000;
    const timers: (() => void)[] = [];
    const { p, appSignals, dispose } = createRoot((dispose) => {
      const appSignals = createAppSignals();
      const p = makeWaveformProperties({
        appSignals,
        now: () => now,
        setTimer: (cb) => timers.push(cb),
        clearTimer: () => {},
      });
      return { p, appSignals, dispose };
    });
    const { sources, transport } = appSignals;
    sources.setSourceSlots([slotWith("a", 2), slotWith("b", 2), null, null]);
    sources.setWaveformAutoSelect(true);
    transport.setAudioRunning(true);
    transport.setOneShotPhaseEvents([event(1, 0, 0.5, 990, 100)]);
    expect(p.waveformSlotIndex()).toBe(1);
    expect(p.waveformOneShotPhaseEvents()).toHaveLength(1);
    now = 1100;
    timers.pop()?.();
    expect(p.waveformSlotIndex()).toBe(0);
    expect(p.waveformOneShotPhaseEvents()).toEqual([]);
    expect(p.waveformSlotLabel()).toBe("Layer 1: a");
    dispose();
  });
});
