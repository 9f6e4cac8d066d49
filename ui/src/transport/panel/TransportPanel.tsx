/* The transport strip: play, play modes, loop direction, options, postcards, recording, output meter. */
import { Switch } from "@kobalte/core/switch";
import { ToggleGroup } from "@kobalte/core/toggle-group";
import ArrowLeftRight from "lucide-solid/icons/arrow-left-right";
import ArrowRight from "lucide-solid/icons/arrow-right";
import Circle from "lucide-solid/icons/circle";
import Cloud from "lucide-solid/icons/cloud";
import Mail from "lucide-solid/icons/mail";
import MousePointerClick from "lucide-solid/icons/mouse-pointer-click";
import Play from "lucide-solid/icons/play";
import Repeat from "lucide-solid/icons/repeat";
import Square from "lucide-solid/icons/square";
import { Show } from "solid-js";
import { useAppUiContext } from "../../app/AppUiContext";
import type { PlayMode } from "../../state/types";
import { recordPercent } from "./format";
import { MidiDevicesButton, midiStateOf } from "./MidiMenus";
import { OptionsMenu } from "./OptionsMenu";
import { OutputMeter } from "./OutputMeter";
import { RuntimePanel } from "./RuntimePanel";
import { SourceMixer } from "./SourceMixer";
import "./panel.css";

export function TransportPanel() {
  const c = useAppUiContext().transportControls();
  const { transport, analysis, sources } = c.signals;
  const playing = () => c.transportState() === "playing";
  const analysisReady = () => analysis.analysis() !== null || sources.sourceSlots().some((s) => s !== null);
  const loopModesDimmed = () => transport.playMode() === "oneShot";
  const recordPct = () => `${recordPercent(transport.recordingBytes(), transport.recordingMaxBytes())}%`;

  return (
    <div class="transport-panel" data-tour="transport-panel">
      <div class="transport-row">
        <button
          type="button"
          class="icon-btn transport-btn--play"
          classList={{ stop: playing(), ghost: playing(), active: transport.audioRunning() }}
          // Not `disabled`, which would take the keyboard focus away in the middle of a start; the machine
          // itself ignores a toggle while it changes state.
          aria-disabled={transport.transportTransitioning()}
          aria-label={playing() ? "Stop" : "Play"}
          onClick={() => c.toggleTransport()}
        >
          <Play size={18} stroke-width={playing() ? 3 : 2} />
        </button>
        <ToggleGroup
          class="toggle-group"
          data-tour="play-modes"
          value={transport.playMode()}
          onChange={(mode) => mode && c.choosePlayMode(mode as PlayMode)}
        >
          <ToggleGroup.Item class="toggle-group__item" value="oneShot" aria-label="One shot">
            <MousePointerClick size={16} />
          </ToggleGroup.Item>
          <ToggleGroup.Item class="toggle-group__item" value="oneLoop" aria-label="One loop">
            <Repeat size={16} />
          </ToggleGroup.Item>
          <ToggleGroup.Item class="toggle-group__item" value="cloud" aria-label="Cloud">
            <Cloud size={16} />
          </ToggleGroup.Item>
        </ToggleGroup>
        <div class="transport-switch">
          <ArrowRight size={14} opacity={loopModesDimmed() ? 0.25 : 0.9} />
          <Switch
            class="transport-switch__root"
            checked={transport.loopMode() === "pingpong"}
            disabled={!analysisReady() || loopModesDimmed()}
            onChange={() => c.toggleLoopMode()}
            aria-label="Loop direction"
          >
            <Switch.Input />
            <Switch.Control class="switch switch--transport">
              <Switch.Thumb class="switch__thumb" />
            </Switch.Control>
          </Switch>
          <ArrowLeftRight size={14} opacity={loopModesDimmed() ? 0.25 : 0.9} />
        </div>
        <div class="transport-row__gap" />
        <OptionsMenu controls={c} />
        <button
          type="button"
          class="icon-btn ghost transport-btn--options transport-btn--postcards"
          onClick={() => void c.togglePostcardsDrawer()}
        >
          <Mail size={16} />
          <span>Postcards</span>
        </button>
        <button
          type="button"
          class="transport-btn--record"
          classList={{ active: transport.recording(), ghost: !transport.recording() }}
          // Off while playback starts or stops: a start may still fail.
          disabled={!analysisReady() || !transport.audioRunning() || transport.transportTransitioning()}
          onClick={() => void c.toggleRecording()}
        >
          <Show when={transport.recording()} fallback={<Circle size={14} />}>
            <Square size={14} />
          </Show>
          <span>{transport.recording() ? "Stop" : "Record"}</span>
        </button>
        <div class="record-indicator" style={{ "--record-pct": recordPct() }}>
          <span class="record-indicator__text">{recordPct()}</span>
        </div>
        <OutputMeter stats={transport.cloudStats()} limiterEnabled={transport.limiterEnabled()} />
        <Show when={midiStateOf(c)}>
          {(midi) => (
            <div class="transport__corner-btns">
              <MidiDevicesButton c={c} midi={midi()} />
            </div>
          )}
        </Show>
      </div>
      <div class="transport-body">
        <SourceMixer controls={c} />
        <RuntimePanel controls={c} />
      </div>
    </div>
  );
}
