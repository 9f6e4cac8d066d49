import { Show } from "solid-js";
import { useAppUiContext } from "./AppUiContext";

/** The analysis header strip above the map, with the status label. */
export function CanvasHeader() {
  const props = useAppUiContext().canvasHeader();
  return (
    <div
      class="canvas-header"
      classList={{ "canvas-header--progress": props.busy() }}
      style={props.busy() ? { "--progress": `${props.progress()}%` } : {}}
    >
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
    </div>
  );
}
