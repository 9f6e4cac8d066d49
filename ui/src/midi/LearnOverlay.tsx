/* The listening badge that follows the pointer and the binding hint of a right-click. */
import { For, Show } from "solid-js";
import type { MidiState } from "./state";
import "./midi.css";

export const badgeOffsetPx = 18;
export const listeningText = "Listening for MIDI…";

export function MidiLearnOverlay(props: { midi: MidiState }) {
  const m = props.midi;
  return (
    <>
      <Show when={m.midiLearnActive() && m.learnBadge()}>
        {(at) => (
          <div
            class="midi-learn-badge"
            style={{ left: `${at()[0] + badgeOffsetPx}px`, top: `${at()[1] + badgeOffsetPx}px` }}
          >
            <span class="midi-learn-badge__spinner" aria-hidden="true">
              <For each={[0, 1, 2, 3, 4]}>{(i) => <span class="midi-learn-badge__dot" style={{ "--i": i }} />}</For>
            </span>
            <span class="midi-learn-badge__text">{listeningText}</span>
          </div>
        )}
      </Show>
      <Show when={m.bindingHint()}>
        {(hint) => (
          <div class="midi-binding-hint" style={{ left: `${hint().x}px`, top: `${hint().y}px` }}>
            <div class="midi-binding-hint__label">{hint().label}</div>
            <div class="midi-binding-hint__binding">{hint().binding}</div>
          </div>
        )}
      </Show>
    </>
  );
}
