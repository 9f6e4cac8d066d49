/*
 * A new session: the engine and the document back to a fresh session. Every
 * command failure is logged and the reset goes on; the interface state is
 * reset in any case. The limiter and the MIDI settings are left as they are.
 */
import { batch, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import { defaultAnalysisParamText, type ParamText } from "../sources/params";
import { defaultAnalysisParams, defaultRecordingMaxBytes, maxMapZoom, minMapZoom, sourceSlotCount } from "../state/constants";
import { hasUnsavedSessionChanges, newSessionMessage } from "./unsaved";

const perSlot = <T>(value: T): T[] => Array.from({ length: sourceSlotCount }, () => value);

export function makeSessionReset(c: CommonInput) {
  const { appSignals, backend, features, runtime } = c;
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
      await features.call("applyWindowPreset", "flat", { skipLoopingRefresh: true });
      return;
    } catch (error) {
      console.error("Default envelope failed; using a flat one:", error);
    }
    await attempt("set_window_flat", async () => win.setWindowTableInfo(await backend.playback.setWindowFlat()));
    batch(() => {
      win.setWindowPresetActiveId("flat");
      win.setWindowTablePath("Flat");
      win.setWindowTableFilePath(null);
      win.setWindowTableIsMorphable(false);
      win.setWindowMorph(0);
    });
    await attempt("get_window_generated_frames", async () => {
      const frames = await backend.playback.getWindowGeneratedFrames("flat", 84, 84);
      const images = Array.isArray(frames) ? frames.filter((f): f is string => typeof f === "string") : [];
      win.setWindowPlotFrames(images);
      win.setWindowThumbnailUrl(images[0] ?? null);
    });
  }

  /** The engine defaults of a fresh session, sent without waiting, in this order. */
  function sendEngineDefaults(): void {
    const { audio, playback } = backend;
    for (let slot = 0; slot < sourceSlotCount; slot++) fire("set_layer_rate", () => audio.setLayerRate(slot, 1));
    fire("set_loop_mode", () => audio.setLoopMode("forward"));
    fire("set_loop_overlap", () => audio.setLoopOverlap(true));
    fire("set_cloud_mode", () => playback.setCloudMode(false));
    fire("set_cloud_density", () => playback.setCloudDensity(0.33));
    fire("set_cloud_cost", () => playback.setCloudCost(3));
    fire("set_cloud_iris", () => playback.setCloudIris(0.03));
    fire("set_bpm_align", () => audio.setBpmAlign(false));
    fire("set_global_bpm", () => audio.setGlobalBpm(140));
    fire("set_output_attenuation", () => playback.setOutputAttenuation(0));
    fire("set_stereo_width", () => audio.setStereoWidth(1));
    fire("set_delay_div", () => playback.setDelayDiv(0.5));
    fire("set_delay_tone", () => playback.setDelayTone(0.5));
    fire("set_delay_feedback", () => playback.setDelayFeedback(0.35));
    fire("set_delay_mix", () => playback.setDelayMix(0));
    fire("set_reverb_send", () => playback.setReverbSend(0));
    fire("set_reverb_mix", () => playback.setReverbMix(0.18));
    fire("set_window_morph", () => playback.setWindowMorph(0));
    fire("set_window_duration", () => playback.setWindowDuration(0.5));
    fire("set_window_duration_deviation", () => playback.setWindowDurationDeviation(0));
    fire("set_window_use_segment_duration", () => playback.setWindowUseSegmentDuration(false));
    fire("set_segment_burn_fades", () => playback.setSegmentBurnFades(true));
  }

  function resetDocument(): void {
    const params = { ...defaultAnalysisParams };
    batch(() => {
      analysis.setAudioPath(null);
      analysis.setAnalysis(null);
      analysis.setOverview([]);
      analysis.setParams(params);
      features.optional<[ParamText]>("setParamText")(defaultAnalysisParamText(params));
      analysis.setBusy(false);
      analysis.setProgress(0);
      analysis.setSelectedIdx(null);
      analysis.setHoverIdx(null);
      analysis.setLevels([]);
      transport.setLooping(false);
      transport.setPlayMode("oneShot");
      appSignals.app.setSettingsDirty(false);
      analysis.setAnalysisEstimateSec(null);
      analysis.setAnalysisEtaSec(null);
      analysis.setAnalysisStartedAtMs(null);
      transport.setCloudStats(null);
      transport.setPreNormalize(true);
      transport.setCloudDensity(0.33);
      transport.setCloudCost(3);
      transport.setCloudIris(0.03);
      transport.setOutputAttenDb(0);
      transport.setStereoWidth(1);
      transport.setDelayDiv(0.5);
      transport.setDelayTone(0.5);
      transport.setDelayFeedback(0.35);
      transport.setDelayMix(0);
      transport.setReverbSend(0);
      transport.setReverbMix(0.18);
      transport.setSpatialisation("asFile");
      transport.setRandomPans([]);
      transport.setLoopMode("forward");
      transport.setLoopOverlap(true);
      transport.setRecording(false);
      transport.setPendingLoopingUpdate(false);
      transport.setRecordingBytes(0);
      transport.setRecordingMaxBytes(defaultRecordingMaxBytes);
      analysis.setEstimateToken(0);
      postcards.setPostcards([]);
      postcards.setActivePostcardId(null);
      postcards.setPostcardMenu(null);
      win.setWindowMorph(0);
      win.setWindowDuration(0.5);
      win.setWindowDurationDeviation(0);
      win.setUseSegmentDuration(false);
      win.setSegmentBurnFades(true);
      sources.setWaveformAutoSelect(false);
      win.setWindowPresetActiveId("flat");
      win.setWindowRejectMessage(null);
      map.setPinPosition(null);
      map.setContourFollow(false);
      map.setContourFollowBoundsMode("viewport");
      map.setContourFollowRateMode("adapt");
      map.setContourFollowBpm(60);
      map.setPlasmaSeed(0.6);
      map.setContourRegenerationNonce(0);
      map.setSnapToGrid(false);
      map.setGridBpm(140);
      map.setCanvasHint(null);
      sources.setSourceSlots(perSlot(null));
      sources.setMutedSlots(perSlot(false));
      sources.setSlotAttenuations(perSlot(1));
      sources.setLayerRateDials(perSlot(0.5));
      sources.setLayerMeters(perSlot(0));
      sources.setNextSourceSlot(0);
      sources.setActiveSourceSlot(null);
      sources.setSelectedLayerSlot(null);
      sources.setAnalysisTargetSlot(null);
      transport.setTransportTransitioning(false);
      map.setMapAnchorSlot(null);
      map.setMapAnchorSnapshot(null);
      map.setMapAnchorKey((k) => k + 1);
      map.setMetaMapToken(0);
      analysis.setStatus("New session.");
    });
  }

  async function resetToNewSession(): Promise<void> {
    runtime.analysis.runToken += 1;
    await attempt("cancel_analysis", () => backend.analysis.cancelAnalysis());
    if (untrack(transport.recording)) await attempt("stop_recording", () => backend.audio.stopRecording());
    await attempt("stop_loops", () => backend.audio.stopLoops());
    batch(() => {
      transport.setAudioRunning(false);
      transport.setLooping(false);
      transport.setRecording(false);
      transport.setPendingLoopingUpdate(false);
    });
    for (let slot = 0; slot < sourceSlotCount; slot++)
      await attempt("clear_source_slot", () => backend.audio.clearSourceSlot(slot));
    await attempt("clear_runtime_caches", () => backend.analysis.clearRuntimeCaches());
    await resetEnvelope();
    await attempt("applyOversamplingMode", async () => features.call("applyOversamplingMode", "1x"));
    sendEngineDefaults();
    if (features.has("transportState") && features.call("transportState") === "playing")
      features.optional("toggleTransportMachine")();
    features.optional("resetContourFollowTrack")();
    resetDocument();
    c.viewportController.setViewportState({ offsetX: 0, offsetY: 0, zoom: 1, minZoom: minMapZoom, maxZoom: maxMapZoom });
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
