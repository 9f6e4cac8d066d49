import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createCommonInput, type CommonInput } from "../src/app/commonInput";
import { commonFeatureDeps } from "../src/app/featureFactories";
import { FeatureRegistry } from "../src/app/features";
import { createPersistence } from "../src/app/persistence";
import { makeBackend } from "../src/backend/commands";
import { createAppSignals } from "../src/state/appSignals";
import { createRuntime } from "../src/state/runtime";
import { makeSlot } from "./support/harness";

describe("the point lists of the common input", () => {
  it("do not follow the current analysis while slots are loaded, so a one-shot redraws nothing", () => {
    createRoot((dispose) => {
      const appSignals = createAppSignals();
      const invoke = async () => null;
      const c = createCommonInput({
        appSignals,
        runtime: createRuntime(),
        invoke,
        open: async () => null,
        save: async () => null,
        confirm: async () => true,
        getCanvasRef: () => undefined,
        viewportController: { viewport: () => ({ offset_x: 0, offset_y: 0, zoom: 1 }) } as never,
        ticker: {} as never,
        backend: makeBackend(invoke),
        deps: commonFeatureDeps(new FeatureRegistry()),
        helpers: {},
        persistence: createPersistence(),
      } as never);
      const a = makeSlot("a.wav", [
        [0, 0],
        [1, 1],
      ]);
      const b = makeSlot("b.wav", [[0.5, 0.5]]);
      appSignals.sources.setSourceSlots([a, b, null, null]);
      const refs = c.allMapPointRefs();
      const bounds = c.mapBounds();
      appSignals.analysis.setAnalysis(b.analysis);
      appSignals.sources.setActiveSourceSlot(1);
      expect(c.allMapPointRefs()).toBe(refs);
      expect(c.mapBounds()).toBe(bounds);
      // Without slots the current analysis stands in.
      appSignals.sources.setSourceSlots([null, null, null, null]);
      expect(c.allMapPointRefs().map((r) => r.slot)).toEqual([1]);
      dispose();
    });
  });
});

describe("the persistence of the common input", () => {
  it("is refused without a member the settings writer or start-up calls", () => {
    const { getSettingsSaveTimer: _timer, ...withoutTimer } = createPersistence();
    const { setSettingsRestoreDone: _done, ...withoutDone } = createPersistence();
    // @ts-expect-error the settings writer reads the pending save's timer
    const a: CommonInput["persistence"] = withoutTimer;
    // @ts-expect-error start-up marks the restore done
    const b: CommonInput["persistence"] = withoutDone;
    expect([a, b].map((p) => Object.keys(p).length)).toEqual([7, 7]);
  });
});
