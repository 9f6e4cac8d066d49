/* The analysis panel of the left column: parameter fields and presets. */
import Cloud from "lucide-solid/icons/cloud";
import CloudHail from "lucide-solid/icons/cloud-hail";
import CloudLightning from "lucide-solid/icons/cloud-lightning";
import CloudSync from "lucide-solid/icons/cloud-sync";
import Rainbow from "lucide-solid/icons/rainbow";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import { createSignal, For, Show, type JSX } from "solid-js";
import { useAppUiContext } from "../app/AppUiContext";
import { createFocusGroup } from "../app/focusGroup";
import type { AnalysisPreset } from "../state/types";
import { analysisPresets, type ParamKey, type ParamText } from "./params";
import "./analysisPanel.css";

export interface AnalysisControlsProps {
  paramText: () => ParamText;
  updateParam: (key: ParamKey, text: string) => void;
  activeAnalysisPreset: () => AnalysisPreset | null;
  applyAnalysisPreset: (letter: AnalysisPreset) => void;
}

export const analysisFields: readonly { id: string; label: string; hint: string; key: ParamKey }[] = [
  {
    id: "novelty-threshold",
    label: "Novelty Threshold",
    hint: "Lower yields more segments.",
    key: "novelty_threshold",
  },
  { id: "slice-length", label: "Min Slice Length", hint: "Minimum frames per slice.", key: "min_slice_length" },
  { id: "novelty-kernel", label: "Novelty Kernel", hint: "Larger favors broader changes.", key: "novelty_kernel" },
  { id: "novelty-filter", label: "Novelty Filter", hint: "Smooth out glitchy errors.", key: "novelty_filter" },
  {
    id: "max-simultaneous-grains",
    label: "Maximum Grains",
    hint: "Max cloud density at full Iris",
    key: "max_simultaneous_grains",
  },
  { id: "hop-size", label: "Hop Size", hint: "Lower will increase time detail.", key: "hop_size" },
  { id: "fft-size", label: "FFT Size", hint: "Higher for better pitch detection.", key: "fft_size" },
];

export const realtimeGrainCap = 256;

/** True while the text, read as a whole number, exceeds the realtime cap. */
export const grainsAboveCap = (text: string) =>
  /^\s*\d+\s*$/.test(text) && Number.parseInt(text, 10) > realtimeGrainCap;

const presetIcons: Record<AnalysisPreset, (p: { size: number }) => JSX.Element> = {
  A: Cloud,
  B: Rainbow,
  C: CloudLightning,
  D: CloudHail,
  E: CloudSync,
};

export function AnalysisPanel() {
  const props = useAppUiContext().analysisControls();
  const [hint, setHint] = createSignal("");
  const presetFocus = createFocusGroup(
    () => analysisPresets.map((p) => p.letter),
    () => props.activeAnalysisPreset(),
  );
  return (
    <div class="analysis-panel">
      <hr class="analysis-panel__separator" />
      <div class="analysis-panel__title faded">Analysis Controls</div>
      <div class="controls">
        <For each={analysisFields}>
          {(field) => (
            <div class="analysis-field">
              <label class="analysis-label" for={field.id}>
                {field.label}
                <Show when={field.key === "max_simultaneous_grains" && grainsAboveCap(props.paramText()[field.key])}>
                  <span
                    class="analysis-label-warning"
                    aria-label="Maximum Grains above realtime cap"
                    title="Realtime cap is 256 grains"
                  >
                    <TriangleAlert size={12} />
                  </span>
                </Show>
              </label>
              <input
                id={field.id}
                type="text"
                inputmode="decimal"
                data-analysis-param="true"
                value={props.paramText()[field.key]}
                onInput={(e) => props.updateParam(field.key, e.currentTarget.value)}
              />
              <div class="controls__hint">{field.hint}</div>
            </div>
          )}
        </For>
      </div>
      <div class="controls analysis-panel__presets">
        <label class="analysis-label analysis-preset">Presets</label>
        <div class="controls__hint">Quickly adapt the analysis</div>
        <div
          class="analysis-presets"
          role="group"
          aria-label="Analysis presets"
          data-tour="analysis-presets"
          onKeyDown={presetFocus.onKeyDown}
          onFocusOut={presetFocus.onFocusOut}
        >
          <For each={analysisPresets}>
            {(row) => {
              const Icon = presetIcons[row.letter];
              return (
                <button
                  type="button"
                  class="analysis-presets__btn"
                  classList={{ "analysis-presets__btn--active": props.activeAnalysisPreset() === row.letter }}
                  aria-label={`Analysis preset ${row.letter}`}
                  data-focus-item=""
                  tabIndex={presetFocus.tabIndex(row.letter)}
                  onFocus={() => presetFocus.focused(row.letter)}
                  onPointerEnter={() => setHint(row.hint)}
                  onPointerLeave={() => setHint("")}
                  onClick={() => props.applyAnalysisPreset(row.letter)}
                >
                  <Icon size={16} />
                </button>
              );
            }}
          </For>
        </div>
        <div class="analysis-presets__hint controls__hint">{hint()}</div>
      </div>
    </div>
  );
}
