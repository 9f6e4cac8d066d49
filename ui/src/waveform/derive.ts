/*
 * What the waveform strip shows, derived from the store as plain values: the
 * displayed slot, its overview and positions, the loop playhead, the label
 * and badges, the per-slot activity layers, the live one-shots and the
 * cloud's sounding grains. Pure functions; the clock is a parameter.
 */
import type { CloudStatsSnapshot } from "../backend/types";
import type { OneShotPhaseEvent, PlayMode, SourceSlot } from "../state/types";

export interface SlotLayer {
  slot: number;
  color: string;
  positions: readonly number[];
  levels: readonly number[];
}

export interface CloudEntry {
  segmentIndex: number;
  phase: number;
  gain: number;
}

export interface CloudSlotActivity {
  slot: number;
  entries: CloudEntry[];
}

export interface ActivePlayhead {
  segmentIndex: number;
  phase: number;
}

export interface SlotBadge {
  slot: number;
  color: string;
  active: boolean;
}

export type Slots = readonly (SourceSlot | null)[];

export const fallbackSlotColor = "#ff69b4";
export const labelNameMax = 26;
/** Every drawn activity level is at least this. */
export const minActivityLevel = 0.02;

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
/** A statistics number clamped to [0, 1]; anything missing or not finite counts 0. */
const unit = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? clamp01(x) : 0);
const isIndex = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x) && x >= 0;

export const slotColor = (colors: readonly string[], slot: number) => colors[slot] ?? fallbackSlotColor;

/** A global segment index as (slot, segment index); null beyond the total. */
export function slotOfGlobalIndex(slots: Slots, g: number): { slot: number; index: number } | null {
  if (!isIndex(g)) return null;
  let rest = Math.floor(g);
  for (let slot = 0; slot < slots.length; slot++) {
    const count = slots[slot]?.analysis.segments.length ?? 0;
    if (rest < count) return { slot, index: rest };
    rest -= count;
  }
  return null;
}

export const isLiveEvent = (e: OneShotPhaseEvent, nowMs: number) =>
  e.durationMs > 0 && nowMs - e.startedAtMs >= 0 && nowMs - e.startedAtMs < e.durationMs;

export interface SlotChoiceInput {
  slots: Slots;
  autoSelect: boolean;
  audioRunning: boolean;
  playMode: PlayMode;
  stats: CloudStatsSnapshot | null;
  events: readonly OneShotPhaseEvent[];
  selectedLayerSlot: number | null;
  activeSourceSlot: number | null;
  nowMs: number;
}

/** The slot whose waveform is shown: the automatic choice, the selected layer, the active slot, the first loaded. */
export function waveformSlotIndex(input: SlotChoiceInput): number | null {
  const { slots } = input;
  const loaded = (slot: number | null | undefined): slot is number =>
    typeof slot === "number" && slot >= 0 && slot < slots.length && slots[slot] !== null;
  if (input.autoSelect && input.audioRunning) {
    let auto: number | null = null;
    if (input.playMode === "oneLoop") {
      auto = slotOfGlobalIndex(slots, input.stats?.loop_active_idx as number)?.slot ?? null;
    } else if (input.playMode === "oneShot") {
      let best: OneShotPhaseEvent | null = null;
      for (const e of input.events) {
        if (!isLiveEvent(e, input.nowMs) || !loaded(e.slot)) continue;
        if (!best || e.gain > best.gain) best = e;
      }
      auto = best?.slot ?? null;
    }
    if (loaded(auto)) return auto;
  }
  if (loaded(input.selectedLayerSlot)) return input.selectedLayerSlot;
  if (loaded(input.activeSourceSlot)) return input.activeSourceSlot;
  const first = slots.findIndex((s) => s !== null);
  return first >= 0 ? first : null;
}

const anyLoaded = (slots: Slots) => slots.some((s) => s !== null);

export const waveformOverview = (slots: Slots, displayed: number | null): readonly number[] =>
  anyLoaded(slots) && displayed !== null ? (slots[displayed]?.overview ?? []) : [];

export const waveformPositions = (slots: Slots, displayed: number | null): readonly number[] =>
  anyLoaded(slots) && displayed !== null ? (slots[displayed]?.analysis.positions ?? []) : [];

export function waveformActivePlayhead(
  slots: Slots,
  stats: CloudStatsSnapshot | null,
  displayed: number | null,
): ActivePlayhead | null {
  if (!stats) return null;
  const at = slotOfGlobalIndex(slots, stats.loop_active_idx as number);
  if (!at || at.slot !== displayed) return null;
  return { segmentIndex: at.index, phase: unit(stats.loop_active_phase) };
}

/** The file's name, or the last part of its path. */
const slotName = (slot: SourceSlot) => slot.filename || slot.path.slice(slot.path.lastIndexOf("/") + 1);

export function waveformSlotLabel(slots: Slots, displayed: number | null): string {
  const slot = displayed === null ? null : slots[displayed];
  if (!slot || displayed === null) return "";
  const name = slotName(slot);
  const shown = name.length > labelNameMax ? `...${name.slice(name.length - labelNameMax)}` : name;
  return `Layer ${displayed + 1}: ${shown}`;
}

export function waveformSlotBadges(slots: Slots, displayed: number | null, colors: readonly string[]): SlotBadge[] {
  const badges: SlotBadge[] = [];
  slots.forEach((s, slot) => {
    if (s) badges.push({ slot, color: slotColor(colors, slot), active: slot === displayed });
  });
  return badges;
}

export interface PhaseLayerInput {
  slots: Slots;
  muted: readonly boolean[];
  playMode: PlayMode;
  stats: CloudStatsSnapshot | null;
  events: readonly OneShotPhaseEvent[];
  layerSegLevels: readonly (readonly number[])[];
  colors: readonly string[];
  nowMs: number;
}

const layerFor = (input: PhaseLayerInput, slot: number, levels: readonly number[]): SlotLayer => ({
  slot,
  color: slotColor(input.colors, slot),
  positions: input.slots[slot]?.analysis.positions ?? [],
  levels,
});

/** One activity layer per sounding slot, by play mode. */
export function waveformSegPhaseLayers(input: PhaseLayerInput): SlotLayer[] {
  const { slots, muted } = input;
  const audible = (slot: number) => slots[slot] !== null && slots[slot] !== undefined && !muted[slot];
  const segmentCount = (slot: number) => slots[slot]?.analysis.segments.length ?? 0;
  if (input.playMode === "oneLoop") {
    const stats = input.stats;
    const at = stats ? slotOfGlobalIndex(slots, stats.loop_active_idx as number) : null;
    if (!stats || !at || !audible(at.slot)) return [];
    const levels = new Array<number>(segmentCount(at.slot)).fill(0);
    levels[at.index] = Math.max(minActivityLevel, unit(stats.loop_active_gain));
    return [layerFor(input, at.slot, levels)];
  }
  if (input.playMode === "oneShot") {
    const bySlot = new Map<number, number[]>();
    for (const e of input.events) {
      if (!isLiveEvent(e, input.nowMs) || !audible(e.slot)) continue;
      const n = segmentCount(e.slot);
      if (!(e.segmentIndex >= 0 && e.segmentIndex < n)) continue;
      let levels = bySlot.get(e.slot);
      if (!levels) bySlot.set(e.slot, (levels = new Array<number>(n).fill(0)));
      levels[e.segmentIndex] = Math.max(levels[e.segmentIndex], minActivityLevel, e.gain);
    }
    return [...bySlot.keys()].sort((a, b) => a - b).map((slot) => layerFor(input, slot, bySlot.get(slot)!));
  }
  const layers: SlotLayer[] = [];
  for (let slot = 0; slot < slots.length; slot++) {
    if (audible(slot)) layers.push(layerFor(input, slot, input.layerSegLevels[slot] ?? []));
  }
  return layers;
}

export const waveformOneShotPhaseEvents = (
  playMode: PlayMode,
  events: readonly OneShotPhaseEvent[],
  nowMs: number,
): OneShotPhaseEvent[] => (playMode === "oneShot" ? events.filter((e) => isLiveEvent(e, nowMs)) : []);

/** The cloud's sounding grains per loaded slot, by the statistics' per-slot places. */
export function waveformCloudSlotActive(
  slots: Slots,
  playMode: PlayMode,
  stats: CloudStatsSnapshot | null,
): CloudSlotActivity[] {
  if (playMode !== "cloud" || !stats) return [];
  const out: CloudSlotActivity[] = [];
  slots.forEach((s, slot) => {
    if (!s) return;
    const indices = stats.slot_active_indices?.[slot] ?? [];
    const phases = stats.slot_active_phases?.[slot] ?? [];
    const gains = stats.slot_active_gains?.[slot] ?? [];
    const entries: CloudEntry[] = [];
    indices.forEach((g, k) => {
      const at = slotOfGlobalIndex(slots, g);
      if (!at || at.slot !== slot) return;
      entries.push({ segmentIndex: at.index, phase: unit(phases[k]), gain: unit(gains[k]) });
    });
    if (entries.length > 0) out.push({ slot, entries });
  });
  return out;
}

/** The earliest time at which a live event ends, or null when none is live. */
export function nextEventExpiry(events: readonly OneShotPhaseEvent[], nowMs: number): number | null {
  let next: number | null = null;
  for (const e of events) {
    if (!isLiveEvent(e, nowMs)) continue;
    const end = e.startedAtMs + e.durationMs;
    if (next === null || end < next) next = end;
  }
  return next;
}
