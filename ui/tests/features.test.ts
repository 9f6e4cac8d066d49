/* The typed handler table: a handler handed to a factory before its own factory is built. */
import { describe, expect, it, vi } from "vitest";
import {
  analysisRunFeatureDeps,
  commonFeatureDeps,
  pointerFeatureDeps,
  postcardsFeatureDeps,
  rootFeatureDeps,
  sessionFeatureDeps,
  sessionResetFeatureDeps,
  sourceSlotFeatureDeps,
} from "../src/app/featureFactories";
import { FeatureRegistry } from "../src/app/features";
import { runFeatureStartup, type StartupInput } from "../src/app/startup";

describe("a typed dependency bound to a later factory", () => {
  it("throws '<name> is not available' while that factory is not built, and reaches it once built", async () => {
    const features = new FeatureRegistry();
    const reset = sessionResetFeatureDeps(features);
    const postcards = postcardsFeatureDeps(features);
    const late: [string, () => unknown][] = [
      ["applyWindowPreset", () => reset.applyWindowPreset("flat", { skipLoopingRefresh: true })],
      ["applyOversamplingMode", () => postcards.applyOversamplingMode("1x")],
      ["startAudio", () => postcards.startAudio()],
    ];
    for (const [name, use] of late) expect(use, name).toThrow(new Error(`${name} is not available`));

    const applyWindowPreset = vi.fn(async () => true);
    features.provide({ applyWindowPreset });
    await expect(reset.applyWindowPreset("flat", { skipLoopingRefresh: true })).resolves.toBe(true);
    expect(applyWindowPreset).toHaveBeenCalledWith("flat", { skipLoopingRefresh: true });
  });

  it("answers undefined while optional, and the later record replaces an earlier handler of the same name", () => {
    const features = new FeatureRegistry();
    const { contour } = postcardsFeatureDeps(features);
    expect(contour.resetContourFollowTrack()).toBeUndefined();
    const first = vi.fn(() => "first");
    const second = vi.fn(() => "second");
    features.provide({ resetContourFollowTrack: first });
    features.provide({ resetContourFollowTrack: second });
    contour.resetContourFollowTrack();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });

  it("start-up logs a missing step's error and goes on to the next step", async () => {
    const features = new FeatureRegistry();
    const offerOnboardingTour = vi.fn(async () => {});
    features.provide({ offerOnboardingTour });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const input = { features, shell: { listen: async () => () => {} }, env: { window: {} } } as unknown as StartupInput;
    await runFeatureStartup(input, () => {});
    expect(error).toHaveBeenCalledWith("startRenderLoop failed:", new Error("startRenderLoop is not available"));
    expect(error).toHaveBeenCalledWith("installMidiLearn failed:", new Error("installMidiLearn is not available"));
    expect(offerOnboardingTour).toHaveBeenCalledOnce();
    error.mockRestore();
  });
});

describe("the wiring's dependency records", () => {
  // Members that ask the registry rather than call a handler.
  const queries = new Set(["has", "available"]);

  /** Every handler member of a record, nested groups included, with its key. */
  const handlers = (record: object): [string, () => unknown][] =>
    Object.entries(record).flatMap(([key, value]): [string, () => unknown][] => {
      if (typeof value === "function") return queries.has(key) ? [] : [[key, value as () => unknown]];
      return value !== null && typeof value === "object" ? handlers(value) : [];
    });

  const wirings: [string, (f: FeatureRegistry) => object][] = [
    ["common input", commonFeatureDeps],
    ["pointer", pointerFeatureDeps],
    ["session", sessionFeatureDeps],
    ["session reset", sessionResetFeatureDeps],
    ["source slots", sourceSlotFeatureDeps],
    ["analysis run", analysisRunFeatureDeps],
    ["postcards", postcardsFeatureDeps],
    ["root controls", rootFeatureDeps],
  ];

  it.each(wirings)("%s: each member reaches the handler of its own name", (_, wire) => {
    const features = new FeatureRegistry();
    const members = handlers(wire(features));
    const reached: string[] = [];
    features.provide(Object.fromEntries(members.map(([key]) => [key, () => reached.push(key)])));
    for (const [key, call] of members) {
      reached.length = 0;
      call();
      expect(reached, key).toEqual([key]);
    }
  });

  it("the root's queries follow what is built", () => {
    const features = new FeatureRegistry();
    const deps = rootFeatureDeps(features);
    expect([deps.grid.available(), deps.transport.has("exportWav"), deps.transport.transportState()]).toEqual([
      false,
      false,
      undefined,
    ]);
    features.provide({ gridButtons: () => [], exportWav: async () => {}, transportState: () => "playing" });
    expect([deps.grid.available(), deps.transport.has("exportWav"), deps.transport.transportState()]).toEqual([
      true,
      true,
      "playing",
    ]);
  });
});
