/* The MIDI port and channel submenus, the options menu's MIDI IO entries and the MIDI devices button. */
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import Clock from "lucide-solid/icons/clock";
import MidiPort from "lucide-solid/icons/midi-port";
import { Show } from "solid-js";
import {
  channelChoice,
  inputChannelChoices,
  inputChannelHint,
  learnHint,
  noPortValue,
  outputChannelChoices,
  portChoices,
  portHint,
} from "../../midi/menuText";
import { createActivityLight } from "../../midi/activity";
import type { MidiState } from "../../midi/state";
import type { TransportControls } from "./controls";
import { Entry, Radio, Sub } from "./menuParts";

/** The MIDI state when the MIDI feature is built into the page. */
export const midiStateOf = (c: TransportControls): MidiState | undefined => c.midiState();

const portId = (value: string): string | null => (value === noPortValue ? null : value);

export function MidiInputMenus(props: { c: TransportControls; midi: MidiState; separatorAfterNone: boolean }) {
  const m = props.midi;
  return (
    <>
      <Sub label="MIDI Input" hint={portHint(m.selectedMidiInputId(), m.midiInputs())}>
        <Radio
          value={m.selectedMidiInputId() ?? noPortValue}
          options={portChoices(m.midiInputs())}
          separatorAfterFirst={props.separatorAfterNone}
          onChoose={(v) => void props.c.selectMidiInput(portId(v))}
        />
      </Sub>
      <Sub label="MIDI Input Channel" hint={inputChannelHint(m.selectedMidiInputChannel())}>
        <Radio
          value={String(m.selectedMidiInputChannel())}
          options={inputChannelChoices}
          onChoose={(v) => {
            const k = channelChoice(v, 0, 16);
            if (k !== null) void props.c.selectMidiInputChannel(k);
          }}
        />
      </Sub>
    </>
  );
}

export function MidiOutputMenus(props: { c: TransportControls; midi: MidiState }) {
  const m = props.midi;
  return (
    <>
      <Sub label="MIDI Output" hint={portHint(m.selectedMidiOutputId(), m.midiOutputs())}>
        <Radio
          value={m.selectedMidiOutputId() ?? noPortValue}
          options={portChoices(m.midiOutputs())}
          separatorAfterFirst
          onChoose={(v) => void props.c.selectMidiOutput(portId(v))}
        />
      </Sub>
      <Sub label="MIDI Output Channel" hint={String(m.selectedMidiOutputChannel())}>
        <Radio
          value={String(m.selectedMidiOutputChannel())}
          options={outputChannelChoices}
          onChoose={(v) => {
            const k = channelChoice(v, 1, 16);
            if (k !== null) void props.c.selectMidiOutputChannel(k);
          }}
        />
      </Sub>
    </>
  );
}

/** The "MIDI IO" submenu of the options menu. */
export function MidiIoMenu(props: { c: TransportControls }) {
  const midi = midiStateOf(props.c);
  return (
    <Sub label="MIDI IO">
      <Entry
        label="Learn PCA Map X"
        hint={midi ? learnHint(midi.midiLearnActive(), midi.midiPcaXCc()) : undefined}
        onSelect={() => void props.c.beginMidiLearnXyX()}
      />
      <Entry
        label="Learn PCA Map Y"
        hint={midi ? learnHint(midi.midiLearnActive(), midi.midiPcaYCc()) : undefined}
        onSelect={() => void props.c.beginMidiLearnXyY()}
      />
      <Show when={midi}>
        {(m) => (
          <>
            <DropdownMenu.Separator class="menu__separator" />
            <MidiInputMenus c={props.c} midi={m()} separatorAfterNone={false} />
            <DropdownMenu.Separator class="menu__separator" />
            <MidiOutputMenus c={props.c} midi={m()} />
          </>
        )}
      </Show>
    </Sub>
  );
}

/** The corner button with the clock mark and the activity lights, opening the port menus above it. */
export function MidiDevicesButton(props: { c: TransportControls; midi: MidiState }) {
  const m = props.midi;
  const inLit = createActivityLight(m.midiActivityInTick, () => m.selectedMidiInputId() !== null);
  const outLit = createActivityLight(m.midiActivityOutTick, () => m.selectedMidiOutputId() !== null);
  return (
    <DropdownMenu placement="top-end" onOpenChange={(open) => open && void props.c.refreshMidiInputs()}>
      <DropdownMenu.Trigger class="icon-btn ghost transport__midi" title="MIDI devices" aria-label="MIDI devices">
        <MidiPort size={16} />
        <span
          class="transport__midi-clock"
          classList={{ "is-active": m.extMidiClockActive(), "is-not-active": !m.extMidiClockActive() }}
          title="External MIDI clock active"
          aria-hidden={m.extMidiClockActive() ? undefined : "true"}
        >
          <Clock size={10} />
        </span>
        <span class="transport__midi-activity transport__midi-activity--in" classList={{ "is-active": inLit() }} />
        <span class="transport__midi-activity transport__midi-activity--out" classList={{ "is-active": outLit() }} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content class="menu transport-midi-menu">
          <MidiInputMenus c={props.c} midi={m} separatorAfterNone />
          <MidiOutputMenus c={props.c} midi={m} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}
