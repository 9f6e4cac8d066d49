/*
 * The handlers one feature calls on another, typed by name, and the table the
 * root fills as it builds each factory. A factory receives the handlers it
 * needs as a typed record; one built later is reached through a closure of
 * this table (`late`, `optional`), bound when the factory that provides it
 * is built.
 */
import type { OversamplingHandlers } from "./oversampling";
import type { makeCanvasRenderer } from "../map/renderer";
import type { makeMapPointerHandlers } from "../map/pointer";
import type { makeContourSeedHandlers } from "../contour/seed";
import type { makeContourFollowHandlers } from "../contour/follow";
import type { makeAnalysisParamHandlers } from "../sources/analysisParams";
import type { makeSourceSlotHandlers } from "../sources/slots";
import type { makeAnalysisRunHandlers } from "../sources/analysisRun";
import type { makeRealtimeFeature } from "../realtime/feature";
import type { PinHandlers } from "../pin/updatePin";
import type { TransportHandlers } from "../transport/operations";
import type { TransportMachine } from "../transport/machine";
import type { makeAudioStartFailureHandler } from "../transport/startFailure";
import type { recordingFeature } from "../recording/feature";
import type { PostcardHandlers } from "../postcards/handlers";
import type { makeSessionHandlers } from "../sessions/handlers";
import type { makeWindowHandlers } from "../settings/feature";
import type { makeGridFeature } from "../grid/feature";
import type { WaveformProperties } from "../waveform/properties";
import type { makeOnboardingTour } from "../tour/onboarding";
import type { MidiFeature } from "../midi/feature";

type Renderer = ReturnType<typeof makeCanvasRenderer>;
type Pointer = ReturnType<typeof makeMapPointerHandlers>;
type ContourSeed = ReturnType<typeof makeContourSeedHandlers>;
type ContourFollow = ReturnType<typeof makeContourFollowHandlers>;
type AnalysisParams = ReturnType<typeof makeAnalysisParamHandlers>;
type SourceSlots = ReturnType<typeof makeSourceSlotHandlers>;
type AnalysisRun = ReturnType<typeof makeAnalysisRunHandlers>;
type Realtime = ReturnType<typeof makeRealtimeFeature>;
type StartFailure = ReturnType<typeof makeAudioStartFailureHandler>;
type Recording = ReturnType<typeof recordingFeature>;
type Sessions = ReturnType<typeof makeSessionHandlers>;
type WindowLevel = ReturnType<typeof makeWindowHandlers>;
type Grid = ReturnType<typeof makeGridFeature>;
type Tour = ReturnType<typeof makeOnboardingTour>;

/** Every handler that is called from outside the feature that provides it. */
export interface Features {
  applyAnalysisPreset: AnalysisParams["applyAnalysisPreset"];
  applyCloudDensity: Realtime["applyCloudDensity"];
  applyCloudIris: Realtime["applyCloudIris"];
  applyOutputAttenDb: Realtime["applyOutputAttenDb"];
  applyOversamplingMode: OversamplingHandlers["applyOversamplingMode"];
  applyStereoWidth: Realtime["applyStereoWidth"];
  applyWindowDuration: Realtime["applyWindowDuration"];
  applyWindowDurationDeviation: Realtime["applyWindowDurationDeviation"];
  applyWindowMorph: Realtime["applyWindowMorph"];
  applyWindowPreset: Realtime["applyWindowPreset"];
  beginMidiLearnXyX: MidiFeature["beginMidiLearnXyX"];
  beginMidiLearnXyY: MidiFeature["beginMidiLearnXyY"];
  choosePlayMode: TransportHandlers["choosePlayMode"];
  claimNextSourceSlot: SourceSlots["claimNextSourceSlot"];
  clickGridButton: Grid["clickGridButton"];
  closePostcardMenu: PostcardHandlers["closePostcardMenu"];
  closePostcardsDrawer: PostcardHandlers["closePostcardsDrawer"];
  deletePostcard: PostcardHandlers["deletePostcard"];
  dismissWindowReject: Realtime["dismissWindowReject"];
  exportWav: Recording["exportWav"];
  findClosestMapPoint: Pointer["findClosestMapPoint"];
  findSourceSlotByPath: SourceSlots["findSourceSlotByPath"];
  finishPointDrag: Grid["finishPointDrag"];
  followRingAtClick: ContourFollow["followRingAtClick"];
  formatPostcardTimestamp: PostcardHandlers["formatPostcardTimestamp"];
  getContourRingSnapshot: Renderer["getContourRingSnapshot"];
  getContourRingVersion: Renderer["getContourRingVersion"];
  gridAxis: Grid["gridAxis"];
  gridBlend: Grid["gridBlend"];
  gridButtons: Grid["gridButtons"];
  gridCacheSignature: Grid["gridCacheSignature"];
  gridCacheSnapshot: Grid["gridCacheSnapshot"];
  gridExtent: Grid["gridExtent"];
  gridLayoutMode: Grid["gridLayoutMode"];
  gridMotionMode: Grid["gridMotionMode"];
  gridOversample: Grid["gridOversample"];
  gridTotalSegments: Grid["gridTotalSegments"];
  handleAudioStartFailed: StartFailure["handleAudioStartFailed"];
  handleCanvasClick: Pointer["handleCanvasClick"];
  handleCanvasPointerCancel: Pointer["handleCanvasPointerCancel"];
  handleCanvasPointerDown: Pointer["handleCanvasPointerDown"];
  handleContourFollowToggle: ContourFollow["handleContourFollowToggle"];
  handleGridSlotResult: Grid["handleGridSlotResult"];
  handleMidiLearnShortcut: MidiFeature["handleMidiLearnShortcut"];
  handleNewSessionRequest: Sessions["handleNewSessionRequest"];
  handlePointEditPointerDown: Grid["handlePointEditPointerDown"];
  handlePointEditPointerUp: Grid["handlePointEditPointerUp"];
  handlePointerLeave: Pointer["handlePointerLeave"];
  handlePointerMove: Pointer["handlePointerMove"];
  handlePointerUpEvent: Pointer["handlePointerUpEvent"];
  handleRecordingEvent: Recording["handleRecordingEvent"];
  handleShiftKey: Grid["handleShiftKey"];
  handleWaveformSelect: Pointer["handleWaveformSelect"];
  handleWindowBlur: Grid["handleWindowBlur"];
  holdContourFollowForFrame: ContourFollow["holdContourFollowForFrame"];
  installFileDrop: WindowLevel["installFileDrop"];
  installMidiLearn: MidiFeature["installMidiLearn"];
  installTourTriggers: Tour["installTourTriggers"];
  loadSelectionIntoSlot: SourceSlots["loadSelectionIntoSlot"];
  loadSessionFromMenu: Sessions["loadSessionFromMenu"];
  loadWindowTableFromPath: Realtime["loadWindowTableFromPath"];
  logMapEdit: Grid["logMapEdit"];
  midiState: MidiFeature["midiState"];
  offerOnboardingTour: Tour["offerOnboardingTour"];
  openPostcardMenu: PostcardHandlers["openPostcardMenu"];
  paramText: AnalysisParams["paramText"];
  pauseTransport: TransportMachine["pauseTransport"];
  pickFile: SourceSlots["pickFile"];
  pickFileForSlot: SourceSlots["pickFileForSlot"];
  pickWindowTable: Realtime["pickWindowTable"];
  postcardSlots: PostcardHandlers["postcardSlots"];
  postcardsDrawerOpen: PostcardHandlers["postcardsDrawerOpen"];
  rawPointsKey: Grid["rawPointsKey"];
  recallPostcard: PostcardHandlers["recallPostcard"];
  recomputeMetaMap: Grid["recomputeMetaMap"];
  refreshMidiAndRestore: MidiFeature["refreshMidiAndRestore"];
  refreshMidiInputs: MidiFeature["refreshMidiInputs"];
  regenerateContours: ContourSeed["regenerateContours"];
  renamePostcard: PostcardHandlers["renamePostcard"];
  renderStatic: Renderer["renderStatic"];
  replacePostcard: PostcardHandlers["replacePostcard"];
  resetContourFollowPaths: ContourFollow["resetContourFollowPaths"];
  resetContourFollowTrack: ContourFollow["resetContourFollowTrack"];
  resetLayerRateDial: Realtime["resetLayerRateDial"];
  resetWebviewZoom: WindowLevel["resetWebviewZoom"];
  resizeCanvas: Renderer["resizeCanvas"];
  resizeWindow: WindowLevel["resizeWindow"];
  restoreGridCacheSnapshot: Grid["restoreGridCacheSnapshot"];
  restorePersistedSettings: Sessions["restorePersistedSettings"];
  runAnalysis: AnalysisRun["runAnalysis"];
  savePostcardSnapshot: PostcardHandlers["savePostcardSnapshot"];
  saveSessionFromMenu: Sessions["saveSessionFromMenu"];
  selectContourSeed: ContourSeed["selectContourSeed"];
  selectMidiInput: MidiFeature["selectMidiInput"];
  selectMidiInputChannel: MidiFeature["selectMidiInputChannel"];
  selectMidiOutput: MidiFeature["selectMidiOutput"];
  selectMidiOutputChannel: MidiFeature["selectMidiOutputChannel"];
  selectedMapPointIndexSet: Grid["selectedMapPointIndexSet"];
  sendMidiXyForPin: MidiFeature["sendMidiXyForPin"];
  sendOneShotMidiNote: MidiFeature["sendOneShotMidiNote"];
  setGridAxis: Grid["setGridAxis"];
  setGridBlend: Grid["setGridBlend"];
  setGridExtent: Grid["setGridExtent"];
  setGridExtentUi: Grid["setGridExtentUi"];
  setGridLayoutMode: Grid["setGridLayoutMode"];
  setGridMotionMode: Grid["setGridMotionMode"];
  setGridOversample: Grid["setGridOversample"];
  setGridOversampleUi: Grid["setGridOversampleUi"];
  setLayerAttenuation: SourceSlots["setLayerAttenuation"];
  setLayerRateDial: Realtime["setLayerRateDial"];
  setLimiterEnabledAndApply: Realtime["setLimiterEnabledAndApply"];
  setParamText: AnalysisParams["setParamText"];
  setPreNormalizeAndDirty: Realtime["setPreNormalizeAndDirty"];
  setSegmentBurnFadesAndApply: Realtime["setSegmentBurnFadesAndApply"];
  setSpatialisation: TransportHandlers["setSpatialisation"];
  startRenderLoop: Renderer["startRenderLoop"];
  stepContourFollow: ContourFollow["stepContourFollow"];
  stopAnalysis: AnalysisRun["stopAnalysis"];
  stopAudio: TransportHandlers["stopAudio"];
  syncContourFollowNow: ContourFollow["syncContourFollowNow"];
  toggleLoopMode: TransportHandlers["toggleLoopMode"];
  toggleLoopOverlap: TransportHandlers["toggleLoopOverlap"];
  togglePostcardsDrawer: PostcardHandlers["togglePostcardsDrawer"];
  toggleRecording: Recording["toggleRecording"];
  toggleSlotMuted: SourceSlots["toggleSlotMuted"];
  toggleTransportMachine: TransportMachine["toggleTransportMachine"];
  toggleUseSegmentDuration: Realtime["toggleUseSegmentDuration"];
  transportState: TransportMachine["transportState"];
  unloadSourceSlot: SourceSlots["unloadSourceSlot"];
  updateLoopingState: TransportHandlers["updateLoopingState"];
  updateParam: AnalysisParams["updateParam"];
  updatePin: PinHandlers["updatePin"];
  updatePinFromEvent: Pointer["updatePinFromEvent"];
  updatePointFromEvent: Grid["updatePointFromEvent"];
  waveformActivePlayhead: WaveformProperties["waveformActivePlayhead"];
  waveformCloudSlotActive: WaveformProperties["waveformCloudSlotActive"];
  waveformOneShotPhaseEvents: WaveformProperties["waveformOneShotPhaseEvents"];
  waveformOverview: WaveformProperties["waveformOverview"];
  waveformPositions: WaveformProperties["waveformPositions"];
  waveformSegPhaseLayers: WaveformProperties["waveformSegPhaseLayers"];
  waveformSlotBadges: WaveformProperties["waveformSlotBadges"];
  waveformSlotIndex: WaveformProperties["waveformSlotIndex"];
  waveformSlotLabel: WaveformProperties["waveformSlotLabel"];
  zoomWebviewIn: WindowLevel["zoomWebviewIn"];
  zoomWebviewOut: WindowLevel["zoomWebviewOut"];
  /** The transport machine's start request, which other features call to start playback. */
  startAudio: TransportMachine["requestStart"];
}

export type FeatureName = keyof Features;
export type FeatureArgs<K extends FeatureName> = Parameters<Features[K]>;
export type FeatureResult<K extends FeatureName> = ReturnType<Features[K]>;

/** A handler of a feature that may not be built: it answers undefined then. */
export type Optional<K extends FeatureName> = (...args: FeatureArgs<K>) => FeatureResult<K> | undefined;

/** What a factory returns: named handlers, typed where other features call them. */
export type FeatureRecord = Partial<Features> & Record<string, unknown>;

type Bound<K extends FeatureName> = (...args: FeatureArgs<K>) => FeatureResult<K>;

export class FeatureRegistry {
  private readonly handlers = new Map<string, unknown>();

  /** Registers the record's functions; a later record replaces a handler of the same name. */
  provide(record: FeatureRecord): void {
    for (const [name, handler] of Object.entries(record)) {
      if (typeof handler === "function") this.handlers.set(name, handler);
    }
  }

  has(name: FeatureName): boolean {
    return this.handlers.has(name);
  }

  private find<K extends FeatureName>(name: K): Bound<K> | undefined {
    return this.handlers.get(name) as Bound<K> | undefined;
  }

  /** Calls a handler; a missing one throws, which start-up steps catch and log. */
  call<K extends FeatureName>(name: K, ...args: FeatureArgs<K>): FeatureResult<K> {
    const handler = this.find(name);
    if (!handler) throw new Error(`${name} is not available`);
    return handler(...args);
  }

  /** A closure that calls the handler when present and answers undefined otherwise. */
  optional<K extends FeatureName>(name: K): Optional<K> {
    return (...args) => this.find(name)?.(...args);
  }

  /** A closure that looks the handler up when called and throws while it is missing. */
  late<K extends FeatureName>(name: K): Bound<K> {
    return (...args) => this.call(name, ...args);
  }
}
