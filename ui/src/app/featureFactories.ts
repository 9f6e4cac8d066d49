/*
 * The feature factories of the root component, in the order they are built,
 * and the typed records of other features' handlers each one, and each of
 * the root's control builders, is handed. Handlers of a factory built later
 * are the registry's closures, bound when that factory is built.
 */
import { createEffect, on } from "solid-js";
import { browserContourDeps, createContourClient } from "../contour/client";
import { makeContourSeedHandlers } from "../contour/seed";
import { makeCanvasRenderer } from "../map/renderer";
import { makeMapPointerHandlers, storePinOnly, type PointerDeps } from "../map/pointer";
import { makeAnalysisParamHandlers } from "../sources/analysisParams";
import { makeAnalysisRunHandlers, type AnalysisRunDeps } from "../sources/analysisRun";
import { installAnalysisEstimate } from "../sources/estimate";
import { renderSourceSlotGlyph } from "../sources/glyphs";
import { makeSourceSlotHandlers, type SourceSlotDeps } from "../sources/slots";
import { makePinHandlers } from "../pin/updatePin";
import { makeRealtimeFeature } from "../realtime/feature";
import { dialToRate } from "../state/helpers";
import { makeTransportMachine } from "../transport/machine";
import { makeTransportHandlers } from "../transport/operations";
import { makeAudioStartFailureHandler } from "../transport/startFailure";
import type { CommonFeatureDeps, FeatureFactory } from "./commonInput";
import type { FeatureRegistry, Features, Optional } from "./features";
import { makeOversamplingHandlers } from "./oversampling";
import { recordingFeature } from "../recording/feature";
import { postcardsFeature, type PostcardDrawerDeps, type PostcardsFeatureDeps } from "../postcards/feature";
import { makeSessionHandlers } from "../sessions/handlers";
import type { SessionResetDeps } from "../sessions/reset";
import type { SessionDeps } from "../sessions/saveLoad";
import { makeWindowHandlers } from "../settings/feature";
import { makeGridFeature } from "../grid/feature";
import { makeContourFollowHandlers } from "../contour/follow";
import { makeWaveformProperties } from "../waveform/properties";
import { BackendEvent } from "../backend/events";
import { makeOnboardingTour } from "../tour/onboarding";
import { createDriverOverlay } from "../tour/overlay";
import { makeMidiFeature } from "../midi/feature";
import type { TransportControlDeps } from "../transport/panel/controls";
import type { RealtimeControlDeps } from "../realtime/controls";
import type { GridControlDeps } from "../grid/GridLayoutControls";
import type { WaveformPanelDeps } from "../waveform/WaveformPanel";

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** What the common input hands every factory: the map redraw, the pin update, the layout mode and the edit log. */
export const commonFeatureDeps = (f: FeatureRegistry): CommonFeatureDeps => ({
  gridLayoutMode: f.optional("gridLayoutMode"),
  renderStatic: f.late("renderStatic"),
  updatePin: f.late("updatePin"),
  logMapEdit: f.optional("logMapEdit"),
});

/** The point-editing and contour-following hooks of the pointer handlers. */
export const pointerFeatureDeps = (f: FeatureRegistry): Omit<PointerDeps, "requestFrame" | "cancelFrame"> => ({
  startAudio: f.late("startAudio"),
  handlePointEditPointerDown: f.optional("handlePointEditPointerDown"),
  handlePointEditPointerUp: f.optional("handlePointEditPointerUp"),
  updatePointFromEvent: f.optional("updatePointFromEvent"),
  finishPointDrag: f.optional("finishPointDrag"),
  followRingAtClick: f.optional("followRingAtClick"),
  waveformSlotIndex: f.optional("waveformSlotIndex"),
});

/** What saving and loading a session call on other features. */
export const sessionFeatureDeps = (f: FeatureRegistry): Omit<SessionDeps, "nextFrame"> => ({
  transportState: f.optional("transportState"),
  toggleTransportMachine: f.optional("toggleTransportMachine"),
  setParamText: f.optional("setParamText"),
  applyOversamplingMode: f.optional("applyOversamplingMode"),
  recomputeMetaMap: f.optional("recomputeMetaMap"),
  stopAudio: f.optional("stopAudio"),
});

/** What a new session calls on other features. */
export const sessionResetFeatureDeps = (f: FeatureRegistry): SessionResetDeps => ({
  applyWindowPreset: f.late("applyWindowPreset"),
  applyOversamplingMode: f.late("applyOversamplingMode"),
  setParamText: f.optional("setParamText"),
  transportState: f.optional("transportState"),
  toggleTransportMachine: f.optional("toggleTransportMachine"),
  pauseTransport: f.optional("pauseTransport"),
  resetContourFollowTrack: f.optional("resetContourFollowTrack"),
});

/** The slot handlers' hooks into the analysis parameters, the meta map and the looping state. */
export const sourceSlotFeatureDeps = (
  f: FeatureRegistry,
): Pick<SourceSlotDeps, "setParamText" | "recomputeMetaMap" | "updateLoopingState"> => ({
  setParamText: f.late("setParamText"),
  recomputeMetaMap: f.late("recomputeMetaMap"),
  updateLoopingState: f.late("updateLoopingState"),
});

/** The analysis run's hooks into the slots, the parameters and the looping state. */
export const analysisRunFeatureDeps = (f: FeatureRegistry): Omit<AnalysisRunDeps, "nextFrame" | "now"> => ({
  setParamText: f.late("setParamText"),
  claimNextSourceSlot: f.late("claimNextSourceSlot"),
  findSourceSlotByPath: f.late("findSourceSlotByPath"),
  updateLoopingState: f.late("updateLoopingState"),
});

/** The postcards' hooks into the envelope, transport, contour-follow and grid features. */
export const postcardsFeatureDeps = (f: FeatureRegistry): PostcardsFeatureDeps => ({
  applyOversamplingMode: f.late("applyOversamplingMode"),
  startAudio: f.late("startAudio"),
  envelope: {
    applyWindowPreset: f.late("applyWindowPreset"),
    loadWindowTableFromPath: f.late("loadWindowTableFromPath"),
  },
  contour: {
    holdContourFollowForFrame: f.optional("holdContourFollowForFrame"),
    resetContourFollowTrack: f.optional("resetContourFollowTrack"),
    syncContourFollowNow: f.optional("syncContourFollowNow"),
  },
  grid: {
    gridLayoutMode: f.optional("gridLayoutMode"),
    gridOversample: f.optional("gridOversample"),
    gridExtent: f.optional("gridExtent"),
    gridAxis: f.optional("gridAxis"),
    gridBlend: f.optional("gridBlend"),
    gridMotionMode: f.optional("gridMotionMode"),
    rawPointsKey: f.optional("rawPointsKey"),
    gridCacheSignature: f.optional("gridCacheSignature"),
    gridCacheSnapshot: f.optional("gridCacheSnapshot"),
    setGridLayoutMode: f.optional("setGridLayoutMode"),
    setGridOversample: f.optional("setGridOversample"),
    setGridOversampleUi: f.optional("setGridOversampleUi"),
    setGridExtent: f.optional("setGridExtent"),
    setGridExtentUi: f.optional("setGridExtentUi"),
    setGridAxis: f.optional("setGridAxis"),
    setGridBlend: f.optional("setGridBlend"),
    setGridMotionMode: f.optional("setGridMotionMode"),
    restoreGridCacheSnapshot: f.optional("restoreGridCacheSnapshot"),
  },
});

/** The transport panel's controls and the features behind them. */
export const transportControlFeatureDeps = (f: FeatureRegistry): TransportControlDeps => ({
  transportState: f.optional("transportState"),
  toggleTransportMachine: f.optional("toggleTransportMachine"),
  choosePlayMode: f.optional("choosePlayMode"),
  toggleLoopMode: f.optional("toggleLoopMode"),
  toggleLoopOverlap: f.optional("toggleLoopOverlap"),
  setSpatialisation: f.optional("setSpatialisation"),
  setLayerRateDial: f.optional("setLayerRateDial"),
  resetLayerRateDial: f.optional("resetLayerRateDial"),
  setLimiterEnabledAndApply: f.optional("setLimiterEnabledAndApply"),
  setSegmentBurnFadesAndApply: f.optional("setSegmentBurnFadesAndApply"),
  setPreNormalizeAndDirty: f.optional("setPreNormalizeAndDirty"),
  applyOversamplingMode: f.optional("applyOversamplingMode"),
  togglePostcardsDrawer: f.optional("togglePostcardsDrawer"),
  toggleRecording: f.optional("toggleRecording"),
  handleContourFollowToggle: f.optional("handleContourFollowToggle"),
  unloadSourceSlot: f.optional("unloadSourceSlot"),
  pickFileForSlot: f.optional("pickFileForSlot"),
  toggleSlotMuted: f.optional("toggleSlotMuted"),
  setLayerAttenuation: f.optional("setLayerAttenuation"),
  midiState: f.optional("midiState"),
  selectMidiInput: f.optional("selectMidiInput"),
  selectMidiInputChannel: f.optional("selectMidiInputChannel"),
  selectMidiOutput: f.optional("selectMidiOutput"),
  selectMidiOutputChannel: f.optional("selectMidiOutputChannel"),
  beginMidiLearnXyX: f.optional("beginMidiLearnXyX"),
  beginMidiLearnXyY: f.optional("beginMidiLearnXyY"),
  refreshMidiInputs: f.optional("refreshMidiInputs"),
  selectContourSeed: f.optional("selectContourSeed"),
  regenerateContours: f.optional("regenerateContours"),
  resetContourFollowPaths: f.optional("resetContourFollowPaths"),
  exportWav: f.optional("exportWav"),
  has: (name) => f.has(name),
});

/** The realtime panel's, envelope thumbnail's and reject dialog's hooks into the realtime feature. */
export const realtimeControlFeatureDeps = (f: FeatureRegistry): RealtimeControlDeps => ({
  applyCloudDensity: f.optional("applyCloudDensity"),
  applyCloudIris: f.optional("applyCloudIris"),
  applyWindowMorph: f.optional("applyWindowMorph"),
  applyWindowDuration: f.optional("applyWindowDuration"),
  applyWindowDurationDeviation: f.optional("applyWindowDurationDeviation"),
  applyOutputAttenDb: f.optional("applyOutputAttenDb"),
  applyStereoWidth: f.optional("applyStereoWidth"),
  toggleUseSegmentDuration: f.optional("toggleUseSegmentDuration"),
  pickWindowTable: f.optional("pickWindowTable"),
  applyWindowPreset: f.optional("applyWindowPreset"),
  dismissWindowReject: f.optional("dismissWindowReject"),
});

/** The postcards drawer's hooks into the postcard handlers. */
export const postcardDrawerFeatureDeps = (f: FeatureRegistry): PostcardDrawerDeps => ({
  postcardsDrawerOpen: f.optional("postcardsDrawerOpen"),
  closePostcardsDrawer: f.late("closePostcardsDrawer"),
  postcardSlots: f.late("postcardSlots"),
  savePostcardSnapshot: f.late("savePostcardSnapshot"),
  recallPostcard: f.late("recallPostcard"),
  renamePostcard: f.late("renamePostcard"),
  replacePostcard: f.late("replacePostcard"),
  deletePostcard: f.late("deletePostcard"),
  openPostcardMenu: f.late("openPostcardMenu"),
  closePostcardMenu: f.late("closePostcardMenu"),
  formatPostcardTimestamp: f.late("formatPostcardTimestamp"),
});

/** The map's layout controls' hooks into the grid feature. */
export const gridControlFeatureDeps = (f: FeatureRegistry): GridControlDeps => ({
  available: () => f.has("gridButtons"),
  gridButtons: f.late("gridButtons"),
  clickGridButton: f.late("clickGridButton"),
  gridTotalSegments: f.late("gridTotalSegments"),
});

/** The waveform strip's properties and the map's selection from it. */
export const waveformPanelFeatureDeps = (f: FeatureRegistry): WaveformPanelDeps => ({
  waveformOverview: f.optional("waveformOverview"),
  waveformPositions: f.optional("waveformPositions"),
  waveformActivePlayhead: f.optional("waveformActivePlayhead"),
  waveformSlotLabel: f.optional("waveformSlotLabel"),
  waveformSlotBadges: f.optional("waveformSlotBadges"),
  waveformSegPhaseLayers: f.optional("waveformSegPhaseLayers"),
  waveformOneShotPhaseEvents: f.optional("waveformOneShotPhaseEvents"),
  waveformCloudSlotActive: f.optional("waveformCloudSlotActive"),
  handleWaveformSelect: f.optional("handleWaveformSelect"),
});

/** What the root component itself calls: the controls it builds and the map canvas's input. */
export interface RootFeatureDeps {
  transport: TransportControlDeps;
  realtime: RealtimeControlDeps;
  drawer: PostcardDrawerDeps;
  grid: GridControlDeps;
  waveform: WaveformPanelDeps;
  analysis: Pick<Features, "paramText" | "updateParam" | "applyAnalysisPreset">;
  canvasHeader: Pick<Features, "pickFile" | "runAnalysis" | "stopAnalysis">;
  canvasInput: {
    [
      K in
        | "handleCanvasPointerDown"
        | "handlePointerMove"
        | "handlePointerUpEvent"
        | "handleCanvasPointerCancel"
        | "handlePointerLeave"
        | "handleCanvasClick"
    ]: Optional<K>;
  };
  applyOversamplingMode: Features["applyOversamplingMode"];
  midiState: Optional<"midiState">;
}

export const rootFeatureDeps = (f: FeatureRegistry): RootFeatureDeps => ({
  transport: transportControlFeatureDeps(f),
  realtime: realtimeControlFeatureDeps(f),
  drawer: postcardDrawerFeatureDeps(f),
  grid: gridControlFeatureDeps(f),
  waveform: waveformPanelFeatureDeps(f),
  analysis: {
    paramText: f.late("paramText"),
    updateParam: f.late("updateParam"),
    applyAnalysisPreset: f.late("applyAnalysisPreset"),
  },
  canvasHeader: {
    pickFile: f.late("pickFile"),
    runAnalysis: f.late("runAnalysis"),
    stopAnalysis: f.late("stopAnalysis"),
  },
  canvasInput: {
    handleCanvasPointerDown: f.optional("handleCanvasPointerDown"),
    handlePointerMove: f.optional("handlePointerMove"),
    handlePointerUpEvent: f.optional("handlePointerUpEvent"),
    handleCanvasPointerCancel: f.optional("handleCanvasPointerCancel"),
    handlePointerLeave: f.optional("handlePointerLeave"),
    handleCanvasClick: f.optional("handleCanvasClick"),
  },
  applyOversamplingMode: f.late("applyOversamplingMode"),
  midiState: f.optional("midiState"),
});

export const featureFactories: readonly FeatureFactory[] = [
  (c) =>
    makeOversamplingHandlers({
      outputSampleRateHz: c.appSignals.transport.outputSampleRateHz,
      setOversamplingMode: c.appSignals.transport.setOversamplingMode,
      setStatus: c.appSignals.analysis.setStatus,
      backend: c.backend,
    }),
  // Stands in until the pin-level feature registers its own updatePin.
  storePinOnly,
  (c, f) => {
    const renderer = makeCanvasRenderer(c, {
      contour: createContourClient(browserContourDeps()),
      devicePixelRatio: () => window.devicePixelRatio || 1,
      makeCanvas: (w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h }),
      selectedMapPointIndexSet: f.optional("selectedMapPointIndexSet"),
      stepContourFollow: f.optional("stepContourFollow"),
    });
    const { analysis, transport } = c.appSignals;
    createEffect(
      on(
        [c.viewport, c.mapPoints, c.mapBounds, transport.preNormalize, analysis.analysisKey, analysis.selectedIdx],
        () => {
          if (c.getCanvasRef()) renderer.renderStatic();
        },
      ),
    );
    return renderer;
  },
  (c, f) =>
    makeMapPointerHandlers(c, {
      requestFrame: (cb) => requestAnimationFrame(() => cb()),
      cancelFrame: (h) => cancelAnimationFrame(h),
      ...pointerFeatureDeps(f),
    }),
  (c, f) =>
    makeContourSeedHandlers({
      setPlasmaSeed: c.appSignals.map.setPlasmaSeed,
      setContourRegenerationNonce: c.appSignals.map.setContourRegenerationNonce,
      resetContourFollowPaths: f.optional("resetContourFollowPaths"),
      renderStatic: () => c.renderStatic(),
    }),
  (c) => makeAnalysisParamHandlers(c),
  (c, f) => ({
    renderSourceSlotGlyph,
    ...makeSourceSlotHandlers(c, {
      pageConfirm: (message) => window.confirm(message),
      devicePixelRatio: () => window.devicePixelRatio || 1,
      ...sourceSlotFeatureDeps(f),
    }),
  }),
  (c, f) =>
    makeAnalysisRunHandlers(c, {
      nextFrame: frame,
      ...analysisRunFeatureDeps(f),
      now: () => Date.now(),
    }),
  (c) => installAnalysisEstimate(c),
  (c, f) => makeRealtimeFeature(c, { updateLoopingState: f.late("updateLoopingState") }),
  // After the map's stand-in, so this updatePin is the one registered.
  (c, f) =>
    makePinHandlers({
      appSignals: c.appSignals,
      runtime: c.runtime,
      backend: c.backend,
      allMapPointRefs: c.allMapPointRefs,
      mapPointRefs: c.mapPointRefs,
      allMapPoints: c.allMapPoints,
      mapBounds: c.mapBounds,
      findClosestMapPoint: f.late("findClosestMapPoint"),
      dialToRate,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (h) => cancelAnimationFrame(h),
      midiPinMoved: f.optional("sendMidiXyForPin"),
      midiOneShotNote: f.optional("sendOneShotMidiNote"),
    }),
  (c) => {
    const quantizedGlobalBpm = c.helpers.quantizedGlobalBpm;
    const mapBounds = c.mapBounds;
    const ops = makeTransportHandlers({
      appSignals: c.appSignals,
      backend: c.backend,
      updatePin: (position, width, height) => c.updatePin(position, width, height),
      getCanvasRef: c.getCanvasRef,
      mapBounds,
      quantizedGlobalBpm,
    });
    const machine = makeTransportMachine({
      appSignals: c.appSignals,
      backend: c.backend,
      ops,
      quantizedGlobalBpm,
      panInputs: [mapBounds, c.mapPoints],
    });
    const failure = makeAudioStartFailureHandler({
      appSignals: c.appSignals,
      backend: c.backend,
      pauseTransport: machine.pauseTransport,
    });
    // Other features' `startAudio` is the machine's start request; the operation itself is the machine's.
    return { ...ops, startAudio: machine.requestStart, ...machine, ...failure };
  },
  // Recording, WAV export and postcards.
  recordingFeature,
  (c, f) => postcardsFeature(c, frame, postcardsFeatureDeps(f)),
  // Sessions and the persisted settings; zoom, window size, file drop and the keyboard.
  (c, f) => makeSessionHandlers(c, { nextFrame: frame, ...sessionFeatureDeps(f) }, sessionResetFeatureDeps(f)),
  (c, f) =>
    makeWindowHandlers(c, window, {
      claimNextSourceSlot: f.late("claimNextSourceSlot"),
      loadSelectionIntoSlot: f.late("loadSelectionIntoSlot"),
      handleContourFollowToggle: f.optional("handleContourFollowToggle"),
      runAnalysis: f.optional("runAnalysis"),
      handleMidiLearnShortcut: f.optional("handleMidiLearnShortcut"),
    }),
  // Grid layout, meta map and point editing.
  (c) => makeGridFeature(c),
  // Contour following and the waveform strip's inputs.
  (c, f) =>
    makeContourFollowHandlers(c, {
      getContourRingSnapshot: f.late("getContourRingSnapshot"),
      getContourRingVersion: f.late("getContourRingVersion"),
      random: Math.random,
      startAudio: f.late("startAudio"),
    }),
  (c) => makeWaveformProperties({ appSignals: c.appSignals, now: () => performance.now() }),
  // The onboarding tour and its follow-ups.
  (c, f) =>
    makeOnboardingTour({
      createOverlay: createDriverOverlay,
      hasElement: (selector) => document.querySelector(selector) !== null,
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => Date.now(),
      playMode: c.appSignals.transport.playMode,
      audioRunning: c.appSignals.transport.audioRunning,
      totalSegments: () =>
        c.appSignals.sources.sourceSlots().reduce((n, slot) => n + (slot?.analysis.segments.length ?? 0), 0),
      mapLayout: f.optional("gridLayoutMode"),
      onPointerDownCapture: (handler) => {
        window.addEventListener("pointerdown", handler, true);
        return () => window.removeEventListener("pointerdown", handler, true);
      },
      onRestartTourEvent: (handler) => {
        const pending = c
          .listen(BackendEvent.restartOnboardingTour, () => handler())
          .catch((error) => {
            console.error(`listen ${BackendEvent.restartOnboardingTour} failed:`, error);
            return null;
          });
        return () => void pending.then((unlisten) => unlisten?.());
      },
      webStorage: () => window.localStorage,
      settingsStore: () => c.persistence.getSettingsStore(),
      confirm: c.confirm,
    }),
  // MIDI ports, learn, events and output.
  (c, f) =>
    makeMidiFeature(c, {
      document,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(() => cb()),
      recallPostcard: f.late("recallPostcard"),
    }),
];
