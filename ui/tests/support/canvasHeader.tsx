/* The header strip rendered alone, with props that default to an idle page without a file. */
import { render } from "@solidjs/testing-library";
import { AppUiContextProvider, type CanvasHeaderProps } from "../../src/app/AppUiContext";
import { CanvasHeader } from "../../src/app/CanvasHeader";

export function renderCanvasHeader(over: Partial<CanvasHeaderProps> = {}) {
  const props: CanvasHeaderProps = {
    analysisEstimateLabel: () => null,
    analysisEstimateNudgeClass: () => "",
    busy: () => false,
    progress: () => 0,
    title: () => "Prepare.",
    audioPath: () => null,
    hasSegments: () => false,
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
        realtimeControls: () => ({}) as never,
        analysisControls: () => ({}) as never,
        canvasHeader: () => props,
        transportControls: () => ({}) as never,
      }}
    >
      <CanvasHeader />
    </AppUiContextProvider>
  ));
  const choose = container.querySelector<HTMLButtonElement>('[data-tour="choose-file"]')!;
  const run = container.querySelector<HTMLButtonElement>('[data-tour="run-analysis"]')!;
  return { container, choose, run, unmount };
}
