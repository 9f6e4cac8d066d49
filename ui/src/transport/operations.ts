/*
 * The transport operations: start, stop and reconfigure playback. Each awaits
 * its commands one by one; operations are not serialised against each other.
 */
import { untrack, type Accessor } from "solid-js";
import type { Backend } from "../backend/commands";
import type { MultiSourceSlot, Point, SpatialisationMode } from "../backend/types";
import type { MapBounds } from "../pin/levels";
import type { AppSignals } from "../state/appSignals";
import { defaultRecordingMaxBytes } from "../state/constants";
import type { PlayMode } from "../state/types";
import { buildMultiSourcePayloads, fileNameOf, positionPans, slotPans } from "./pans";
import { isLoopActive, resolveRuntimePlayMode } from "./playMode";
import { audioStartFailedStatus } from "./startFailure";
import { errorMessage, errorText, isClosedChannel, settingsSteps, type TransportSettings } from "./settingsSequence";

export interface TransportInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio" | "playback" | "midi">;
  updatePin: (position: Point, width: number, height: number) => void;
  getCanvasRef: () => HTMLCanvasElement | undefined;
  mapBounds: Accessor<MapBounds | null>;
  quantizedGlobalBpm: () => number;
  random?: () => number;
}

export const transportStatus = {
  analyzeFirst: "Analyze audio first.",
  cloudEnabled: "Cloud playback enabled.",
  loopingEnabled: "Looping enabled. Move the pin to steer segments.",
  // The trailing blank is part of the text.
  audioEnabled: "Audio enabled. Use mouse to place pin and trigger segments. Shift-drag to move segments. ",
  stopped: "Playback stopped.",
  loopingDuringRecording: "Looping enabled during recording.",
  loopingHover: "Looping enabled. Hover to audition segments.",
  loopingDisabled: "Looping disabled.",
} as const;

type Context = "startAudio" | "updateLoopingState";

export function makeTransportHandlers(input: TransportInput) {
  const { appSignals, backend } = input;
  const { analysis, transport, window: win, map, sources } = appSignals;
  const random = input.random ?? Math.random;

  const settings = (): TransportSettings => ({
    segmentBurnFades: win.segmentBurnFades(),
    cloudDensity: transport.cloudDensity(),
    cloudCost: transport.cloudCost(),
    cloudIris: transport.cloudIris(),
    maxSimultaneousGrains: analysis.params().max_simultaneous_grains,
    snapToGrid: map.snapToGrid(),
    loopOverlap: transport.loopOverlap(),
    globalBpm: input.quantizedGlobalBpm(),
    outputAttenDb: transport.outputAttenDb(),
    stereoWidth: transport.stereoWidth(),
    windowDuration: win.windowDuration(),
    windowDurationDeviation: win.windowDurationDeviation(),
    useSegmentDuration: win.useSegmentDuration(),
  });

  /** Pans of the single-file case, sized by the first loaded slot. */
  const computePans = (): number[] | undefined => {
    const first = sources.sourceSlots().find((s) => s !== null);
    const count = first?.analysis.segments.length ?? 0;
    if (count === 0) return undefined;
    const mode = transport.spatialisation();
    if (mode === "randomPan") {
      const kept = transport.randomPans();
      if (kept.length === count) return kept;
      const fresh = Array.from({ length: count }, () => random() * 2 - 1);
      transport.setRandomPans(fresh);
      return fresh;
    }
    if (mode === "xPos" || mode === "yPos") {
      const points = analysis.analysis()?.points ?? [];
      return points.length === count ? positionPans(points, count, mode, input.mapBounds()) : undefined;
    }
    return new Array<number>(count).fill(0);
  };

  const computePansForAllLoadedSlots = (): number[] =>
    sources
      .sourceSlots()
      .flatMap((s, slot) => (s ? slotPans(s, slot, transport.spatialisation(), input.mapBounds()) : []));

  const payloads = (): MultiSourceSlot[] =>
    buildMultiSourcePayloads(
      sources.sourceSlots(),
      sources.mutedSlots(),
      sources.slotAttenuations(),
      transport.spatialisation(),
      input.mapBounds(),
    );

  const startMultiSourceLoopsWithDebug = (context: Context, list: MultiSourceSlot[] = payloads()) => {
    const record = {
      context,
      loadedSlots: sources.sourceSlots().flatMap((s, i) => (s ? [i] : [])),
      payloadSlots: list.map((p) => p.slot ?? -1).sort((a, b) => a - b),
      payloadSegments: list.map((p) => `${p.slot}:${p.segments.length}`).join(" "),
      mutedSlots: sources.mutedSlots().flatMap((m, i) => (m ? [i] : [])),
      attenuations: sources.slotAttenuations().map((a) => Math.round(a * 1000) / 1000),
      sourcePaths: list.map((p) => `${p.slot}:${fileNameOf(p.path)}`).join(" | "),
      timestamp: new Date().toISOString(),
    };
    sources.setMultiSourceDebug(record);
    console.debug("[multi-source]", record);
    return backend.audio.startMultiSourceLoops(list, transport.loopMode());
  };

  /** Starts the loops of every loaded slot, or of the current file; false when there is nothing to loop. */
  const loopStart = async (context: Context, wrap: Wrap): Promise<boolean> => {
    const list = payloads();
    if (list.length > 0) {
      await startMultiSourceLoopsWithDebug(context, list);
      return true;
    }
    const path = analysis.audioPath();
    const current = analysis.analysis();
    if (!path || !current) return false;
    const pans = computePans();
    const args = { path, segments: current.segments, ...(pans ? { pans } : {}), loopMode: transport.loopMode() };
    await wrap("start_loops", () =>
      backend.audio.startLoops(
        context === "updateLoopingState" ? { ...args, rms: current.rms, points: current.points } : args,
      ),
    );
    return true;
  };

  const runSettings = async (mode: PlayMode, withResync: boolean, wrap: Wrap) => {
    for (const step of settingsSteps(backend, mode, settings(), withResync)) await wrap(step.command, step.send);
  };

  /** Places the levels at the pin (the canvas centre when there is none). */
  const pinRefresh = () => {
    const canvas = input.getCanvasRef();
    if (!canvas) return;
    const { width, height } = canvas.getBoundingClientRect();
    input.updatePin(map.pinPosition() ?? [width / 2, height / 2], width, height);
  };

  const storeResolvedMode = (mode: PlayMode, looping: boolean): PlayMode => {
    const m = resolveRuntimePlayMode(mode, looping);
    if (m !== transport.playMode()) transport.setPlayMode(m);
    return m;
  };

  const startAudio = async (mode?: PlayMode, looping?: boolean): Promise<void> => {
    const loop = looping ?? untrack(transport.looping);
    const m = untrack(() => storeResolvedMode(mode ?? transport.playMode(), loop));
    transport.setAudioStartError(null);
    transport.setAudioRunning(true);
    try {
      if (m !== "oneShot" && loop) {
        if (!(await untrack(() => loopStart("startAudio", direct)))) {
          analysis.setStatus(transportStatus.analyzeFirst);
          transport.setAudioRunning(false);
          return;
        }
        await untrack(() => runSettings(m, false, direct));
        // The engine's start failed meanwhile: its failure is the status, and playback has stopped.
        if (untrack(transport.audioStartError) !== null) return;
        untrack(pinRefresh);
        analysis.setStatus(m === "cloud" ? transportStatus.cloudEnabled : transportStatus.loopingEnabled);
      } else {
        // A one-shot start sends nothing that starts the engine, so it asks for the output device instead. Playback
        // counts as running meanwhile, so that the one-shot of the click that started it goes out at once.
        const failure = await untrack(outputDeviceFailure);
        if (failure !== null) {
          console.error("Audio start failed:", failure);
          // Stopped as after a failed engine start, so that Record refuses with the failure.
          transport.setAudioStartError(failure);
          transport.setAudioRunning(false);
          analysis.setStatus(audioStartFailedStatus(failure));
          return;
        }
        // The engine's start failed meanwhile: its failure is the status, and playback has stopped.
        if (untrack(transport.audioStartError) !== null) return;
        analysis.setStatus(transportStatus.audioEnabled);
      }
    } catch (error) {
      if (isClosedChannel(error)) {
        transport.setAudioRunning(false);
        return;
      }
      console.error("Audio start failed:", error);
      analysis.setStatus(`Audio start failed: ${errorMessage(error)}`);
    }
  };

  /** Why no output device can play (the back end's error text), or null when one can. */
  const outputDeviceFailure = async (): Promise<string | null> => {
    try {
      await backend.audio.getOutputSampleRate();
      return null;
    } catch (error) {
      if (isClosedChannel(error)) throw error;
      return errorMessage(error);
    }
  };

  const updateLoopingState = (): Promise<void> =>
    untrack(async () => {
      if (!transport.audioRunning()) return;
      try {
        const m = storeResolvedMode(transport.playMode(), transport.looping());
        if (m !== "oneShot" && transport.looping()) {
          if (!(await loopStart("updateLoopingState", tagged))) return;
          await runSettings(m, true, tagged);
          const now = transport.playMode();
          if (now === "oneLoop" || now === "cloud") pinRefresh();
        } else {
          await tagged("stop_looping", () => backend.audio.stopLooping());
        }
      } catch (error) {
        if (isClosedChannel(error)) {
          transport.setAudioRunning(false);
          transport.setLooping(false);
        } else {
          console.error("[transport] updateLoopingState failed:", errorMessage(error));
        }
        throw error;
      }
    });

  const applyTransportSettings = (): Promise<void> =>
    untrack(async () => {
      if (!transport.audioRunning()) return;
      try {
        const m = storeResolvedMode(transport.playMode(), transport.looping());
        if (m === "oneShot" && transport.looping()) {
          await backend.audio.stopLooping();
          return;
        }
        await runSettings(m, false, direct);
        if (m === "oneLoop" || m === "cloud") pinRefresh();
      } catch (error) {
        console.error("[transport] applyTransportSettings failed:", errorMessage(error));
      }
    });

  const stopAudio = (): Promise<void> =>
    untrack(async () => {
      try {
        if (transport.recording()) {
          await backend.audio.stopRecording();
          transport.setRecording(false);
          transport.setRecordingBytes(0);
          transport.setRecordingMaxBytes(defaultRecordingMaxBytes);
        }
        await backend.midi.sendNotesReset().catch(() => undefined);
        await backend.audio.stopLoops();
        transport.setAudioRunning(false);
        transport.setLooping(false);
        analysis.setStatus(transportStatus.stopped);
      } catch (error) {
        if (isClosedChannel(error)) {
          // The engine is gone: playback has stopped whether we asked or not.
          transport.setAudioRunning(false);
          transport.setLooping(false);
          return;
        }
        console.error("Stop failed:", error);
        analysis.setStatus(`Stop failed: ${errorMessage(error)}`);
      }
    });

  const toggleLooping = (on: boolean, mode?: PlayMode): Promise<void> =>
    untrack(async () => {
      transport.setLooping(on);
      if (on) transport.setPlayMode(mode && mode !== "oneShot" ? mode : "oneLoop");
      if (!transport.audioRunning()) return;
      try {
        await updateLoopingState();
        analysis.setStatus(
          !on
            ? transportStatus.loopingDisabled
            : transport.recording()
              ? transportStatus.loopingDuringRecording
              : transportStatus.loopingHover,
        );
      } catch (error) {
        console.error("[transport] toggleLooping failed:", errorMessage(error));
      }
    });

  const applySpatialisation = (): Promise<void> =>
    untrack(async () => {
      if (!transport.audioRunning()) return;
      await backend.audio
        .setSpatialisationMode(transport.spatialisation())
        .catch((e) => console.error("set_spatialisation_mode failed:", e));
    });

  // Control actions of the transport panel.

  const choosePlayMode = (mode: PlayMode | null | undefined): Promise<void> =>
    untrack(async () => {
      if (!mode) return;
      if (mode === "oneShot") {
        transport.setPlayMode("oneShot");
        if (transport.looping()) await toggleLooping(false);
        else if (transport.audioRunning()) await updateLoopingState().catch(() => undefined);
      } else if (!transport.looping()) {
        await toggleLooping(true, mode);
      } else {
        transport.setPlayMode(mode);
        if (transport.audioRunning()) {
          await applyTransportSettings();
          // The status names the mode that now plays, as a start in it would.
          if (transport.audioRunning() && transport.playMode() === mode)
            analysis.setStatus(mode === "cloud" ? transportStatus.cloudEnabled : transportStatus.loopingEnabled);
        }
      }
    });

  const toggleLoopMode = () =>
    untrack(() => {
      const next = transport.loopMode() === "pingpong" ? "forward" : "pingpong";
      transport.setLoopMode(next);
      if (transport.audioRunning() && transport.playMode() !== "oneShot")
        backend.audio.setLoopMode(next).catch((e) => console.error("set_loop_mode failed:", e));
    });

  const toggleLoopOverlap = () =>
    untrack(() => {
      const next = !transport.loopOverlap();
      transport.setLoopOverlap(next);
      if (transport.audioRunning())
        backend.audio.setLoopOverlap(next).catch((e) => console.error("set_loop_overlap failed:", e));
    });

  const setSpatialisation = (mode: SpatialisationMode | null | undefined) => {
    if (!mode) return;
    transport.setSpatialisation(mode);
    transport.setRandomPans([]);
    void applySpatialisation();
  };

  /** The position pans while a loop plays in "xPos" or "yPos". */
  const syncPositionPans = () =>
    untrack(() => {
      const mode = transport.spatialisation();
      if (!transport.audioRunning() || !isLoopActive(transport.playMode(), transport.looping())) return;
      if (mode !== "xPos" && mode !== "yPos") return;
      const loaded = sources.sourceSlots().some((s) => s !== null);
      const pans = loaded ? computePansForAllLoadedSlots() : computePans();
      if (!pans || pans.length === 0) return;
      backend.audio.setLoopPans(pans).catch((e) => console.error("set_loop_pans failed:", e));
    });

  return {
    startAudio,
    stopAudio,
    updateLoopingState,
    applyTransportSettings,
    applySpatialisation,
    toggleLooping,
    computePans,
    computePansForAllLoadedSlots,
    buildMultiSourcePayloads: payloads,
    startMultiSourceLoopsWithDebug,
    choosePlayMode,
    toggleLoopMode,
    toggleLoopOverlap,
    setSpatialisation,
    syncPositionPans,
  };
}

export type TransportHandlers = ReturnType<typeof makeTransportHandlers>;

type Wrap = (command: string, send: () => Promise<unknown>) => Promise<unknown>;

const direct: Wrap = (_command, send) => send();

/** Names the failing command in the error, as updateLoopingState reports it. */
const tagged: Wrap = (command, send) =>
  send().catch((error) => {
    throw new Error(`[updateLoopingState:${command}] ${errorText(error)}`);
  });
