import { createContext, useContext, type JSX } from "solid-js";
import type { RealtimeControls } from "../realtime/controls";
import type { AnalysisControlsProps } from "../sources/AnalysisPanel";
import type { TransportControls } from "../transport/panel/controls";

/** Properties of the canvas header; the analysis panel adds its own. */
export interface CanvasHeaderProps {
  analysisEstimateLabel: () => string | null;
  analysisEstimateNudgeClass: () => string;
  busy: () => boolean;
  /** A session archive is loading: the run button turns busy and waits. */
  sessionLoading?: () => boolean;
  progress: () => number;
  /** "Prepare.", "Analyse." or "Explore.". */
  title: () => string;
  audioPath: () => string | null;
  hasSegments: () => boolean;
  hasPreparedParams: () => boolean;
  settingsDirty: () => boolean;
  pickFile: () => unknown;
  runAnalysis: () => unknown;
  stopAnalysis: () => unknown;
  [key: string]: unknown;
}

export interface AppUiContextValue {
  realtimeControls: () => RealtimeControls;
  analysisControls: () => AnalysisControlsProps;
  canvasHeader: () => CanvasHeaderProps;
  transportControls: () => TransportControls;
}

const AppUiContext = createContext<AppUiContextValue>();

export function AppUiContextProvider(props: { value: AppUiContextValue; children: JSX.Element }) {
  return <AppUiContext.Provider value={props.value}>{props.children}</AppUiContext.Provider>;
}

export function useAppUiContext(): AppUiContextValue {
  const value = useContext(AppUiContext);
  if (!value) throw new Error("useAppUiContext must be used within AppUiContextProvider");
  return value;
}
