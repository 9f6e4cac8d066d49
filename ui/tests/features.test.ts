/* The typed handler table: a handler handed to a factory before its own factory is built. */
import { describe, expect, it, vi } from "vitest";
import { postcardsFeatureDeps, sessionResetFeatureDeps } from "../src/app/featureFactories";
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
