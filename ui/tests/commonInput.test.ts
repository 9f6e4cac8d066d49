import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createCommonInput } from "../src/app/commonInput";
import { FeatureRegistry } from "../src/app/features";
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
        features: new FeatureRegistry(),
        helpers: {},
        persistence: {},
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
