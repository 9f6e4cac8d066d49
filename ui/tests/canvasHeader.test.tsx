// @vitest-environment jsdom
/* The header strip's run button while an analysis runs or a session archive loads. */
import { render } from "@solidjs/testing-library";
import { describe, expect, it } from "vitest";
import { AppUiContextProvider, type CanvasHeaderProps } from "../src/app/AppUiContext";
import { CanvasHeader } from "../src/app/CanvasHeader";

function runButton(over: Partial<CanvasHeaderProps>) {
  const props: CanvasHeaderProps = {
    analysisEstimateLabel: () => "status",
    analysisEstimateNudgeClass: () => "",
    busy: () => false,
    progress: () => 0,
    title: () => "Explore.",
    audioPath: () => "/a.wav",
    hasSegments: () => true,
    hasPreparedParams: () => false,
    settingsDirty: () => false,
    pickFile: () => {},
    runAnalysis: () => {},
    stopAnalysis: () => {},
    ...over,
  };
  const { container, unmount } = render(() => (
    <AppUiContextProvider
      value={{
        realtimeControls: () => ({}),
        analysisControls: () => ({}),
        canvasHeader: () => props,
        transportControls: () => ({}),
      }}
    >
      <CanvasHeader />
    </AppUiContextProvider>
  ));
  const b = container.querySelector<HTMLButtonElement>('[data-tour="run-analysis"]')!;
  const seen = [b.textContent, b.classList.contains("processing"), b.disabled];
  unmount();
  return seen;
}

describe("the run button", () => {
  it.each([
    ["idle", {}, ["Run Analysis", false, false]],
    ["analysing", { busy: () => true }, ["Stop Analysis", true, false]],
    ["loading a session", { sessionLoading: () => true }, ["Run Analysis", true, true]],
  ] as const)("%s", (_, over, expected) => expect(runButton(over)).toEqual(expected));
});
