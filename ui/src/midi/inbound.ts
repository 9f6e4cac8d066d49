/*
 * What the back end's MIDI worker reports: controller values (applied once
 * per frame, newest per target), pin moves, note-triggered segments, postcard
 * recall, clock tempo and activity.
 */
import { clampParam, lastSlot } from "../backend/params";
import { batch } from "solid-js";
import type { Backend } from "../backend/commands";
import type { MidiTarget } from "../backend/midiTypes";
import type { Point } from "../backend/types";
import type { MapBounds } from "../map/geometry";
import { mapScreenPoint } from "../map/geometry";
import type { AppSignals } from "../state/appSignals";
import type { MapPointRef } from "../state/mapPointRefs";
import type { Runtime } from "../state/runtime";
import type { MidiState } from "./state";
import { hasXyBinding, midiTargetKey } from "./targets";

export const clockActiveMs = 350;
export const clockRepeatMs = 120;
export const clockMinStep = 0.2;
export const xyActivityWindowMs = 120;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object";
const isIntIn = (v: unknown, lo: number, hi: number): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi;

export interface InboundDeps {
  appSignals: AppSignals;
  runtime: Pick<Runtime, "midiOut">;
  backend: Pick<Backend, "audio">;
  state: MidiState;
  rateToDial(rate: number): number;
  updatePin(position: Point, width: number, height: number, options: { disableLoopSmoothing: boolean }): void;
  /** The map view's size, or null when there is no view. */
  viewSize(): { width: number; height: number } | null;
  mapBounds(): MapBounds | null;
  allMapPointRefs(): readonly MapPointRef[];
  recallPostcard(id: string): unknown;
  now(): number;
  requestFrame(callback: () => void): number;
}

export function makeMidiInbound(deps: InboundDeps) {
  const { appSignals, state } = deps;
  const { transport, sources, map, postcards } = appSignals;
  const pending = new Map<string, { target: MidiTarget; value: number }>();
  let frame = 0;
  let lastClockMs = 0;
  let lastClockBpm = 0;
  let clockTimer: ReturnType<typeof setTimeout> | null = null;

  const applyParam = (target: MidiTarget, v: number) => {
    switch (target.kind) {
      case "cloud_density":
        return transport.setCloudDensity(clampParam("cloudDensity", v));
      case "cloud_iris":
        return transport.setCloudIris(clampParam("cloudIris", v));
      case "output_attenuation_db":
        return transport.setOutputAttenDb(clampParam("outputAttenuationDb", v));
      case "stereo_width":
        return transport.setStereoWidth(clampParam("stereoWidth", v));
      case "layer_rate": {
        const slot = target.slot;
        if (!isIntIn(slot, 0, lastSlot)) return;
        const dial = deps.rateToDial(clampParam("layerRate", v));
        return sources.setLayerRateDials((dials) => dials.map((d, i) => (i === slot ? dial : d)));
      }
    }
  };

  const flushParams = () => {
    frame = 0;
    const due = [...pending.values()];
    pending.clear();
    batch(() => {
      for (const { target, value } of due) applyParam(target, value);
    });
  };

  /** Kept per target; the newest of a frame is applied at the next animation frame. */
  const handleMidiParamUpdate = (payload: unknown): void => {
    if (!isRecord(payload) || !isRecord(payload.target) || typeof payload.target.kind !== "string") return;
    const value = payload.value;
    if (typeof value !== "number" || !Number.isFinite(value)) return;
    const target = payload.target as MidiTarget;
    pending.set(midiTargetKey(target), { target, value });
    if (!frame) frame = deps.requestFrame(flushParams);
  };

  const handleMidiXy = (payload: unknown): void => {
    const view = deps.viewSize();
    if (!view || view.width <= 0 || view.height <= 0) return;
    const p = isRecord(payload) ? payload : {};
    const norm = (v: unknown) => clamp(typeof v === "number" && Number.isFinite(v) ? v : 0.5, 0, 1);
    deps.updatePin([norm(p.x) * view.width, norm(p.y) * view.height], view.width, view.height, {
      disableLoopSmoothing: true,
    });
  };

  const handleMidiNoteSegmentTrigger = (payload: unknown): void => {
    if (!isRecord(payload)) return;
    const { slot, note } = payload;
    if (!isIntIn(slot, 0, lastSlot) || !isIntIn(note, 0, 127)) return;
    const source = sources.sourceSlots()[slot];
    if (!source || note >= source.analysis.segments.length) return;
    const view = deps.viewSize();
    const bounds = deps.mapBounds();
    const ref = deps.allMapPointRefs().find((r) => r.slot === slot && r.index === note);
    if (!view || view.width <= 0 || view.height <= 0 || !bounds || !ref) return;
    deps.updatePin(mapScreenPoint(ref.point, bounds, view.width, view.height), view.width, view.height, {
      disableLoopSmoothing: true,
    });
  };

  const handleMidiPostcardRecall = (payload: unknown): void => {
    const slot = isRecord(payload) ? payload.slot : undefined;
    if (!isIntIn(slot, 1, 8)) return;
    const card = postcards.postcards()[slot - 1];
    if (!card) return;
    Promise.resolve()
      .then(() => deps.recallPostcard(card.id))
      .catch((error) => console.error("[midi] postcard recall failed", error));
  };

  const handleMidiClockBpm = (payload: unknown): void => {
    if (state.selectedMidiInputId() === null) return;
    const bpm = isRecord(payload) ? payload.bpm : undefined;
    if (typeof bpm !== "number" || !Number.isFinite(bpm)) return;
    const b = clampParam("bpm", bpm);
    const now = deps.now();
    if (lastClockMs > 0 && now - lastClockMs < clockRepeatMs && Math.abs(b - lastClockBpm) < clockMinStep) return;
    lastClockMs = now;
    lastClockBpm = b;
    state.setExtMidiClockActive(true);
    if (clockTimer !== null) clearTimeout(clockTimer);
    clockTimer = setTimeout(() => {
      clockTimer = null;
      state.setExtMidiClockActive(false);
    }, clockActiveMs);
    map.setGridBpm(b);
    deps.backend.audio.setGlobalBpm(b).catch((error) => console.error("set_global_bpm failed:", error));
  };

  const handleMidiActivity = (payload: unknown): void => {
    if (!isRecord(payload)) return;
    if (payload.direction === "in") {
      if (state.selectedMidiInputId() !== null) state.setMidiActivityInTick((n) => n + 1);
      return;
    }
    if (payload.direction !== "out") return;
    const { midiOut } = deps.runtime;
    if (!midiOut.enabled || state.selectedMidiOutputId() === null) return;
    if (payload.source === "xy_cc") {
      if (!hasXyBinding(state.bindings())) return;
      if (deps.now() - midiOut.lastPinMoveTs > xyActivityWindowMs) return;
    }
    state.setMidiActivityOutTick((n) => n + 1);
  };

  const dispose = () => {
    if (clockTimer !== null) clearTimeout(clockTimer);
    clockTimer = null;
    pending.clear();
  };

  return {
    handleMidiParamUpdate,
    handleMidiXy,
    handleMidiNoteSegmentTrigger,
    handleMidiPostcardRecall,
    handleMidiClockBpm,
    handleMidiActivity,
    disposeMidiInbound: dispose,
  };
}
