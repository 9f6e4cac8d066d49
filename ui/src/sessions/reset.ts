/*
 * A new session: the engine and the document back to a fresh session. Every
 * command failure is logged and the reset goes on; the interface state is
 * reset in any case. The limiter and the MIDI settings are left as they are.
 */
import { batch, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Features, Optional } from "../app/features";
import { markFlatEnvelope, showFlatEnvelopeFrames } from "../realtime/windowTables";
import { defaultAnalysisParamText } from "../sources/params";
import {
  initialAnalysisFields,
  initialMapFields,
  initialPostcardsFields,
  initialSourcesFields,
  initialTransportFields,
  initialWindowFields,
} from "../state/appSignals";
import { defaultAnalysisParams, maxMapZoom, minMapZoom, sourceSlotCount } from "../state/constants";
import { setterName } from "../state/signalGroup";
import { hasUnsavedSessionChanges, newSessionMessage } from "./unsaved";

export interface SessionResetDeps {
  applyWindowPreset: Features["applyWindowPreset"];
  applyOversamplingMode: Features["applyOversamplingMode"];
  /** Handlers of other features, called when present. */
  setParamText: Optional<"setParamText">;
  transportState: Optional<"transportState">;
  toggleTransportMachine: Optional<"toggleTransportMachine">;
  pauseTransport: Optional<"pauseTransport">;
  resetContourFollowTrack: Optional<"resetContourFollowTrack">;
}

export function makeSessionReset(c: CommonInput, deps: SessionResetDeps) {
  const { appSignals, backend, runtime } = c;
  const { analysis, transport, window: win, map, sources, postcards } = appSignals;

  const logged = (name: string) => (error: unknown) => console.error(`${name} failed:`, error);
  const attempt = async (name: string, work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (error) {
      logged(name)(error);
    }
  };
  const fire = (name: string, work: () => Promise<unknown>) => void work().catch(logged(name));

  async function resetEnvelope(): Promise<void> {
    try {
      await backend.playback.resetWindowTable();
      // The preset reports its own failure and answers false: a table that
      // did not load must not stay named as the session's envelope.
      const applied = await deps.applyWindowPreset("flat", { skipLoopingRefresh: true });
      if (applied) return;
      console.error("Default envelope failed; using a flat one: the flat preset did not load");
    } catch (error) {
      console.error("Default envelope failed; using a flat one:", error);
    }
    await attempt("set_window_flat", async () => win.setWindowTableInfo(await backend.playback.setWindowFlat()));
    markFlatEnvelope(win);
    await attempt("get_window_generated_frames", () => showFlatEnvelopeFrames(backend.playback, win));
  }

  /** The engine defaults of a fresh session, sent without waiting, in this order. */
  function sendEngineDefaults(): void {
    const { audio, playback } = backend;
    const t = initialTransportFields();
    const w = initialWindowFields();
    for (let slot = 0; slot < sourceSlotCount; slot++) fire("set_layer_rate", () => audio.setLayerRate(slot, 1));
    fire("set_loop_mode", () => audio.setLoopMode(t.loopMode));
    fire("set_loop_overlap", () => audio.setLoopOverlap(t.loopOverlap));
    fire("set_cloud_mode", () => playback.setCloudMode(false));
    fire("set_cloud_density", () => playback.setCloudDensity(t.cloudDensity));
    fire("set_cloud_cost", () => playback.setCloudCost(t.cloudCost));
    fire("set_cloud_iris", () => playback.setCloudIris(t.cloudIris));
    fire("set_bpm_align", () => audio.setBpmAlign(false));
    fire("set_global_bpm", () => audio.setGlobalBpm(initialMapFields().gridBpm));
    fire("set_output_attenuation", () => playback.setOutputAttenuation(t.outputAttenDb));
    fire("set_stereo_width", () => audio.setStereoWidth(t.stereoWidth));
    fire("set_delay_div", () => playback.setDelayDiv(t.delayDiv));
    fire("set_delay_tone", () => playback.setDelayTone(t.delayTone));
    fire("set_delay_feedback", () => playback.setDelayFeedback(t.delayFeedback));
    fire("set_delay_mix", () => playback.setDelayMix(t.delayMix));
    fire("set_reverb_send", () => playback.setReverbSend(t.reverbSend));
    fire("set_reverb_mix", () => playback.setReverbMix(t.reverbMix));
    fire("set_window_morph", () => playback.setWindowMorph(w.windowMorph));
    fire("set_window_duration", () => playback.setWindowDuration(w.windowDuration));
    fire("set_window_duration_deviation", () => playback.setWindowDurationDeviation(w.windowDurationDeviation));
    fire("set_window_use_segment_duration", () => playback.setWindowUseSegmentDuration(w.useSegmentDuration));
    fire("set_segment_burn_fades", () => playback.setSegmentBurnFades(w.segmentBurnFades));
  }

  /** Writes the initial value of each named field of a store group. */
  function resetFields<T extends object>(group: object, initial: T, names: readonly (keyof T & string)[]): void {
    const setters = group as Record<string, (value: unknown) => unknown>;
    for (const name of names) setters[setterName(name)](initial[name]);
  }

  function resetDocument(): void {
    const params = { ...defaultAnalysisParams };
    batch(() => {
      resetFields(analysis, initialAnalysisFields(), [
        "audioPath",
        "analysis",
        "overview",
        "busy",
        "progress",
        "selectedIdx",
        "hoverIdx",
        "levels",
        "analysisEstimateSec",
        "analysisEtaSec",
        "analysisStartedAtMs",
        "estimateToken",
      ]);
      analysis.setParams(params);
      deps.setParamText(defaultAnalysisParamText(params));
      appSignals.app.setSettingsDirty(false);
      resetFields(transport, initialTransportFields(), [
        "looping",
        "playMode",
        "cloudStats",
        "preNormalize",
        "cloudDensity",
        "cloudCost",
        "cloudIris",
        "outputAttenDb",
        "stereoWidth",
        "delayDiv",
        "delayTone",
        "delayFeedback",
        "delayMix",
        "reverbSend",
        "reverbMix",
        "spatialisation",
        "randomPans",
        "loopMode",
        "loopOverlap",
        "recording",
        "pendingLoopingUpdate",
        "recordingBytes",
        "recordingMaxBytes",
        "transportTransitioning",
      ]);
      resetFields(postcards, initialPostcardsFields(), ["postcards", "activePostcardId", "postcardMenu"]);
      resetFields(win, initialWindowFields(), [
        "windowMorph",
        "windowDuration",
        "windowDurationDeviation",
        "useSegmentDuration",
        "segmentBurnFades",
        "windowPresetActiveId",
        "windowRejectMessage",
      ]);
      resetFields(map, initialMapFields(), [
        "pinPosition",
        "contourFollow",
        "contourFollowBoundsMode",
        "contourFollowRateMode",
        "contourFollowBpm",
        "plasmaSeed",
        "contourRegenerationNonce",
        "snapToGrid",
        "gridBpm",
        "canvasHint",
        "mapAnchorSlot",
        "mapAnchorSnapshot",
        "metaMapToken",
      ]);
      map.setMapAnchorKey((k) => k + 1);
      resetFields(sources, initialSourcesFields(), [
        "waveformAutoSelect",
        "sourceSlots",
        "mutedSlots",
        "slotAttenuations",
        "layerRateDials",
        "layerMeters",
        "nextSourceSlot",
        "activeSourceSlot",
        "selectedLayerSlot",
        "analysisTargetSlot",
      ]);
      analysis.setStatus("New session.");
    });
  }

  async function resetToNewSession(): Promise<void> {
    runtime.analysis.runToken += 1;
    await attempt("cancel_analysis", () => backend.analysis.cancelAnalysis());
    if (untrack(transport.recording)) await attempt("stop_recording", () => backend.audio.stopRecording());
    // As a stop does: no note is left hanging on the MIDI output once the engine is gone.
    if (untrack(transport.audioRunning)) await attempt("midi_send_notes_reset", () => backend.midi.sendNotesReset());
    await attempt("stop_loops", () => backend.audio.stopLoops());
    batch(() => {
      // The machine is paused with the flag: left playing, it would see playback stopped and start it again.
      if (deps.transportState() === "playing") deps.pauseTransport();
      transport.setAudioRunning(false);
      transport.setLooping(false);
      transport.setRecording(false);
      transport.setPendingLoopingUpdate(false);
    });
    for (let slot = 0; slot < sourceSlotCount; slot++)
      await attempt("clear_source_slot", () => backend.audio.clearSourceSlot(slot));
    await attempt("clear_runtime_caches", () => backend.analysis.clearRuntimeCaches());
    await resetEnvelope();
    await attempt("applyOversamplingMode", async () => deps.applyOversamplingMode("1x"));
    sendEngineDefaults();
    if (deps.transportState() === "playing") deps.toggleTransportMachine();
    deps.resetContourFollowTrack();
    resetDocument();
    c.viewportController.setViewportState({
      offsetX: 0,
      offsetY: 0,
      zoom: 1,
      minZoom: minMapZoom,
      maxZoom: maxMapZoom,
    });
    if (c.getCanvasRef()) c.renderStatic();
  }

  async function handleNewSessionRequest(): Promise<void> {
    if (untrack(() => hasUnsavedSessionChanges(appSignals))) {
      const go = await c.confirm(newSessionMessage, {
        title: "New",
        kind: "warning",
        okLabel: "Continue",
        cancelLabel: "Cancel",
      });
      if (!go) return;
    }
    await resetToNewSession();
  }

  return {
    resetToNewSession,
    handleNewSessionRequest,
    hasUnsavedSessionChanges: () => untrack(() => hasUnsavedSessionChanges(appSignals)),
  };
}
