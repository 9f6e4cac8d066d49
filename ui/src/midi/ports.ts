/* Listing, choosing, opening and restoring the MIDI ports and channels. */
import { batch } from "solid-js";
import type { Backend } from "../backend/commands";
import type { MidiCcBinding, MidiPort, MidiStatus } from "../backend/midiTypes";
import type { SettingsStore } from "../shell/facilities";
import type { Runtime } from "../state/runtime";
import type { MidiState } from "./state";

export const midiStoreKeys = {
  outputId: "midi.selected_output_id",
  inputChannel: "midi.selected_input_channel",
  outputChannel: "midi.selected_output_channel",
} as const;

export interface PortOptions {
  persist?: boolean;
}

export interface MidiPortDeps {
  backend: Pick<Backend, "midi">;
  runtime: Pick<Runtime, "midiOut">;
  state: MidiState;
  setStatus(text: string): void;
  store(): SettingsStore | null;
}

/** The input channel as sent: 16 admits every channel, otherwise the 0-based channel. */
export const inputChannelWire = (shown: number): number => (shown === 0 ? 16 : shown - 1);
export const clampInputChannel = (v: number): number => Math.min(16, Math.max(0, Math.round(v)));
export const clampOutputChannel = (v: number): number => Math.min(16, Math.max(1, Math.round(v)));

const isPort = (v: unknown): v is MidiPort =>
  v !== null && typeof v === "object" && typeof (v as MidiPort).id === "string";

/** The listed ports with the active one in front when the list lacks it. */
function withActive(list: MidiPort[], active: MidiPort | null | undefined): MidiPort[] {
  if (!isPort(active) || list.some((p) => p.id === active.id)) return list;
  return [{ id: active.id, name: active.name }, ...list];
}

const portName = (ports: readonly MidiPort[], id: string): string | undefined =>
  ports.find((p) => String(p.id) === String(id))?.name;

export function resetXyMemory(midiOut: Runtime["midiOut"]): void {
  midiOut.lastXySentNorm = null;
  midiOut.lastPinNorm = null;
  midiOut.lastPinMoveTs = 0;
}

export function makeMidiPortHandlers(deps: MidiPortDeps) {
  const { backend, state, runtime } = deps;
  const midiOut = runtime.midiOut;
  let refreshCounter = 0;

  const refreshMidiInputs = async (): Promise<void> => {
    const mine = ++refreshCounter;
    const answers = await Promise.all(
      [backend.midi.listInputs(), backend.midi.listOutputs(), backend.midi.status(), backend.midi.getBindings()].map(
        (p: Promise<unknown>) =>
          p.then(
            (value) => ({ ok: true as const, value }),
            (error) => ({ ok: false as const, error }),
          ),
      ),
    );
    if (mine !== refreshCounter) return;
    const warnings = [
      "midi input refresh failed",
      "midi output refresh failed",
      "midi status refresh failed",
      "midi bindings refresh failed",
    ];
    answers.forEach((a, i) => !a.ok && console.warn(warnings[i], a.error));
    const [inputs, outputs, status, bindings] = answers;
    const st = status.ok ? (status.value as MidiStatus | null) : null;
    batch(() => {
      const inList = inputs.ok && Array.isArray(inputs.value) ? (inputs.value as MidiPort[]) : state.midiInputs();
      const outList = outputs.ok && Array.isArray(outputs.value) ? (outputs.value as MidiPort[]) : state.midiOutputs();
      state.setMidiInputs(withActive(inList, st?.active_input));
      state.setMidiOutputs(withActive(outList, st?.active_output));
      if (isPort(st?.active_input)) state.setSelectedMidiInputId(st.active_input.id);
      if (isPort(st?.active_output)) state.setSelectedMidiOutputId(st.active_output.id);
      if (bindings.ok && Array.isArray(bindings.value)) state.setBindings(bindings.value as MidiCcBinding[]);
      if (state.selectedMidiInputId() === null) state.setExtMidiClockActive(false);
    });
    if (status.ok && st) {
      midiOut.enabled = st.output_running === true;
      if (!midiOut.enabled) resetXyMemory(midiOut);
    }
  };

  const persist = async (key: string, value: unknown, warning: string) => {
    const store = deps.store();
    if (!store) return;
    try {
      await store.set(key, value);
      await store.save();
    } catch (error) {
      console.warn(warning, error);
    }
  };

  const selectMidiInput = async (id: string | null): Promise<void> => {
    if (id === null) {
      try {
        await backend.midi.stopInput();
      } catch (error) {
        console.warn("midi input stop failed", error);
        return;
      }
      state.setSelectedMidiInputId(null);
      state.setExtMidiClockActive(false);
      deps.setStatus("MIDI input disconnected.");
      return;
    }
    try {
      await backend.midi.startInput(id);
    } catch (error) {
      deps.setStatus(`MIDI input failed: ${portName(state.midiInputs(), id) ?? id}.`);
      console.warn("midi input start failed", error);
      state.setExtMidiClockActive(false);
      await refreshMidiInputs();
      return;
    }
    state.setSelectedMidiInputId(id);
    state.setExtMidiClockActive(false);
    deps.setStatus(`MIDI input connected: ${portName(state.midiInputs(), id) ?? `Port ${id}`}.`);
  };

  const selectMidiOutput = async (id: string | null, options: PortOptions = {}): Promise<void> => {
    const store = options.persist !== false;
    if (id === null) {
      await backend.midi.stopOutput().catch((error) => console.warn("midi output stop failed", error));
      state.setSelectedMidiOutputId(null);
      midiOut.enabled = false;
      resetXyMemory(midiOut);
      if (store) await persist(midiStoreKeys.outputId, null, "midi output selection save failed");
      deps.setStatus("MIDI output disconnected.");
      return;
    }
    let status: MidiStatus | null;
    try {
      await backend.midi.startOutput(id);
      status = await backend.midi.status();
    } catch (error) {
      midiOut.enabled = false;
      resetXyMemory(midiOut);
      deps.setStatus(`MIDI output failed: ${portName(state.midiOutputs(), id) ?? id}.`);
      console.warn("midi output start failed", error);
      await refreshMidiInputs();
      return;
    }
    const active = isPort(status?.active_output) ? status.active_output : null;
    const chosen = active?.id ?? id;
    const running = status?.output_running === true;
    if (active) state.setMidiOutputs((list) => withActive(list, active));
    state.setSelectedMidiOutputId(chosen);
    midiOut.enabled = running;
    if (!running) resetXyMemory(midiOut);
    if (store) await persist(midiStoreKeys.outputId, chosen, "midi output selection save failed");
    const name = portName(state.midiOutputs(), chosen);
    deps.setStatus(
      running
        ? `MIDI output connected: ${name ?? `Port ${chosen}`}.`
        : `MIDI output unavailable: ${portName(state.midiOutputs(), id) ?? id}.`,
    );
  };

  const selectMidiInputChannel = async (value: number, options: PortOptions = {}): Promise<void> => {
    const k = clampInputChannel(value);
    await backend.midi
      .setInputChannel(inputChannelWire(k))
      .catch((error) => console.warn("midi input channel set failed", error));
    state.setSelectedMidiInputChannel(k);
    if (options.persist !== false) await persist(midiStoreKeys.inputChannel, k, "midi channel selection save failed");
  };

  const selectMidiOutputChannel = async (value: number, options: PortOptions = {}): Promise<void> => {
    const k = clampOutputChannel(value);
    state.setSelectedMidiOutputChannel(k);
    if (options.persist !== false) await persist(midiStoreKeys.outputChannel, k, "midi channel selection save failed");
  };

  /** The stored output and channels, applied without storing them again; the first failure ends it. */
  const restoreMidiSelections = async (): Promise<void> => {
    const store = deps.store();
    if (!store) return;
    try {
      const outputId = await store.get(midiStoreKeys.outputId);
      if (typeof outputId === "string" && outputId !== "") await selectMidiOutput(outputId, { persist: false });
      const inputChannel = await store.get(midiStoreKeys.inputChannel);
      if (typeof inputChannel === "number") await selectMidiInputChannel(inputChannel, { persist: false });
      const outputChannel = await store.get(midiStoreKeys.outputChannel);
      if (typeof outputChannel === "number") await selectMidiOutputChannel(outputChannel, { persist: false });
    } catch (error) {
      console.warn("midi output selection restore failed", error);
    }
  };

  return {
    refreshMidiInputs,
    selectMidiInput,
    selectMidiOutput,
    selectMidiInputChannel,
    selectMidiOutputChannel,
    restoreMidiSelections,
  };
}
