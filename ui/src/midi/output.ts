/*
 * MIDI out: the one note sender with the held note, the notes of one-shots
 * and of the sounding loop segment, and the pin position as two controllers.
 */
import type { Backend } from "../backend/commands";
import type { Point } from "../backend/types";
import { errorMessage, noMidiLearnBindingText } from "../app/statusLabel";
import { oneShotVelocity } from "../pin/oneShot";
import type { MapPointRef } from "../state/mapPointRefs";
import type { Runtime } from "../state/runtime";
import type { SourceSlot } from "../state/types";
import type { MidiState } from "./state";
import { hasXyBinding } from "./targets";

export const xyStep = 1 / 127;
export const xyMinIntervalMs = 16;
export const noteBase = 36;
export const noteSpan = 48;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export interface OutputDeps {
  backend: Pick<Backend, "midi">;
  runtime: Pick<Runtime, "midiOut">;
  state: MidiState;
  now(): number;
}

/** The note of a segment: 36 plus its index within its slot, over four octaves. */
export const segmentNote = (index: number): number => noteBase + (index % noteSpan);

export function makeMidiOutput(deps: OutputDeps) {
  const { backend, state } = deps;
  const midiOut = deps.runtime.midiOut;

  const defaultChannel = () => clamp(Math.round(state.selectedMidiOutputChannel() - 1), 0, 15);

  /** Sends nothing unless the output runs; never waits, a failure is only logged. */
  const sendMidiNote = (note: number, velocity: number, channel: number | null, noteOn: boolean): void => {
    if (!midiOut.enabled) return;
    backend.midi
      .sendNote({
        note: clamp(Math.round(note), 0, 127),
        velocity: clamp(Math.round(velocity), 0, 127),
        channel: channel === null ? defaultChannel() : clamp(Math.round(channel), 0, 15),
        noteOn,
      })
      .catch((error) => console.warn("midi_send_note failed", error));
  };

  const releaseHeldNote = (): void => {
    if (midiOut.activeNote !== null) sendMidiNote(midiOut.activeNote, 0, midiOut.activeChannel, false);
    midiOut.activeNote = null;
    midiOut.activeSegmentIdx = null;
    midiOut.activeChannel = null;
  };

  const playNote = (segmentIdx: number, note: number, velocity: number): void => {
    releaseHeldNote();
    if (!midiOut.enabled) return;
    const channel = defaultChannel();
    sendMidiNote(note, velocity, channel, true);
    midiOut.activeNote = clamp(Math.round(note), 0, 127);
    midiOut.activeChannel = channel;
    midiOut.activeSegmentIdx = segmentIdx;
  };

  /** The note of a one-shot: the segment's index within its slot and the velocity of the trigger. */
  const sendOneShotMidiNote = (_slot: number, index: number, velocity: number): void =>
    playNote(index, segmentNote(index), velocity);

  /** Follows the loop segment the engine reports (a global index); a repeat of the same one sends nothing. */
  const followLoopSegment = (
    globalIdx: number | null | undefined,
    refs: readonly MapPointRef[],
    slots: readonly (SourceSlot | null)[],
  ): void => {
    if (typeof globalIdx !== "number" || !Number.isInteger(globalIdx) || globalIdx < 0) return;
    if (midiOut.activeSegmentIdx === globalIdx && midiOut.activeNote !== null) return;
    const ref = refs[globalIdx];
    if (!ref) return;
    const rms = slots[ref.slot]?.analysis.rms ?? [];
    playNote(globalIdx, segmentNote(ref.index), oneShotVelocity(rms, ref.index));
  };

  /** The pin as two controllers, at most every 16 ms and only after a move of one step. */
  const sendMidiXyForPin = (position: Point, width: number, height: number): void => {
    if (!midiOut.enabled || !(width > 0) || !(height > 0)) return;
    const x = clamp(position[0] / width, 0, 1);
    const y = clamp(position[1] / height, 0, 1);
    const now = deps.now();
    const last = midiOut.lastPinNorm;
    if (!last || Math.abs(x - last[0]) >= xyStep || Math.abs(y - last[1]) >= xyStep) {
      midiOut.lastPinNorm = [x, y];
      midiOut.lastPinMoveTs = now;
    }
    if (!hasXyBinding(state.bindings())) return;
    if (now - midiOut.lastXySendTs < xyMinIntervalMs) return;
    const sent = midiOut.lastXySentNorm;
    if (sent && Math.abs(x - sent[0]) < xyStep && Math.abs(y - sent[1]) < xyStep) return;
    midiOut.lastXySendTs = now;
    midiOut.lastXySentNorm = [x, y];
    backend.midi.sendXyFromNorm(x, y).catch((error) => {
      if (errorMessage(error).includes(noMidiLearnBindingText)) return;
      midiOut.lastXySentNorm = null;
      console.warn("midi_send_xy_from_norm failed", error);
    });
  };

  return { sendMidiNote, releaseHeldNote, sendOneShotMidiNote, followLoopSegment, sendMidiXyForPin };
}
