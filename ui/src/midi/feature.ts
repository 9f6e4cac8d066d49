/*
 * The MIDI feature of the root component: its state, the port and learn
 * handlers the transport panel calls, the event listeners, and the output
 * hooks the pin update calls.
 */
import { createEffect, on } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Features } from "../app/features";
import { BackendEvent } from "../backend/events";
import type { Point } from "../backend/types";
import { type Listen, subscribeAll } from "../shell";
import { rateToDial } from "../state/helpers";
import { makeMidiInbound } from "./inbound";
import { makeMidiLearn } from "./learn";
import { makeMidiOutput } from "./output";
import { makeMidiPortHandlers } from "./ports";
import { createMidiState } from "./state";

export interface MidiFeatureDeps {
  document: Document;
  now(): number;
  requestFrame(callback: () => void): number;
  recallPostcard: Features["recallPostcard"];
}

export function makeMidiFeature(c: CommonInput, deps: MidiFeatureDeps) {
  const { appSignals, runtime, backend } = c;
  const setStatus = (text: string) => appSignals.analysis.setStatus(text);
  const state = createMidiState();
  const store = () => c.persistence.getSettingsStore();

  const ports = makeMidiPortHandlers({ backend, runtime, state, setStatus, store });
  const learn = makeMidiLearn({
    backend,
    state,
    setStatus,
    refreshMidiInputs: ports.refreshMidiInputs,
    document: deps.document,
  });
  const viewSize = () => {
    if (!c.getCanvasRef()) return null;
    const { width, height } = c.viewport();
    return { width, height };
  };
  const inbound = makeMidiInbound({
    appSignals,
    runtime,
    backend,
    state,
    rateToDial,
    updatePin: (position, width, height, options) => c.updatePin(position, width, height, options),
    viewSize,
    mapBounds: c.mapBounds,
    allMapPointRefs: c.allMapPointRefs,
    recallPostcard: deps.recallPostcard,
    now: deps.now,
    requestFrame: deps.requestFrame,
  });
  const output = makeMidiOutput({ backend, runtime, state, now: deps.now });

  // The note of the loop segment the engine reports, in "oneLoop".
  const { transport, sources } = appSignals;
  createEffect(
    on([transport.cloudStats, transport.playMode, transport.audioRunning], ([stats, mode, running]) => {
      if (!running || mode !== "oneLoop") return;
      output.followLoopSegment(stats?.loop_active_idx, c.allMapPointRefs(), sources.sourceSlots());
    }),
  );

  /** Start-up: the learn listeners and the seven MIDI events; answers the disposer. */
  const installMidiLearn = (listen: Listen, win: Pick<Window, "addEventListener" | "removeEventListener">) => {
    const removeListeners = learn.installMidiLearnListeners(win);
    const table: [string, (payload: unknown) => void][] = [
      [BackendEvent.midiLearnResult, learn.handleMidiLearnResult],
      [BackendEvent.midiParamUpdate, inbound.handleMidiParamUpdate],
      [BackendEvent.midiXy, inbound.handleMidiXy],
      [BackendEvent.midiActivity, inbound.handleMidiActivity],
      [BackendEvent.midiClockBpm, inbound.handleMidiClockBpm],
      [BackendEvent.midiPostcardRecall, inbound.handleMidiPostcardRecall],
      [BackendEvent.midiNoteSegmentTrigger, inbound.handleMidiNoteSegmentTrigger],
    ];
    const unsubscribe = subscribeAll(listen, table);
    return () => {
      unsubscribe();
      removeListeners();
      inbound.disposeMidiInbound();
      output.releaseHeldNote();
    };
  };

  /** Start-up: the first refresh, then the stored output and channels. */
  const refreshMidiAndRestore = async () => {
    await ports.refreshMidiInputs();
    await ports.restoreMidiSelections();
  };

  return {
    midiState: () => state,
    refreshMidiInputs: ports.refreshMidiInputs,
    selectMidiInput: ports.selectMidiInput,
    selectMidiOutput: ports.selectMidiOutput,
    selectMidiInputChannel: ports.selectMidiInputChannel,
    selectMidiOutputChannel: ports.selectMidiOutputChannel,
    beginMidiLearnXyX: learn.beginMidiLearnXyX,
    beginMidiLearnXyY: learn.beginMidiLearnXyY,
    handleMidiLearnShortcut: learn.handleMidiLearnShortcut,
    sendMidiXyForPin: (position: Point, width: number, height: number) =>
      output.sendMidiXyForPin(position, width, height),
    sendOneShotMidiNote: output.sendOneShotMidiNote,
    installMidiLearn,
    refreshMidiAndRestore,
  };
}

export type MidiFeature = ReturnType<typeof makeMidiFeature>;
