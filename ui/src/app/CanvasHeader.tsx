import { Show } from "solid-js";
import type { AnalysisResult } from "../backend/types";
import { buttonPulse, createPulse } from "../theme/pulse";
import { useAppUiContext } from "./AppUiContext";

export function canvasTitle(audioPath: string | null, analysis: AnalysisResult | null): string {
  if (audioPath === null) return "Prepare.";
  return (analysis?.segments.length ?? 0) > 0 ? "Explore." : "Analyse.";
}

/** The header strip above the map: title, status label, file choice and the run button. */
export function CanvasHeader() {
  const props = useAppUiContext().canvasHeader();
  const hasFile = () => props.audioPath() !== null;
  const runLabel = () =>
    props.busy() ? "Stop Analysis" : props.hasPreparedParams() ? "Create Corpus" : "Run Analysis";
  const loading = () => props.sessionLoading?.() ?? false;
  const disabled = () => loading() || (!props.busy() && !hasFile());
  return (
    <div
      class="canvas-header"
      classList={{ "canvas-header--progress": props.busy() }}
      style={props.busy() ? { "--progress": `${props.progress()}%` } : {}}
    >
      <h2 class="canvas-header__title">{props.title()}</h2>
      <Show when={props.analysisEstimateLabel()}>
        {(label) => (
          <span
            class={[
              "analysis-estimate",
              "gradient-text",
              props.analysisEstimateNudgeClass(),
              props.busy() ? "" : "analysis-estimate--status",
            ]
              .join(" ")
              .trim()}
            data-status-label
          >
            {label()}
          </span>
        )}
      </Show>
      <div class="canvas-header__actions">
        <button
          type="button"
          class="btn ghost"
          classList={{ animated: !hasFile() }}
          ref={(el) => createPulse(el, () => (hasFile() ? null : buttonPulse))}
          data-tour="choose-file"
          onClick={() => void props.pickFile()}
        >
          Choose Audio File
        </button>
        <button
          type="button"
          class="btn"
          classList={{
            disabled: disabled(),
            ready: (hasFile() && !props.hasSegments()) || props.settingsDirty(),
            animated: props.settingsDirty(),
            processing: props.busy() || loading(),
          }}
          disabled={disabled()}
          // No pulse while disabled, as the `animated` class's CSS animation had none.
          ref={(el) => createPulse(el, () => (props.settingsDirty() && !disabled() ? buttonPulse : null))}
          data-tour="run-analysis"
          onClick={() => void (props.busy() ? props.stopAnalysis() : props.runAnalysis())}
        >
          {runLabel()}
        </button>
      </div>
    </div>
  );
}
