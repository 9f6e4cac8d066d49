/* Contour sequencer, delay dials and the tempo grid. */
import { Switch } from "@kobalte/core/switch";
import RefreshCw from "lucide-solid/icons/refresh-cw";
import { For } from "solid-js";
import { parameters } from "../../backend/params";
import type { TransportControls } from "./controls";
import { BpmControl } from "./BpmControl";
import { Dial } from "./Dial";
import { delayDivisionText, percentText, scaleGridBpm } from "./format";

function LabelledSwitch(props: { label: string; hint: string; checked: boolean; onChange(on: boolean): void }) {
  return (
    <Switch class="transport-switch-row" checked={props.checked} onChange={props.onChange}>
      <Switch.Input />
      <Switch.Control class="switch switch--transport">
        <Switch.Thumb class="switch__thumb" />
      </Switch.Control>
      <Switch.Label class="transport-switch-row__label">{props.label}</Switch.Label>
      <Switch.Description class="transport-switch-row__hint">{props.hint}</Switch.Description>
    </Switch>
  );
}

export function RuntimePanel(props: { controls: TransportControls }) {
  const c = props.controls;
  const { transport, map } = c.signals;
  const logFailure = (command: string) => (error: unknown) => console.error(`${command} failed:`, error);
  const delays = [
    {
      caption: "ECHO",
      title: "Delay mix",
      value: transport.delayMix,
      text: () => percentText(transport.delayMix()),
      fallback: parameters.delayMix.default,
      set: (v: number) => {
        transport.setDelayMix(v);
        c.backend.playback.setDelayMix(v).catch(logFailure("set_delay_mix"));
      },
    },
    {
      caption: "TIME",
      title: "Delay division",
      value: transport.delayDiv,
      text: () => delayDivisionText(transport.delayDiv()),
      fallback: parameters.delayDiv.default,
      set: (v: number) => {
        transport.setDelayDiv(v);
        c.backend.playback.setDelayDiv(v).catch(logFailure("set_delay_div"));
      },
    },
    {
      caption: "TONE",
      title: "Delay tone",
      value: transport.delayTone,
      text: () => percentText(transport.delayTone()),
      fallback: parameters.delayTone.default,
      set: (v: number) => {
        transport.setDelayTone(v);
        c.backend.playback.setDelayTone(v).catch(logFailure("set_delay_tone"));
      },
    },
    {
      caption: "FB",
      title: "Delay feedback",
      value: transport.delayFeedback,
      text: () => percentText(transport.delayFeedback()),
      fallback: parameters.delayFeedback.default,
      set: (v: number) => {
        transport.setDelayFeedback(v);
        c.backend.playback.setDelayFeedback(v).catch(logFailure("set_delay_feedback"));
      },
    },
  ];
  const quantize: [string, string, number][] = [
    ["÷2", "Halve grid subdivision", 0.5],
    ["x2", "Double grid subdivision", 2],
    ["x4", "Quadruple grid subdivision", 4],
  ];
  return (
    <div class="transport-runtime-panel">
      <LabelledSwitch
        label="Contour Sequencer"
        hint="Travel the pin along the nearest contour."
        checked={map.contourFollow()}
        onChange={(on) => void c.handleContourFollowToggle(on)}
      />
      <BpmControl label="Path BPM" bpm={map.contourFollowBpm()} onChange={map.setContourFollowBpm} />
      <div class="transport-delay-dials">
        <For each={delays}>
          {(d) => (
            <Dial
              class="transport-delay-dial"
              value={d.value()}
              label={d.text()}
              caption={d.caption}
              title={d.title}
              onChange={d.set}
              onReset={() => d.set(d.fallback)}
            />
          )}
        </For>
      </div>
      <LabelledSwitch
        label="Snap to Grid"
        hint="Quantize triggering to grid BPM without changing pin travel."
        checked={map.snapToGrid()}
        onChange={map.setSnapToGrid}
      />
      <div class="transport-quantize">
        <For each={quantize}>
          {([text, title, factor]) => (
            <button
              type="button"
              class="icon-btn ghost"
              title={title}
              onClick={() => map.setGridBpm((b) => scaleGridBpm(b, factor))}
            >
              {text}
            </button>
          )}
        </For>
        <button
          type="button"
          class="icon-btn ghost"
          title="Resync BPM grid phase"
          aria-label="Resync BPM grid phase"
          onClick={() => c.backend.audio.resyncBpmGrid().catch(logFailure("resync_bpm_grid"))}
        >
          <RefreshCw size={14} />
        </button>
      </div>
      <BpmControl label="Grid BPM" bpm={map.gridBpm()} onChange={map.setGridBpm} />
    </div>
  );
}
