/* The MIDI state of the application component, as the menus and the learn overlay read it. */
import { createMemo, createSignal } from "solid-js";
import type { MidiCcBinding, MidiPort, MidiTarget } from "../backend/midiTypes";
import type { Point } from "../backend/types";
import { firstCcOfKind } from "./targets";

export interface BindingHint {
  x: number;
  y: number;
  label: string;
  binding: string;
}

export function createMidiState() {
  const [midiInputs, setMidiInputs] = createSignal<MidiPort[]>([]);
  const [midiOutputs, setMidiOutputs] = createSignal<MidiPort[]>([]);
  const [selectedMidiInputId, setSelectedMidiInputId] = createSignal<string | null>(null);
  const [selectedMidiOutputId, setSelectedMidiOutputId] = createSignal<string | null>(null);
  const [selectedMidiInputChannel, setSelectedMidiInputChannel] = createSignal(1);
  const [selectedMidiOutputChannel, setSelectedMidiOutputChannel] = createSignal(1);
  const [midiActivityInTick, setMidiActivityInTick] = createSignal(0);
  const [midiActivityOutTick, setMidiActivityOutTick] = createSignal(0);
  const [bindings, setBindings] = createSignal<MidiCcBinding[]>([]);
  const [midiLearnActive, setMidiLearnActive] = createSignal(false);
  const [extMidiClockActive, setExtMidiClockActive] = createSignal(false);
  const [learnBadge, setLearnBadge] = createSignal<Point | null>(null);
  const [bindingHint, setBindingHint] = createSignal<BindingHint | null>(null);
  return {
    midiInputs,
    setMidiInputs,
    midiOutputs,
    setMidiOutputs,
    selectedMidiInputId,
    setSelectedMidiInputId,
    selectedMidiOutputId,
    setSelectedMidiOutputId,
    selectedMidiInputChannel,
    setSelectedMidiInputChannel,
    selectedMidiOutputChannel,
    setSelectedMidiOutputChannel,
    midiActivityInTick,
    setMidiActivityInTick,
    midiActivityOutTick,
    setMidiActivityOutTick,
    bindings,
    setBindings,
    midiPcaXCc: createMemo(() => firstCcOfKind(bindings(), "xy_x")),
    midiPcaYCc: createMemo(() => firstCcOfKind(bindings(), "xy_y")),
    midiLearnActive,
    setMidiLearnActive,
    extMidiClockActive,
    setExtMidiClockActive,
    learnBadge,
    setLearnBadge,
    bindingHint,
    setBindingHint,
  };
}

export type MidiState = ReturnType<typeof createMidiState>;
export type { MidiTarget };
