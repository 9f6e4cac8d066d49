/*
 * The interface's one reactive store: seven groups of fields, each field a
 * getter named after it and a setter "set" + Field.
 */
import { createRoot } from "solid-js";
import { parameters } from "../backend/params";
import { defaultAnalysisParams, defaultRecordingMaxBytes, sourceSlotCount } from "./constants";
import { createSignalGroup } from "./signalGroup";
import type {
  AnalysisParams,
  AnalysisPreset,
  AnalysisResult,
  AppliedOversamplingMode,
  AppWindow,
  CloudStatsSnapshot,
  MarqueeRect,
  OneShotPhaseEvent,
  PlayMode,
  Point,
  Postcard,
  SourceSlot,
  WindowTableInfo,
} from "./types";
import type { LoopMode, SpatialisationMode } from "../backend/types";

const perSlot = <T>(value: T): T[] => Array.from({ length: sourceSlotCount }, () => value);

/**
 * Keeps a per-slot array at exactly four elements: missing places take the
 * fill value, extra ones are dropped, a value that is not an array becomes
 * four fills. A correct array passes through as the same object.
 */
export function fitSlots<T>(fill: () => T) {
  return (value: T[]): T[] => {
    if (!Array.isArray(value)) return Array.from({ length: sourceSlotCount }, fill);
    if (value.length === sourceSlotCount) return value;
    return Array.from({ length: sourceSlotCount }, (_, i) => (i < value.length ? value[i] : fill()));
  };
}

export function initialAppFields() {
  return {
    appWindow: null as AppWindow | null,
    osPlatform: null as string | null,
    appVersion: "",
    settingsDirty: false,
  };
}

export function initialAnalysisFields() {
  return {
    audioPath: null as string | null,
    pendingAnalysisPath: null as string | null,
    params: { ...defaultAnalysisParams } as AnalysisParams,
    preAnalysisParams: null as AnalysisParams | null,
    activeAnalysisPreset: null as AnalysisPreset | null,
    analysis: null as AnalysisResult | null,
    overview: [] as number[],
    analysisKey: 0,
    levels: [] as number[],
    selectedIdx: null as number | null,
    hoverIdx: null as number | null,
    analysisEstimateSec: null as number | null,
    analysisEtaSec: null as number | null,
    analysisStartedAtMs: null as number | null,
    estimateToken: 0,
    status: "",
    progress: 0,
    busy: false,
    /** A session archive is being loaded: the header shows it busy. */
    sessionLoading: false,
  };
}

export function initialTransportFields() {
  return {
    audioRunning: false,
    looping: false,
    playMode: "oneShot" as PlayMode,
    loopMode: "forward" as LoopMode,
    loopOverlap: true,
    recording: false,
    pendingLoopingUpdate: false,
    recordingBytes: 0,
    recordingMaxBytes: defaultRecordingMaxBytes,
    cloudStats: null as CloudStatsSnapshot | null,
    oneShotPhaseEvents: [] as OneShotPhaseEvent[],
    transportTransitioning: false,
    /** The last engine start's failure, until the next start; Record refuses with it. */
    audioStartError: null as string | null,
    preNormalize: true,
    cloudDensity: 0.33,
    cloudCost: 3,
    cloudIris: 0.03,
    outputAttenDb: parameters.outputAttenuationDb.default,
    stereoWidth: parameters.stereoWidth.default,
    reverbSend: parameters.reverbSend.default,
    reverbMix: parameters.reverbMix.default,
    delayDiv: parameters.delayDiv.default,
    delayTone: parameters.delayTone.default,
    delayFeedback: parameters.delayFeedback.default,
    delayMix: parameters.delayMix.default,
    spatialisation: "asFile" as SpatialisationMode,
    randomPans: [] as number[],
    oversamplingMode: "1x" as AppliedOversamplingMode,
    limiterEnabled: true,
    outputSampleRateHz: null as number | null,
  };
}

export function initialWindowFields() {
  return {
    windowTablePath: null as string | null,
    windowTableFilePath: null as string | null,
    _windowTableInfo: null as WindowTableInfo | null,
    windowMorph: parameters.windowMorph.default,
    windowDuration: parameters.windowDuration.default,
    windowDurationDeviation: parameters.windowDeviation.default,
    useSegmentDuration: false,
    segmentBurnFades: true,
    windowPresetActiveId: "flat" as string | null,
    windowPresetPaths: {} as Record<string, string>,
    windowPresetIcons: null as Record<string, string[]> | null,
    windowTableIsMorphable: false,
    windowThumbnailUrl: null as string | null,
    windowPlotFrames: [] as string[],
    windowRejectMessage: null as string | null,
  };
}

export function initialMapFields() {
  return {
    pinPosition: null as Point | null,
    contourFollow: false,
    contourFollowBoundsMode: "viewport" as string,
    contourFollowRateMode: "adapt" as "constant" | "adapt",
    contourFollowBpm: 60,
    plasmaSeed: 0.6,
    contourRegenerationNonce: 0,
    snapToGrid: false,
    bpmQuantizeFactor: 1,
    gridBpm: 140,
    pinDragging: false,
    pointDragging: false,
    editPointsMode: false,
    _mapEditDebug: "",
    marqueeRect: null as MarqueeRect | null,
    selectedPointKeys: [] as string[],
    canvasHint: null as string | null,
    dropTargetActive: false,
    mapAnchorSlot: null as number | null,
    mapAnchorKey: 0,
    mapAnchorSnapshot: null as Point[] | null,
    metaMapToken: 0,
  };
}

export function initialSourcesFields() {
  return {
    sourceSlots: perSlot<SourceSlot | null>(null),
    mutedSlots: perSlot(false),
    slotAttenuations: perSlot(1),
    layerRateDials: perSlot(0.5),
    layerMeters: perSlot(0),
    layerSegLevels: Array.from({ length: sourceSlotCount }, () => [] as number[]),
    nextSourceSlot: 0,
    activeSourceSlot: null as number | null,
    selectedLayerSlot: null as number | null,
    waveformAutoSelect: false,
    analysisTargetSlot: null as number | null,
    _multiSourceDebug: null as unknown,
  };
}

export function initialPostcardsFields() {
  return {
    postcards: [] as Postcard[],
    activePostcardId: null as string | null,
    postcardMenu: null as unknown,
  };
}

export function createAppSignals() {
  return {
    app: createSignalGroup(initialAppFields()),
    analysis: createSignalGroup(initialAnalysisFields()),
    transport: createSignalGroup(initialTransportFields()),
    window: createSignalGroup(initialWindowFields()),
    map: createSignalGroup(initialMapFields()),
    sources: createSignalGroup(initialSourcesFields(), {
      sourceSlots: fitSlots<SourceSlot | null>(() => null),
      mutedSlots: fitSlots(() => false),
      slotAttenuations: fitSlots(() => 1),
      layerRateDials: fitSlots(() => 0.5),
      layerMeters: fitSlots(() => 0),
      layerSegLevels: fitSlots(() => [] as number[]),
    }),
    postcards: createSignalGroup(initialPostcardsFields()),
  };
}

export type AppSignals = ReturnType<typeof createAppSignals>;

/** Built once when the script loads, inside a root that lives as long as the page. */
export const appSignals: AppSignals = createRoot(() => createAppSignals());
