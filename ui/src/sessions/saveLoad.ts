/*
 * Saving and loading a session from the menu. The load puts every record
 * back into the store in one batch, then replays into the engine, awaited in
 * order, only what it must hold before playback starts.
 */
import { batch, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Optional } from "../app/features";
import type { SessionLoadResult } from "../backend/sessionTypes";
import type { Point, WindowTableInfo } from "../backend/types";
import { defaultAnalysisParamText } from "../sources/params";
import { errorMessage } from "../transport/settingsSequence";
import { fileNameOf } from "../transport/pans";
import { buildSessionPayload, postcardsFromLoad, slotsFromLoad } from "./payload";
import { buildSessionSettings, readLoadedSettings, type LoadedSettings } from "./settingsRecord";
import { estimateText, formatArchiveSize, sessionFilterName } from "./sizeText";

export const sessionExtension = "zaz";

export interface SessionDeps {
  nextFrame(): Promise<void>;
  /** Handlers of other features, called when present. */
  transportState: Optional<"transportState">;
  toggleTransportMachine: Optional<"toggleTransportMachine">;
  setParamText: Optional<"setParamText">;
  applyOversamplingMode: Optional<"applyOversamplingMode">;
  recomputeMetaMap: Optional<"recomputeMetaMap">;
  stopAudio: Optional<"stopAudio">;
}

export function makeSessionSaveLoad(c: CommonInput, deps: SessionDeps) {
  const { appSignals, backend } = c;
  const { analysis, transport, window: win, map, sources, postcards, app } = appSignals;

  const settingsRecord = () => untrack(() => buildSessionSettings(appSignals, c.viewport()));
  const payload = () => untrack(() => buildSessionPayload(appSignals, settingsRecord()));

  async function saveSessionFromMenu(): Promise<void> {
    const body = payload();
    let bytes = 0;
    try {
      const answer = await backend.session.estimateSessionArchiveSize(body);
      bytes = typeof answer === "number" && Number.isFinite(answer) ? answer : 0;
    } catch (error) {
      console.warn("Session size estimate failed", error);
    }
    const text = estimateText(bytes);
    const path = await c.save({
      title: `Save Tarvix Session (${text})`,
      description: text,
      filters: [{ name: sessionFilterName(bytes), extensions: [sessionExtension] }],
    });
    if (!path) return;
    try {
      await backend.session.saveSession(path, body);
      analysis.setStatus(`Session saved: ${fileNameOf(path)}${bytes > 0 ? ` (${formatArchiveSize(bytes)})` : ""}`);
    } catch (error) {
      console.error("save_session failed:", error);
      analysis.setStatus(`Session save failed: ${errorMessage(error)}`);
    }
  }

  const pauseTransport = () => {
    if (deps.transportState() === "playing") deps.toggleTransportMachine();
  };

  function applyLoadedState(result: SessionLoadResult, loaded: LoadedSettings): void {
    const slots = slotsFromLoad(result);
    const cards = postcardsFromLoad(result);
    const windowPath = typeof result.window_table_path === "string" ? result.window_table_path : null;
    const set = <T>(value: T | undefined, setter: (v: T) => unknown) => {
      if (value !== undefined) setter(value);
    };
    batch(() => {
      analysis.setParams(loaded.analysisParams);
      deps.setParamText(defaultAnalysisParamText(loaded.analysisParams));
      set(loaded.preNormalize, transport.setPreNormalize);
      set(loaded.playMode, transport.setPlayMode);
      set(loaded.looping, transport.setLooping);
      set(loaded.loopMode, transport.setLoopMode);
      transport.setLoopOverlap(loaded.loopOverlap);
      set(loaded.cloudDensity, transport.setCloudDensity);
      set(loaded.cloudCost, transport.setCloudCost);
      set(loaded.cloudIris, transport.setCloudIris);
      set(loaded.outputAttenDb, transport.setOutputAttenDb);
      transport.setLimiterEnabled(loaded.limiterEnabled);
      transport.setStereoWidth(loaded.stereoWidth);
      transport.setDelayDiv(loaded.delayDiv);
      transport.setDelayTone(loaded.delayTone);
      transport.setDelayFeedback(loaded.delayFeedback);
      transport.setDelayMix(loaded.delayMix);
      transport.setReverbSend(loaded.reverbSend);
      transport.setReverbMix(loaded.reverbMix);
      set(loaded.spatialisation, transport.setSpatialisation);
      set(loaded.randomPans, transport.setRandomPans);
      set(loaded.snapToGrid, map.setSnapToGrid);
      set(loaded.gridBpm, map.setGridBpm);
      set(loaded.contourFollow, map.setContourFollow);
      set(loaded.contourFollowBpm, map.setContourFollowBpm);
      map.setContourFollowRateMode(loaded.contourFollowRateMode);
      map.setPlasmaSeed(loaded.plasmaSeed);
      map.setContourRegenerationNonce(loaded.contourRegenerationNonce);
      deps.applyOversamplingMode(loaded.oversamplingMode);
      set(loaded.contourFollowBoundsMode, map.setContourFollowBoundsMode);
      win.setWindowMorph(loaded.windowMorph);
      win.setWindowDuration(loaded.windowDuration);
      win.setWindowDurationDeviation(loaded.windowDurationDeviation);
      win.setUseSegmentDuration(loaded.useSegmentDuration);
      win.setSegmentBurnFades(loaded.segmentBurnFades);
      sources.setWaveformAutoSelect(loaded.waveformAutoSelect);
      win.setWindowPresetActiveId(loaded.windowPresetActiveId);
      set(loaded.windowTableIsMorphable, win.setWindowTableIsMorphable);
      map.setPinPosition(loaded.pinPosition);
      analysis.setSelectedIdx(loaded.selectedIdx);
      sources.setActiveSourceSlot(loaded.activeSourceSlot);
      sources.setSelectedLayerSlot(loaded.selectedLayerSlot);
      sources.setAnalysisTargetSlot(loaded.analysisTargetSlot);
      sources.setMutedSlots(loaded.mutedSlots);
      sources.setSlotAttenuations(loaded.slotAttenuations);
      sources.setLayerRateDials(loaded.layerRateDials);
      map.setMapAnchorSlot(loaded.mapAnchorSlot);
      map.setMapAnchorSnapshot(loaded.mapAnchorSnapshot);
      map.setMapAnchorKey((k) => k + 1);

      sources.setSourceSlots(slots);
      win.setWindowThumbnailUrl(typeof result.window_thumbnail === "string" ? result.window_thumbnail : null);
      win.setWindowPlotFrames(Array.isArray(result.window_plot_frames) ? result.window_plot_frames : []);
      win.setWindowTableFilePath(windowPath);
      win.setWindowTablePath(windowPath ? fileNameOf(windowPath) : "Flat");
      postcards.setPostcards(cards);
      postcards.setActivePostcardId(cards[0]?.id ?? null);
      app.setSettingsDirty(false);
      analysis.setAnalysisKey((k) => k + 1);

      // The shown source: the active slot, else the first loaded one.
      const firstSlot = (result.sources ?? []).find((s) => slots[s.slot])?.slot ?? null;
      const active = loaded.activeSourceSlot;
      const shownSlot = active !== null && slots[active] ? active : firstSlot;
      const shown = shownSlot === null ? null : slots[shownSlot];
      analysis.setAudioPath(shown?.path ?? null);
      analysis.setAnalysis(shown?.analysis ?? null);
      analysis.setOverview(shown?.overview ?? []);
    });
  }

  /** Loads the sources, rates, limiter, overlap and envelope into the engine, in order. */
  async function replayIntoEngine(result: SessionLoadResult, loaded: LoadedSettings, loopMode: string) {
    for (const source of result.sources ?? []) {
      const a = source.analysis;
      await backend.audio.loadSourceSlot({
        slot: source.slot,
        path: source.path,
        segments: a.segments,
        rms: a.rms,
        points: a.points,
        pans: (a.positions ?? []).map((p) => 2 * p - 1),
        loopMode: loopMode === "pingpong" ? "pingpong" : "forward",
        activate: false,
      });
    }
    for (let slot = 0; slot < loaded.layerRates.length; slot++)
      await backend.audio.setLayerRate(slot, loaded.layerRates[slot]);
    await backend.audio.setLimiterEnabled(loaded.limiterEnabled);
    await backend.audio.setLoopOverlap(loaded.loopOverlap);
    const windowPath = typeof result.window_table_path === "string" ? result.window_table_path : null;
    if (windowPath) {
      try {
        win.setWindowTableInfo(await backend.playback.loadWindowTable(windowPath, loaded.windowMorph));
      } catch (error) {
        console.error("load_window_table failed:", error);
        win.setWindowTableInfo(null as WindowTableInfo | null);
      }
    } else {
      win.setWindowTableInfo(null);
    }
  }

  async function placePinAndView(loaded: LoadedSettings) {
    await deps.recomputeMetaMap();
    await deps.nextFrame();
    const canvas = c.getCanvasRef();
    if (canvas) {
      c.renderStatic();
      const { width, height } = canvas.getBoundingClientRect();
      const pin: Point = loaded.pinPosition ?? [width / 2, height / 2];
      c.updatePin(pin, width, height);
    }
    const v = loaded.viewport;
    if (v)
      c.viewportController.setViewportState({
        offsetX: v.offset_x,
        offsetY: v.offset_y,
        zoom: v.zoom,
        minZoom: v.min_zoom,
        maxZoom: v.max_zoom,
      });
  }

  async function loadSessionFromMenu(): Promise<void> {
    const chosen = await c.open({
      multiple: false,
      filters: [{ name: "Tarvix Session", extensions: [sessionExtension] }],
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== "string" || path === "") return;
    pauseTransport();
    if (untrack(analysis.audioPath) !== null || untrack(transport.audioRunning)) await deps.stopAudio();
    analysis.setStatus("Loading session…");
    analysis.setSessionLoading(true);
    try {
      const result = await backend.session.loadSession(path);
      const loaded = readLoadedSettings(result?.settings);
      applyLoadedState(result, loaded);
      const loopMode = typeof result.settings?.loop_mode === "string" ? result.settings.loop_mode : "forward";
      await replayIntoEngine(result, loaded, loopMode);
      await placePinAndView(loaded);
      analysis.setStatus(`Session loaded: ${fileNameOf(path)}`);
    } catch (error) {
      console.error("Session load failed:", error);
      analysis.setStatus(`Session load failed: ${errorMessage(error)}`);
    } finally {
      analysis.setSessionLoading(false);
    }
  }

  return {
    buildSessionSettings: settingsRecord,
    buildSessionPayload: payload,
    saveSessionFromMenu,
    loadSessionFromMenu,
  };
}
