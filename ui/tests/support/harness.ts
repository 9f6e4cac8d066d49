/* A store, runtime, recording back end, fake clock and fake frames for handler tests. */
import { createMemo, createRoot } from "solid-js";
import { makeBackend } from "../../src/backend/commands";
import type { AnalysisResult, Point } from "../../src/backend/types";
import { computeMapBounds } from "../../src/map/geometry";
import { makePinHandlers } from "../../src/pin/updatePin";
import { createAppSignals } from "../../src/state/appSignals";
import { buildAllMapPointRefs, withoutMutedSlots } from "../../src/state/mapPointRefs";
import { dialToRate } from "../../src/state/helpers";
import { createRuntime } from "../../src/state/runtime";
import type { SourceSlot } from "../../src/state/types";

export type Sent = [string, Record<string, unknown>];

export function makeSlot(name: string, points: Point[], opts: { rms?: number[]; frames?: number } = {}): SourceSlot {
  const frames = opts.frames ?? 4800;
  const analysis: AnalysisResult = {
    segments: points.map((_, i) => ({ start: i * frames, end: (i + 1) * frames })),
    features: [],
    points,
    positions: points.map((_, i) => i / Math.max(1, points.length)),
    novelty: [],
    rms: opts.rms ?? points.map(() => 0.5),
  };
  return { path: `/audio/${name}`, filename: name, analysis, overview: [0, 1] };
}

export function makeHarness() {
  const sent: Sent[] = [];
  const failures = new Map<string, string>();
  /** Results by command: a value, or a function of the arguments. */
  const answers = new Map<string, unknown>();
  let now = 1000;
  let nextFrame = 1;
  const frames = new Map<number, () => void>();
  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    sent.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
    const failure = failures.get(cmd);
    if (failure !== undefined) throw failure;
    const answer = answers.get(cmd);
    return typeof answer === "function" ? answer(args ?? {}) : (answer ?? null);
  };
  let dispose = () => {};
  const parts = createRoot((d) => {
    dispose = d;
    const appSignals = createAppSignals();
    const allMapPointRefs = createMemo(() =>
      buildAllMapPointRefs(
        appSignals.sources.sourceSlots(),
        appSignals.analysis.analysis(),
        appSignals.sources.activeSourceSlot(),
      ),
    );
    const mapPointRefs = createMemo(() => withoutMutedSlots(allMapPointRefs(), appSignals.sources.mutedSlots()));
    const allMapPoints = createMemo(() => allMapPointRefs().map((r) => r.point));
    const mapPoints = createMemo(() => mapPointRefs().map((r) => r.point));
    // The analysis square anchors the map, so world positions are easy to write in tests.
    const mapBounds = createMemo(() =>
      allMapPoints().length ? computeMapBounds([[-1, -1], [1, 1], ...mapPoints()]) : null,
    );
    return { appSignals, allMapPointRefs, mapPointRefs, allMapPoints, mapPoints, mapBounds, owner: d };
  });
  return {
    ...parts,
    runtime: createRuntime(),
    backend: makeBackend(invoke),
    invoke,
    sent,
    failures,
    answers,
    names: () => sent.map(([c]) => c),
    clear: () => sent.splice(0),
    now: () => now,
    advance: (ms: number) => (now += ms),
    requestFrame: (cb: () => void) => {
      const h = nextFrame++;
      frames.set(h, cb);
      return h;
    },
    cancelFrame: (h: number) => frames.delete(h),
    pendingFrames: () => frames.size,
    runFrames: () => {
      const due = [...frames.values()];
      frames.clear();
      for (const cb of due) cb();
    },
    /** Lets every pending command chain run to its end. */
    flush: async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    },
    dispose: () => dispose(),
  };
}

export type Harness = ReturnType<typeof makeHarness>;

/** The pin handlers over the harness's store, back end and frames. */
export const pinHandlersFor = (h: Harness) =>
  createRoot(() =>
    makePinHandlers({
      appSignals: h.appSignals,
      runtime: h.runtime,
      backend: h.backend,
      allMapPointRefs: h.allMapPointRefs,
      mapPointRefs: h.mapPointRefs,
      allMapPoints: h.allMapPoints,
      mapBounds: h.mapBounds,
      dialToRate,
      now: h.now,
      requestFrame: h.requestFrame,
      cancelFrame: h.cancelFrame,
    }),
  );
