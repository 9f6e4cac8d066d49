import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { AppUiContextProvider, useAppUiContext, type AppUiContextValue } from "../src/app/AppUiContext";

describe("useAppUiContext", () => {
  it("fails outside the provider", () => {
    expect(() => createRoot(() => useAppUiContext())).toThrow(
      "useAppUiContext must be used within AppUiContextProvider",
    );
  });

  it("answers the provided value inside it", () => {
    const value: AppUiContextValue = {
      realtimeControls: () => ({}) as never,
      analysisControls: () => ({}) as never,
      canvasHeader: () => ({
        analysisEstimateLabel: () => "Working...",
        analysisEstimateNudgeClass: () => "analysis-estimate--nudge-a",
        busy: () => true,
        progress: () => 0,
        title: () => "Prepare.",
        audioPath: () => null,
        hasSegments: () => false,
        hasPreparedParams: () => false,
        settingsDirty: () => false,
        pickFile: () => {},
        runAnalysis: () => {},
        stopAnalysis: () => {},
      }),
      transportControls: () => ({}) as never,
    };
    let seen: AppUiContextValue | undefined;
    const Probe = () => {
      seen = useAppUiContext();
      return null;
    };
    createRoot(() => (
      <AppUiContextProvider value={value}>
        <Probe />
      </AppUiContextProvider>
    ));
    expect(seen).toBe(value);
    expect(seen?.canvasHeader().analysisEstimateLabel()).toBe("Working...");
  });
});
