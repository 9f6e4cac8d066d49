/*
 * The realtime settings a postcard keeps: one table says, for every stored
 * key, which store field it mirrors, what kind of value it holds and what a
 * recall takes when the key is absent (or holds something else). Keys
 * without a fallback keep the current value. Per-slot lists always read as
 * four entries.
 */
import { untrack } from "solid-js";
import { parameters } from "../backend/params";
import type { AppSignals } from "../state/appSignals";
import { fitSlots } from "../state/appSignals";
import { setterName } from "../state/signalGroup";
import type { AppliedOversamplingMode } from "../state/types";
import type { PostcardRealtimeSettings } from "./record";

type Group = "transport" | "window" | "map" | "sources";

type Kind =
  | { t: "number" }
  | { t: "boolean" }
  | { t: "text" }
  | { t: "textOrNull" }
  | { t: "oneOf"; values: readonly string[] }
  | { t: "numbers" }
  | { t: "slots"; fill: boolean | number };

interface Row {
  key: string;
  group: Group;
  field: string;
  kind: Kind;
  /** Taken when the stored value is absent or of another kind; without one the current value stays. */
  fallback?: unknown;
  /** Recall step: 3 = contour sequencer, 5 = the rest (oversampling goes through its own rule). */
  step: 3 | 5 | "oversampling";
}

const num: Kind = { t: "number" };
const bool: Kind = { t: "boolean" };

export const realtimeRows: readonly Row[] = [
  {
    key: "play_mode",
    group: "transport",
    field: "playMode",
    kind: { t: "oneOf", values: ["oneShot", "oneLoop", "cloud"] },
    step: 5,
  },
  { key: "looping", group: "transport", field: "looping", kind: bool, step: 5 },
  {
    key: "loop_mode",
    group: "transport",
    field: "loopMode",
    kind: { t: "oneOf", values: ["forward", "pingpong"] },
    step: 5,
  },
  { key: "loop_overlap", group: "transport", field: "loopOverlap", kind: bool, fallback: true, step: 5 },
  { key: "cloud_density", group: "transport", field: "cloudDensity", kind: num, step: 5 },
  { key: "cloud_cost", group: "transport", field: "cloudCost", kind: num, step: 5 },
  { key: "cloud_iris", group: "transport", field: "cloudIris", kind: num, step: 5 },
  {
    key: "delay_div",
    group: "transport",
    field: "delayDiv",
    kind: num,
    fallback: parameters.delayDiv.default,
    step: 5,
  },
  {
    key: "delay_tone",
    group: "transport",
    field: "delayTone",
    kind: num,
    fallback: parameters.delayTone.default,
    step: 5,
  },
  {
    key: "delay_feedback",
    group: "transport",
    field: "delayFeedback",
    kind: num,
    fallback: parameters.delayFeedback.default,
    step: 5,
  },
  {
    key: "delay_mix",
    group: "transport",
    field: "delayMix",
    kind: num,
    fallback: parameters.delayMix.default,
    step: 5,
  },
  {
    key: "reverb_send",
    group: "transport",
    field: "reverbSend",
    kind: num,
    fallback: parameters.reverbSend.default,
    step: 5,
  },
  {
    key: "reverb_mix",
    group: "transport",
    field: "reverbMix",
    kind: num,
    fallback: parameters.reverbMix.default,
    step: 5,
  },
  {
    key: "spatialisation",
    group: "transport",
    field: "spatialisation",
    kind: { t: "oneOf", values: ["asFile", "xPos", "yPos", "randomPan"] },
    step: 5,
  },
  { key: "random_pans", group: "transport", field: "randomPans", kind: { t: "numbers" }, step: 5 },
  { key: "snap_to_grid", group: "map", field: "snapToGrid", kind: bool, step: 5 },
  { key: "grid_bpm", group: "map", field: "gridBpm", kind: num, step: 5 },
  { key: "contour_follow", group: "map", field: "contourFollow", kind: bool, step: 3 },
  { key: "contour_follow_bpm", group: "map", field: "contourFollowBpm", kind: num, step: 3 },
  { key: "contour_follow_bounds_mode", group: "map", field: "contourFollowBoundsMode", kind: { t: "text" }, step: 3 },
  {
    key: "contour_follow_rate_mode",
    group: "map",
    field: "contourFollowRateMode",
    kind: { t: "oneOf", values: ["constant", "adapt"] },
    step: 3,
  },
  { key: "plasma_seed", group: "map", field: "plasmaSeed", kind: num, step: 3 },
  {
    key: "oversampling_mode",
    group: "transport",
    field: "oversamplingMode",
    kind: { t: "text" },
    step: "oversampling",
  },
  { key: "limiter_enabled", group: "transport", field: "limiterEnabled", kind: bool, step: 5 },
  { key: "window_morph", group: "window", field: "windowMorph", kind: num, fallback: 0, step: 5 },
  { key: "window_duration", group: "window", field: "windowDuration", kind: num, fallback: 0.5, step: 5 },
  { key: "use_segment_duration", group: "window", field: "useSegmentDuration", kind: bool, fallback: false, step: 5 },
  {
    key: "window_duration_deviation",
    group: "window",
    field: "windowDurationDeviation",
    kind: num,
    fallback: 0,
    step: 5,
  },
  { key: "segment_burn_fades", group: "window", field: "segmentBurnFades", kind: bool, fallback: true, step: 5 },
  {
    key: "window_preset_active_id",
    group: "window",
    field: "windowPresetActiveId",
    kind: { t: "textOrNull" },
    fallback: null,
    step: 5,
  },
  {
    key: "window_table_path",
    group: "window",
    field: "windowTableFilePath",
    kind: { t: "textOrNull" },
    fallback: null,
    step: 5,
  },
  {
    key: "window_table_is_morphable",
    group: "window",
    field: "windowTableIsMorphable",
    kind: bool,
    fallback: false,
    step: 5,
  },
  { key: "output_atten_db", group: "transport", field: "outputAttenDb", kind: num, step: 5 },
  { key: "stereo_width", group: "transport", field: "stereoWidth", kind: num, step: 5 },
  { key: "muted_slots", group: "sources", field: "mutedSlots", kind: { t: "slots", fill: false }, step: 5 },
  { key: "slot_attenuations", group: "sources", field: "slotAttenuations", kind: { t: "slots", fill: 1 }, step: 5 },
  { key: "layer_rates", group: "sources", field: "layerRateDials", kind: { t: "slots", fill: 0.5 }, step: 5 },
];

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Exactly four entries: missing ones and ones of another kind take the fill. */
export function fourEntries<T extends boolean | number>(value: unknown, fill: T): T[] {
  const fits = (v: unknown): v is T => (typeof fill === "number" ? isFiniteNumber(v) : typeof v === "boolean");
  return fitSlots<unknown>(() => fill)(Array.isArray(value) ? value : []).map((v) => (fits(v) ? v : fill));
}

const unset = Symbol("unset");

/** The stored value read as the row's kind, or `unset` when it is not one. */
function readKind(kind: Kind, v: unknown): unknown {
  switch (kind.t) {
    case "number":
      return isFiniteNumber(v) ? v : unset;
    case "boolean":
      return typeof v === "boolean" ? v : unset;
    case "text":
      return typeof v === "string" ? v : unset;
    case "textOrNull":
      return typeof v === "string" && v !== "" ? v : v === null ? null : unset;
    case "oneOf":
      return typeof v === "string" && kind.values.includes(v) ? v : unset;
    case "numbers":
      return Array.isArray(v) && v.every(isFiniteNumber) ? v.slice() : unset;
    case "slots":
      return fourEntries(v, kind.fill);
  }
}

type Field = Record<string, () => unknown>;

const groupOf = (signals: AppSignals, group: Group) => signals[group] as unknown as Field;

/** The current values of every row, as a postcard stores them. */
export function captureRealtimeSettings(signals: AppSignals): PostcardRealtimeSettings {
  return untrack(() => {
    const out: PostcardRealtimeSettings = {};
    for (const row of realtimeRows) {
      const value = groupOf(signals, row.group)[row.field]();
      out[row.key] = Array.isArray(value) ? value.slice() : value;
    }
    return out;
  });
}

/** Every row's value for a recall of `stored`, by store field. */
export function resolveRealtimeSettings(
  signals: AppSignals,
  stored: PostcardRealtimeSettings,
): Record<string, unknown> {
  return untrack(() => {
    const out: Record<string, unknown> = {};
    for (const row of realtimeRows) {
      const current = groupOf(signals, row.group)[row.field]();
      if (row.step === "oversampling") {
        out[row.field] = recalledOversamplingMode(stored[row.key], current as AppliedOversamplingMode);
        continue;
      }
      const read = readKind(row.kind, stored[row.key]);
      out[row.field] = read !== unset ? read : row.fallback !== undefined ? row.fallback : current;
    }
    return out;
  });
}

/** Writes the resolved values of the rows of one recall step into the store. */
export function applyResolved(signals: AppSignals, resolved: Record<string, unknown>, step: Row["step"]): void {
  for (const row of realtimeRows) {
    if (row.step !== step) continue;
    const setter = (signals[row.group] as unknown as Record<string, (v: unknown) => void>)[setterName(row.field)];
    setter(resolved[row.field]);
  }
}

/** A stored oversampling mode as the interface applies it: oversampling on is "auto". */
export function recalledOversamplingMode(stored: unknown, current: AppliedOversamplingMode): AppliedOversamplingMode {
  if (stored === "1x") return "1x";
  if (stored === "auto" || stored === "2x") return "auto";
  return current;
}

/**
 * True when the stored envelope values cannot be used as they are, so the
 * default envelope is restored before the rest.
 */
export function envelopeNeedsDefault(stored: PostcardRealtimeSettings | null): boolean {
  if (!stored) return true;
  return (
    !isFiniteNumber(stored.window_morph) ||
    !isFiniteNumber(stored.window_duration) ||
    !isFiniteNumber(stored.window_duration_deviation) ||
    typeof stored.use_segment_duration !== "boolean"
  );
}
