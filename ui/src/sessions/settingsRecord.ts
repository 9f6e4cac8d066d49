/*
 * The settings record of a session: written from the store in key order,
 * and read back into typed values with the fallbacks of a loaded record.
 */
import type { SessionSettings, SessionViewport } from "../backend/sessionTypes";
import type { AnalysisParams, LoopMode, Point, SpatialisationMode } from "../backend/types";
import type { ViewportState } from "../map/viewport";
import { sanitizeAnalysisParams } from "../sources/params";
import {
  fitSlots,
  initialMapFields,
  initialSourcesFields,
  initialTransportFields,
  initialWindowFields,
  type AppSignals,
} from "../state/appSignals";
import { dialToRate, rateToDial } from "../state/helpers";
import type { AppliedOversamplingMode, PlayMode } from "../state/types";

const round6 = (x: number) => Math.round(x * 1e6) / 1e6;

export const toSessionViewport = (v: ViewportState): SessionViewport => ({
  offset_x: v.offsetX,
  offset_y: v.offsetY,
  zoom: v.zoom,
  min_zoom: v.minZoom,
  max_zoom: v.maxZoom,
});

export function buildSessionSettings(s: AppSignals, viewport: ViewportState): SessionSettings {
  const { analysis, transport, window: win, map, sources } = s;
  return {
    analysis_params: analysis.params(),
    pre_normalize: transport.preNormalize(),
    play_mode: transport.playMode(),
    looping: transport.looping(),
    loop_mode: transport.loopMode(),
    loop_overlap: transport.loopOverlap(),
    cloud_density: transport.cloudDensity(),
    cloud_cost: transport.cloudCost(),
    cloud_iris: transport.cloudIris(),
    output_atten_db: transport.outputAttenDb(),
    limiter_enabled: transport.limiterEnabled(),
    stereo_width: transport.stereoWidth(),
    delay_div: transport.delayDiv(),
    delay_tone: transport.delayTone(),
    delay_feedback: transport.delayFeedback(),
    delay_mix: transport.delayMix(),
    reverb_send: transport.reverbSend(),
    reverb_mix: transport.reverbMix(),
    spatialisation: transport.spatialisation(),
    random_pans: transport.randomPans(),
    snap_to_grid: map.snapToGrid(),
    grid_bpm: map.gridBpm(),
    contour_follow: map.contourFollow(),
    contour_follow_bpm: map.contourFollowBpm(),
    contour_follow_rate_mode: map.contourFollowRateMode(),
    plasma_seed: map.plasmaSeed(),
    contour_regeneration_nonce: map.contourRegenerationNonce(),
    oversampling_mode: transport.oversamplingMode(),
    contour_follow_bounds_mode: map.contourFollowBoundsMode(),
    window_morph: win.windowMorph(),
    window_duration: win.windowDuration(),
    window_duration_deviation: win.windowDurationDeviation(),
    use_segment_duration: win.useSegmentDuration(),
    segment_burn_fades: win.segmentBurnFades(),
    waveform_auto_select: sources.waveformAutoSelect(),
    window_preset_active_id: win.windowPresetActiveId(),
    window_table_is_morphable: win.windowTableIsMorphable(),
    pin_position: map.pinPosition(),
    viewport: toSessionViewport(viewport),
    selected_idx: analysis.selectedIdx(),
    active_source_slot: sources.activeSourceSlot(),
    selected_layer_slot: sources.selectedLayerSlot(),
    analysis_target_slot: sources.analysisTargetSlot(),
    muted_slots: sources.mutedSlots(),
    slot_attenuations: sources.slotAttenuations(),
    layer_rates: sources.layerRateDials().map((d) => round6(dialToRate(d))),
    map_anchor_slot: map.mapAnchorSlot(),
    map_anchor_snapshot: map.mapAnchorSnapshot(),
  };
}

// ------------------------------------------------------------------ reading

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isStr = (v: unknown): v is string => typeof v === "string";
const isPoint = (v: unknown): v is Point => Array.isArray(v) && v.length >= 2 && isNum(v[0]) && isNum(v[1]);

/** Taken back as it is; a value of the wrong type leaves the field alone (undefined). */
const asIs = <T>(v: unknown, guard: (x: unknown) => x is T): T | undefined => (guard(v) ? v : undefined);
/** The fallback applies when the key is absent or null (or of the wrong type). */
const orElse = <T>(v: unknown, guard: (x: unknown) => x is T, fallback: T): T => (guard(v) ? v : fallback);
const numOrNull = (v: unknown): number | null => (isNum(v) ? v : null);

/** Exactly four entries, each of the right type or the fill value. */
export function fourOf<T>(v: unknown, guard: (x: unknown) => x is T, fill: T): T[] {
  const list: unknown[] = Array.isArray(v) ? v : [];
  return fitSlots(() => fill)(list.map((x) => (guard(x) ? x : fill)));
}

const clampRate = (r: number) => Math.min(4, Math.max(0.125, r));

/** The four stored rates (1 when missing), clamped to the dial range. */
export const loadedLayerRates = (v: unknown): number[] => fourOf(v, isNum, 1).map(clampRate);

export function loadedOversamplingMode(mode: unknown, legacy2x: unknown): AppliedOversamplingMode {
  if (mode === "1x") return "1x";
  if (mode === "auto" || mode === "2x") return "auto";
  return legacy2x === false ? "1x" : "auto";
}

const oneOf =
  <T extends string>(...values: T[]) =>
  (v: unknown): v is T =>
    values.includes(v as T);

export interface LoadedSettings {
  analysisParams: AnalysisParams;
  preNormalize?: boolean;
  playMode?: PlayMode;
  looping?: boolean;
  loopMode?: LoopMode;
  loopOverlap: boolean;
  cloudDensity?: number;
  cloudCost?: number;
  cloudIris?: number;
  outputAttenDb?: number;
  limiterEnabled: boolean;
  stereoWidth: number;
  delayDiv: number;
  delayTone: number;
  delayFeedback: number;
  delayMix: number;
  reverbSend: number;
  reverbMix: number;
  spatialisation?: SpatialisationMode;
  randomPans?: number[];
  snapToGrid?: boolean;
  gridBpm?: number;
  contourFollow?: boolean;
  contourFollowBpm?: number;
  contourFollowRateMode: "constant" | "adapt";
  plasmaSeed: number;
  contourRegenerationNonce: number;
  oversamplingMode: AppliedOversamplingMode;
  contourFollowBoundsMode?: string;
  windowMorph: number;
  windowDuration: number;
  windowDurationDeviation: number;
  useSegmentDuration: boolean;
  segmentBurnFades: boolean;
  waveformAutoSelect: boolean;
  windowPresetActiveId: string;
  windowTableIsMorphable?: boolean;
  pinPosition: Point | null;
  viewport: SessionViewport | null;
  selectedIdx: number | null;
  activeSourceSlot: number | null;
  selectedLayerSlot: number | null;
  analysisTargetSlot: number | null;
  mutedSlots: boolean[];
  slotAttenuations: number[];
  /** The stored rates, clamped; the engine gets these. */
  layerRates: number[];
  layerRateDials: number[];
  mapAnchorSlot: number | null;
  mapAnchorSnapshot: Point[] | null;
}

const viewportKeys = ["offset_x", "offset_y", "zoom", "min_zoom", "max_zoom"] as const;

const isViewport = (v: object): v is SessionViewport => {
  const r = v as Record<string, unknown>;
  return viewportKeys.every((k) => isNum(r[k]));
};

function readViewport(v: unknown): SessionViewport | null {
  return v !== null && typeof v === "object" && isViewport(v) ? v : null;
}

export function readLoadedSettings(raw: unknown): LoadedSettings {
  const s = (raw !== null && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const params = s.analysis_params !== null && typeof s.analysis_params === "object" ? s.analysis_params : {};
  const layerRates = loadedLayerRates(s.layer_rates);
  // The fallbacks of a loaded record are the store's initial values.
  const [t, w, m] = [initialTransportFields(), initialWindowFields(), initialMapFields()];
  const snapshot = Array.isArray(s.map_anchor_snapshot) ? s.map_anchor_snapshot.filter(isPoint) : null;
  return {
    analysisParams: sanitizeAnalysisParams(params as Record<string, unknown>),
    preNormalize: asIs(s.pre_normalize, isBool),
    playMode: asIs(s.play_mode, oneOf<PlayMode>("oneShot", "oneLoop", "cloud")),
    looping: asIs(s.looping, isBool),
    loopMode: asIs(s.loop_mode, oneOf<LoopMode>("forward", "pingpong")),
    loopOverlap: orElse(s.loop_overlap, isBool, t.loopOverlap),
    cloudDensity: asIs(s.cloud_density, isNum),
    cloudCost: asIs(s.cloud_cost, isNum),
    cloudIris: asIs(s.cloud_iris, isNum),
    outputAttenDb: asIs(s.output_atten_db, isNum),
    limiterEnabled: orElse(s.limiter_enabled, isBool, t.limiterEnabled),
    stereoWidth: orElse(s.stereo_width, isNum, t.stereoWidth),
    delayDiv: orElse(s.delay_div, isNum, t.delayDiv),
    delayTone: orElse(s.delay_tone, isNum, t.delayTone),
    delayFeedback: orElse(s.delay_feedback, isNum, t.delayFeedback),
    delayMix: orElse(s.delay_mix, isNum, t.delayMix),
    reverbSend: orElse(s.reverb_send, isNum, t.reverbSend),
    reverbMix: orElse(s.reverb_mix, isNum, t.reverbMix),
    spatialisation: asIs(s.spatialisation, oneOf<SpatialisationMode>("asFile", "xPos", "yPos", "randomPan")),
    randomPans: Array.isArray(s.random_pans) ? s.random_pans.filter(isNum) : undefined,
    snapToGrid: asIs(s.snap_to_grid, isBool),
    gridBpm: asIs(s.grid_bpm, isNum),
    contourFollow: asIs(s.contour_follow, isBool),
    contourFollowBpm: asIs(s.contour_follow_bpm, isNum),
    contourFollowRateMode: s.contour_follow_rate_mode === "constant" ? "constant" : "adapt",
    plasmaSeed: orElse(s.plasma_seed, isNum, m.plasmaSeed),
    contourRegenerationNonce: orElse(s.contour_regeneration_nonce, isNum, m.contourRegenerationNonce),
    oversamplingMode: loadedOversamplingMode(s.oversampling_mode, s.oversampling_2x),
    contourFollowBoundsMode: asIs(s.contour_follow_bounds_mode, isStr),
    windowMorph: orElse(s.window_morph, isNum, w.windowMorph),
    windowDuration: orElse(s.window_duration, isNum, w.windowDuration),
    windowDurationDeviation: orElse(s.window_duration_deviation, isNum, w.windowDurationDeviation),
    useSegmentDuration: orElse(s.use_segment_duration, isBool, w.useSegmentDuration),
    segmentBurnFades: orElse(s.segment_burn_fades, isBool, w.segmentBurnFades),
    waveformAutoSelect: orElse(s.waveform_auto_select, isBool, initialSourcesFields().waveformAutoSelect),
    windowPresetActiveId: orElse(s.window_preset_active_id, isStr, "flat"),
    windowTableIsMorphable: asIs(s.window_table_is_morphable, isBool),
    pinPosition: isPoint(s.pin_position) ? [s.pin_position[0], s.pin_position[1]] : null,
    viewport: readViewport(s.viewport),
    selectedIdx: numOrNull(s.selected_idx),
    activeSourceSlot: numOrNull(s.active_source_slot),
    selectedLayerSlot: numOrNull(s.selected_layer_slot),
    analysisTargetSlot: numOrNull(s.analysis_target_slot),
    mutedSlots: fourOf(s.muted_slots, isBool, false),
    slotAttenuations: fourOf(s.slot_attenuations, isNum, 1),
    layerRates,
    layerRateDials: layerRates.map(rateToDial),
    mapAnchorSlot: numOrNull(s.map_anchor_slot),
    mapAnchorSnapshot: snapshot,
  };
}
