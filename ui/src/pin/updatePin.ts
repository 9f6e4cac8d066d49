/*
 * The pin update every pin move goes through: levels for every segment,
 * meters and hover, then either the level stream (loop modes) or a one-shot
 * under the pin. Also the one-shot player and the level stream itself.
 */
import { createEffect, getOwner, on, onCleanup, untrack, type Accessor } from "solid-js";
import type { Backend } from "../backend/commands";
import type { Point, Segment } from "../backend/types";
import type { AppSignals } from "../state/appSignals";
import { smoothTauMs, sourceSlotCount } from "../state/constants";
import type { MapPointRef } from "../state/mapPointRefs";
import type { Runtime } from "../state/runtime";
import { isLoopActive } from "../transport/playMode";
import {
  captureRadius,
  computeAttenuatedLoopLevels,
  computePerSlotMeters,
  gainFloor,
  levelFloorForMode,
  loopLevelVector,
  perSlotMeters,
  perSlotSegmentLevels,
  sourceSlotRmsScales,
  sparsifyLevelsForLoop,
  visibleCount,
  visibleLevels,
  type Levels,
  type MapBounds,
  type SlotView,
} from "./levels";
import { createPinField } from "./pinField";
import { findClosestPoint } from "../map/geometry";
import {
  isAudibleGain,
  minOneShotLevel,
  oneShotDurationMs,
  oneShotVelocity,
  pushPhaseEvent,
  retriggerGapMs,
} from "./oneShot";

export type PinPosition = Point | { x: number; y: number };

export interface UpdatePinOptions {
  disableLoopSmoothing?: boolean;
}

export interface PinInput {
  appSignals: AppSignals;
  runtime: Runtime;
  backend: Pick<Backend, "audio">;
  allMapPointRefs: Accessor<MapPointRef[]>;
  mapPointRefs: Accessor<MapPointRef[]>;
  allMapPoints: Accessor<Point[]>;
  mapBounds: Accessor<MapBounds | null>;
  /** The map view's nearest-point search; the same search over the visible points when not given. */
  findClosestMapPoint?: (x: number, y: number, width: number, height: number, radius: number) => number | null;
  dialToRate: (dial: number) => number;
  now: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  /** MIDI output hooks: XY of every pin move, the note of a one-shot. */
  midiPinMoved?: (position: Point, width: number, height: number) => void;
  midiOneShotNote?: (slot: number, index: number, velocity: number) => void;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
export const toPoint = (p: PinPosition): Point => (Array.isArray(p) ? [p[0], p[1]] : [p.x, p.y]);
const logFailure = (command: string) => (error: unknown) => console.error(`${command} failed:`, error);

export function makePinHandlers(input: PinInput) {
  const { appSignals, runtime: rt, backend } = input;
  const { analysis, transport, map, sources } = appSignals;

  const pinField = createPinField();
  const loopActiveNow = () => isLoopActive(transport.playMode(), transport.looping());

  const slotView = (): SlotView => ({
    loaded: sources.sourceSlots().map((s) => s !== null),
    muted: sources.mutedSlots(),
    attenuations: sources.slotAttenuations(),
  });

  const oneShotGainForSlot = (slot: number): number => {
    if (sources.mutedSlots()[slot]) return 0;
    const att = sources.slotAttenuations()[slot];
    return clamp(typeof att === "number" ? att : 1, 0, 1);
  };

  const oneShotDurationMsForSlotSegment = (slot: number, segment: Segment): number => {
    const dial = sources.layerRateDials()[slot];
    const rate = typeof dial === "number" ? input.dialToRate(dial) : 1;
    return oneShotDurationMs(segment, transport.outputSampleRateHz(), rate);
  };

  const registerOneShotPhaseEvent = (slot: number, segment: Segment, index: number, gain: number): void => {
    if (!isAudibleGain(gain)) return;
    const now = input.now();
    const event = {
      slot,
      segmentIndex: index,
      startedAtMs: now,
      durationMs: oneShotDurationMsForSlotSegment(slot, segment),
      gain: clamp(gain, 0, 1),
    };
    transport.setOneShotPhaseEvents((events) => pushPhaseEvent(events, event, now));
  };

  const playOneShotSegment = (slot: number, index: number, gain: number, velocity?: number): void =>
    untrack(() => {
      const source = sources.sourceSlots()[slot];
      const segment = source?.analysis.segments[index];
      if (source && segment) {
        registerOneShotPhaseEvent(slot, segment, index, gain);
        backend.audio
          .playSegmentOnce({ slot, path: source.path, segment, gain })
          .catch(logFailure("play_segment_once"));
      }
      if (transport.playMode() === "oneShot" && input.midiOneShotNote) {
        const v = velocity ?? clamp(gain, 0, 1) * 127;
        input.midiOneShotNote(slot, index, clamp(Math.round(v), 10, 127));
      }
    });

  const cancelLoopLevels = () => {
    if (rt.raf.loopLevels) input.cancelFrame(rt.raf.loopLevels);
    rt.raf.loopLevels = 0;
    rt.loop.pendingLevels = null;
  };

  /** At most one vector per frame, the newest; dropped when the loop stopped meanwhile. */
  const scheduleLoopLevels = (levels: number[]): void => {
    rt.loop.pendingLevels = levels;
    if (rt.raf.loopLevels) return;
    rt.raf.loopLevels = input.requestFrame(() => {
      rt.raf.loopLevels = 0;
      const pending = rt.loop.pendingLevels;
      rt.loop.pendingLevels = null;
      if (!pending || !untrack(() => transport.audioRunning() && loopActiveNow())) return;
      backend.audio.setLoopLevels(pending).catch(logFailure("set_loop_levels"));
    });
  };

  const findClosest =
    input.findClosestMapPoint ??
    ((x: number, y: number, w: number, h: number, r: number) =>
      findClosestPoint(
        input.mapPointRefs().map((ref) => ref.point),
        input.mapBounds(),
        x,
        y,
        w,
        h,
        r,
      ));

  const smoothPin = (raw: Point, applies: boolean, now: number): Point => {
    const previous = rt.loop.smoothedPin;
    let pin = raw;
    if (applies && previous && rt.loop.smoothedPinTs !== 0) {
      const k = 1 - Math.exp(-Math.max(1, now - rt.loop.smoothedPinTs) / smoothTauMs);
      pin = [previous[0] + (raw[0] - previous[0]) * k, previous[1] + (raw[1] - previous[1]) * k];
    }
    rt.loop.smoothedPin = pin;
    rt.loop.smoothedPinTs = now;
    return pin;
  };

  const triggerOneShot = (hover: number | null, levels: Levels, refs: readonly MapPointRef[]) => {
    const now = input.now();
    if (hover === null || now < rt.oneShot.holdUntilTs) return;
    const gap = retriggerGapMs(transport.cloudDensity());
    if (now - rt.hover.lastPlayTs <= gap || refs.length === 0 || levels.length === 0) return;
    const target = input.mapPointRefs()[hover];
    if (!target) return;
    const k = refs.findIndex((r) => r.slot === target.slot && r.index === target.index);
    if (k < 0) return;
    const level = Math.max(0, levels[k]);
    const source = sources.sourceSlots()[target.slot];
    const slotGain = oneShotGainForSlot(target.slot);
    if (!source || slotGain <= gainFloor || level < minOneShotLevel) return;
    rt.hover.lastPlayTs = now;
    rt.oneShot.holdUntilTs = now + gap;
    sources.setActiveSourceSlot(target.slot);
    analysis.setAnalysis(source.analysis);
    analysis.setAudioPath(source.path);
    analysis.setOverview(source.overview);
    const gain = slotGain * clamp(level, 0, 1);
    playOneShotSegment(target.slot, target.index, gain, oneShotVelocity(source.analysis.rms ?? [], target.index));
  };

  const pinUpdate = (raw: Point, width: number, height: number, options: UpdatePinOptions) => {
    map.setPinPosition(raw);
    const running = transport.audioRunning();
    const mode = transport.playMode();
    const loopActive = loopActiveNow();
    const now = input.now();
    const [px, py] = smoothPin(raw, running && loopActive && !options.disableLoopSmoothing, now);
    const iris = transport.cloudIris();
    const bounds = input.mapBounds();
    const refs = input.allMapPointRefs();
    const muted = sources.mutedSlots();

    // One pass over all points; the visible list is the same levels without muted layers.
    const { levels, top, table, segmentCounts } = pinField.update(
      input.allMapPoints(),
      refs,
      sources.sourceSlots(),
      bounds,
      width,
      height,
      px,
      py,
      levelFloorForMode(mode, iris),
    );
    const visible = pinField.publishedFor(visibleCount(table, levels.length, muted));
    analysis.setLevels(visibleLevels(levels, table, muted, visible));
    const view = slotView();
    sources.setLayerMeters(perSlotMeters(levels, table, view));
    sources.setLayerSegLevels(perSlotSegmentLevels(levels, table, view, segmentCounts));
    if (refs.length === 0) return;

    const hover = findClosest(px, py, width, height, captureRadius(mode, iris));
    analysis.setHoverIdx(hover);
    if (!running) return;
    if (loopActive) {
      const options = {
        mode,
        loopOverlap: transport.loopOverlap(),
        iris,
        density: transport.cloudDensity(),
        maxSimultaneousGrains: analysis.params().max_simultaneous_grains,
      };
      const vector = pinField.loopVectorFor(table.n);
      scheduleLoopLevels(loopLevelVector(levels, top, table, options, muted, sources.slotAttenuations(), vector));
      return;
    }
    triggerOneShot(hover, levels, refs);
  };

  const updatePin = (position: PinPosition, width: number, height: number, options: UpdatePinOptions = {}): void =>
    untrack(() => {
      const raw = toPoint(position);
      pinUpdate(raw, width, height, options);
      input.midiPinMoved?.(raw, width, height);
    });

  // Resets on stop and on mode changes; lastPlayTs is kept so the gap spans mode changes.
  if (getOwner()) {
    createEffect(
      on([transport.audioRunning, transport.playMode, transport.looping], ([running, mode, looping]) => {
        if (!running) {
          transport.setCloudStats(null);
          sources.setLayerMeters(new Array<number>(sourceSlotCount).fill(0));
          rt.loop.smoothedPin = null;
          rt.loop.smoothedPinTs = 0;
          cancelLoopLevels();
          rt.oneShot.holdUntilTs = 0;
        }
        if (mode !== "oneShot") rt.oneShot.holdUntilTs = 0;
        if (!isLoopActive(mode, looping)) {
          rt.loop.smoothedPin = null;
          rt.loop.smoothedPinTs = 0;
        }
      }),
    );
    onCleanup(cancelLoopLevels);
  }

  return {
    updatePin,
    oneShotGainForSlot,
    oneShotDurationMsForSlotSegment,
    registerOneShotPhaseEvent,
    playOneShotSegment,
    scheduleLoopLevels,
    cancelLoopLevels,
    sparsifyLevelsForLoop: (levels: number[], iris: number, density: number) =>
      sparsifyLevelsForLoop(levels, iris, density, analysis.params().max_simultaneous_grains),
    computeAttenuatedLoopLevels: (levels: number[], refs: MapPointRef[]) =>
      computeAttenuatedLoopLevels(levels, refs, sources.mutedSlots(), sources.slotAttenuations()),
    computePerSlotMeters: (levels: number[], refs: MapPointRef[]) =>
      computePerSlotMeters(
        levels,
        refs,
        slotView(),
        sourceSlotRmsScales(sources.sourceSlots().map((s) => s?.analysis.rms)),
      ),
  };
}

export type PinHandlers = ReturnType<typeof makePinHandlers>;
