/* The realtime panel at the top of the left column: cloud, envelope and output controls. */
import { Slider } from "@kobalte/core/slider";
import FolderOpen from "lucide-solid/icons/folder-open";
import Ruler from "lucide-solid/icons/ruler";
import { For, Match, Switch } from "solid-js";
import { createFocusGroup } from "../app/focusGroup";
import { parameters } from "../backend/params";
import { labelNudge, createPulse } from "../theme/pulse";
import { useRealtimeControls, type WindowPresetButton } from "./controls";
import {
  attenuationText,
  densityLabel,
  densityNudges,
  deviationText,
  durationFillPct,
  durationInputValue,
  durationLabel,
  durationText,
  irisLabel,
  lastDivisionIndex,
  morphLabel,
  morphInputScale,
  morphText,
  percentText,
  sliderFromValue,
  valueFromSlider,
  widthText,
} from "./format";
import "./realtime.css";

const midiLearnTitle = "Hover and press ⌘L (Ctrl+L) to MIDI learn.";
const flatDisabledTitle = "Envelope Duration/Deviation are disabled for Flat preset.";

function ControlRow(props: { label: string; value: string; nudge?: boolean }) {
  return (
    <div class="realtime-control__row">
      <span
        class="realtime-control__label"
        classList={{ nudge: props.nudge === true }}
        ref={(el) => createPulse(el, () => (props.nudge === true ? labelNudge : null))}
      >
        {props.label}
      </span>
      <span class="realtime-control__value">{props.value}</span>
    </div>
  );
}

function RealtimeSlider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled?: boolean;
  envelope?: boolean;
  onChange(value: number): void;
}) {
  return (
    <Slider
      class="SliderRoot realtime-slider"
      minValue={props.min}
      maxValue={props.max}
      step={props.step}
      disabled={props.disabled}
      value={[props.value]}
      onChange={([v]) => props.onChange(v)}
      data-envelope-control={props.envelope ? "true" : undefined}
    >
      <Slider.Track class="SliderTrack">
        <Slider.Fill class="SliderRange" />
        <Slider.Thumb class="SliderThumb">
          <Slider.Input aria-label={props.label} />
        </Slider.Thumb>
      </Slider.Track>
    </Slider>
  );
}

export function PresetContent(props: { preset: WindowPresetButton }) {
  return (
    <Switch fallback={<span class="realtime-panel__preset-fallback">{props.preset.label.charAt(0)}</span>}>
      <Match when={props.preset.id === "preset-d"}>
        <span class="realtime-panel__preset-brand">
          <span class="realtime-panel__preset-brand__num">140</span>
          <span class="realtime-panel__preset-brand__tag">VQM</span>
        </span>
      </Match>
      <Match when={props.preset.pending}>
        <span class="realtime-panel__preset-pending" />
      </Match>
      <Match when={props.preset.icons.length > 0}>
        <span
          class="realtime-panel__preset-icon-stack"
          style={props.preset.id === "flat" ? { "margin-top": "25%" } : undefined}
        >
          <For each={props.preset.icons}>
            {(src, i) => (
              <img
                class={`realtime-panel__preset-icon realtime-panel__preset-icon--${i()}`}
                src={src}
                alt=""
                draggable={false}
              />
            )}
          </For>
        </span>
      </Match>
    </Switch>
  );
}

export function RealtimePanel() {
  const c = useRealtimeControls();
  const flat = () => c.windowPresetActiveId() === "flat";
  const segment = () => c.useSegmentDuration();
  const durationValue = () => durationInputValue(segment(), c.windowDuration(), c.gridBpm());
  const presetFocus = createFocusGroup(
    () => c.windowPresets().map((p) => p.id),
    () => c.windowPresetActiveId(),
  );

  return (
    <div class="realtime-panel" data-tour="realtime-controls">
      <div class="realtime-panel__title">Realtime Controls</div>
      <div class="realtime-panel__grid">
        <div
          class="realtime-control"
          data-tour="realtime-cloud-density"
          data-midi-target="cloud_density"
          title={midiLearnTitle}
        >
          <ControlRow
            label={densityLabel(c.playMode())}
            value={percentText(c.cloudDensity())}
            nudge={densityNudges(c.playMode(), c.cloudDensity())}
          />
          <RealtimeSlider
            label={densityLabel(c.playMode())}
            min={0}
            max={1}
            step={0.01}
            value={sliderFromValue(c.cloudDensity())}
            onChange={(x) => c.applyCloudDensity(valueFromSlider(x))}
          />
        </div>

        <div
          class="realtime-control"
          data-tour="realtime-cluster-iris"
          data-midi-target="cloud_iris"
          title={midiLearnTitle}
        >
          <ControlRow label={irisLabel(c.playMode())} value={percentText(c.cloudIris())} />
          <RealtimeSlider
            label={irisLabel(c.playMode())}
            min={0}
            max={1}
            step={0.01}
            value={sliderFromValue(c.cloudIris())}
            onChange={(x) => c.applyCloudIris(valueFromSlider(x))}
          />
        </div>

        <div class="realtime-panel__window-row" data-tour="envelope-controls">
          <div
            class="realtime-panel__window-presets"
            role="group"
            aria-label="Envelope presets"
            data-tour="envelope-presets"
            onKeyDown={presetFocus.onKeyDown}
            onFocusOut={presetFocus.onFocusOut}
          >
            <For each={c.windowPresets()}>
              {(preset) => (
                <button
                  type="button"
                  class="realtime-panel__preset-btn"
                  classList={{ "realtime-panel__preset-btn--active": preset.active }}
                  title={preset.label}
                  aria-label={preset.label}
                  data-envelope-control="true"
                  data-focus-item=""
                  tabIndex={presetFocus.tabIndex(preset.id)}
                  onFocus={() => presetFocus.focused(preset.id)}
                  onClick={() => c.applyWindowPreset(preset.id)}
                >
                  <PresetContent preset={preset} />
                </button>
              )}
            </For>
          </div>
          <button
            type="button"
            id="window-table-file"
            class="icon-btn ghost realtime-panel__button"
            title="Morphing Envelopes in WT/WTB format or single cycle mono WAV"
            data-envelope-control="true"
            onClick={() => c.pickWindowTable()}
          >
            <FolderOpen size={14} />
            <span>Import Envelope</span>
          </button>
          <button
            type="button"
            class="icon-btn ghost realtime-panel__button realtime-panel__segment-toggle-btn"
            classList={{ "realtime-panel__segment-toggle-btn--active": segment() }}
            aria-pressed={segment()}
            disabled={flat()}
            title={flat() ? flatDisabledTitle : "Use current segment duration instead of musical division"}
            data-envelope-control="true"
            onClick={() => c.toggleUseSegmentDuration()}
          >
            <Ruler size={14} />
            <span class="realtime-panel__segment-toggle-label">Use Segment Duration</span>
          </button>
        </div>

        <div class="realtime-control realtime-control--wide" data-tour="envelope-duration">
          <ControlRow
            label={durationLabel(segment())}
            value={durationText(segment(), c.windowDuration(), c.gridBpm())}
          />
          <input
            type="range"
            class="realtime-range realtime-range--filled"
            aria-label={durationLabel(segment())}
            min={0}
            max={segment() ? 1 : lastDivisionIndex}
            step={segment() ? 0.001 : 1}
            value={durationValue()}
            disabled={flat()}
            title={flat() ? flatDisabledTitle : undefined}
            data-envelope-control="true"
            style={{ "--range-fill-pct": `${durationFillPct(segment(), c.windowDuration(), c.gridBpm())}%` }}
            onInput={(e) => c.applyWindowDuration(Number(e.currentTarget.value))}
          />
        </div>

        <div class="realtime-control" data-tour="envelope-deviation">
          <ControlRow label="Envelope Deviation" value={deviationText(c.windowDurationDeviation())} />
          <RealtimeSlider
            label="Envelope Deviation"
            min={0}
            max={0.5}
            step={0.01}
            disabled={flat()}
            envelope
            value={c.windowDurationDeviation()}
            onChange={(v) => c.applyWindowDurationDeviation(v)}
          />
        </div>

        <div class="realtime-control" data-tour="envelope-morph">
          <ControlRow
            label={morphLabel(c.envelopeIndexMode())}
            value={morphText(c.envelopeIndexMode(), c.windowMorph())}
          />
          <input
            type="range"
            class="realtime-range realtime-range--filled"
            aria-label={morphLabel(c.envelopeIndexMode())}
            min={0}
            max={morphInputScale(c.envelopeIndexMode())}
            step={1}
            value={Math.round(c.windowMorph() * morphInputScale(c.envelopeIndexMode()))}
            disabled={!c.isWtWindowTable()}
            data-envelope-control="true"
            style={{ "--range-fill-pct": `${c.windowMorph() * 100}%` }}
            onInput={(e) => c.applyWindowMorph(Number(e.currentTarget.value) / morphInputScale(c.envelopeIndexMode()))}
          />
        </div>

        <div class="realtime-control" data-midi-target="output_attenuation_db" title={midiLearnTitle}>
          <ControlRow label="Output Attenuation" value={attenuationText(c.outputAttenDb())} />
          <RealtimeSlider
            label="Output Attenuation"
            min={parameters.outputAttenuationDb.min}
            max={parameters.outputAttenuationDb.max}
            step={0.1}
            value={c.outputAttenDb()}
            onChange={(v) => c.applyOutputAttenDb(v)}
          />
        </div>

        <div class="realtime-control" data-midi-target="stereo_width" title={midiLearnTitle}>
          <ControlRow label="Stereo Width" value={widthText(c.stereoWidth())} />
          <RealtimeSlider
            label="Stereo Width"
            min={parameters.stereoWidth.min}
            max={parameters.stereoWidth.max}
            step={0.01}
            value={c.stereoWidth()}
            onChange={(v) => c.applyStereoWidth(v)}
          />
        </div>
      </div>
    </div>
  );
}
