/*
 * The idle benchmark's floor: the page as the desktop window shows it with
 * nothing loaded, but for the header strip alone, whose "Choose Audio File"
 * button runs the pulse the interface specifies; the same theme, fonts,
 * layout grid and component, nothing else on the page.
 */
import { render } from "solid-js/web";
import { AppUiContextProvider } from "../src/app/AppUiContext";
import { CanvasHeader } from "../src/app/CanvasHeader";
import "../src/theme/fonts.css";
import "../src/theme/theme.css";

const idleHeader = {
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
};

const root = document.getElementById("root");
if (root)
  render(
    () => (
      <AppUiContextProvider
        value={{
          realtimeControls: () => ({}) as never,
          analysisControls: () => ({}) as never,
          canvasHeader: () => idleHeader,
          transportControls: () => ({}) as never,
        }}
      >
        <main class="app">
          <section class="panel" />
          <section class="canvas-panel" id="canvas-header">
            <CanvasHeader />
          </section>
        </main>
      </AppUiContextProvider>
    ),
    root,
  );
