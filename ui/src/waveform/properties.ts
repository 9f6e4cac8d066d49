/*
 * The waveform strip's inputs as memos over the store. Values that depend on
 * which one-shots are live are re-read when the next live event ends, so the
 * strip does not keep showing a one-shot that has finished.
 */
import { createEffect, createMemo, createSignal, onCleanup } from "solid-js";
import type { AppSignals } from "../state/appSignals";
import { sourceSlotAccentColors } from "../state/constants";
import {
  nextEventExpiry,
  slotColor,
  waveformActivePlayhead,
  waveformCloudSlotActive,
  waveformOneShotPhaseEvents,
  waveformOverview,
  waveformPositions,
  waveformSegPhaseLayers,
  waveformSlotBadges,
  waveformSlotIndex,
  waveformSlotLabel,
} from "./derive";

export interface WaveformPropertyDeps {
  appSignals: AppSignals;
  /** The clock of the one-shot events (ms). */
  now: () => number;
  colors?: readonly string[];
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export function makeWaveformProperties(deps: WaveformPropertyDeps) {
  const { transport, sources } = deps.appSignals;
  const colors = deps.colors ?? sourceSlotAccentColors;
  const setTimer = deps.setTimer ?? ((cb, ms) => setTimeout(cb, ms));
  const clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));

  // Raised when the earliest live one-shot ends.
  const [expiry, setExpiry] = createSignal(0);
  let timer: unknown = null;
  createEffect(() => {
    const events = transport.oneShotPhaseEvents();
    expiry();
    if (timer !== null) clearTimer(timer);
    timer = null;
    const now = deps.now();
    const next = nextEventExpiry(events, now);
    if (next !== null) timer = setTimer(() => ((timer = null), setExpiry((n) => n + 1)), Math.max(0, next - now) + 1);
  });
  onCleanup(() => {
    if (timer !== null) clearTimer(timer);
  });
  const liveNow = () => {
    expiry();
    return deps.now();
  };

  const waveformSlotIndexMemo = createMemo(() =>
    waveformSlotIndex({
      slots: sources.sourceSlots(),
      autoSelect: sources.waveformAutoSelect(),
      audioRunning: transport.audioRunning(),
      playMode: transport.playMode(),
      stats: transport.cloudStats(),
      events: transport.oneShotPhaseEvents(),
      selectedLayerSlot: sources.selectedLayerSlot(),
      activeSourceSlot: sources.activeSourceSlot(),
      nowMs: liveNow(),
    }),
  );
  const slot = waveformSlotIndexMemo;

  return {
    waveformSlotIndex: slot,
    waveformOverview: createMemo(() => waveformOverview(sources.sourceSlots(), slot())),
    waveformPositions: createMemo(() => waveformPositions(sources.sourceSlots(), slot())),
    waveformActivePlayhead: createMemo(() =>
      waveformActivePlayhead(sources.sourceSlots(), transport.cloudStats(), slot()),
    ),
    waveformSlotLabel: createMemo(() => waveformSlotLabel(sources.sourceSlots(), slot())),
    waveformSlotBadges: createMemo(() => waveformSlotBadges(sources.sourceSlots(), slot(), colors)),
    selectedLayerColor: createMemo(() => {
      const s = slot();
      return s === null ? null : slotColor(colors, s);
    }),
    waveformSegPhaseLayers: createMemo(() =>
      waveformSegPhaseLayers({
        slots: sources.sourceSlots(),
        muted: sources.mutedSlots(),
        playMode: transport.playMode(),
        stats: transport.cloudStats(),
        events: transport.oneShotPhaseEvents(),
        layerSegLevels: sources.layerSegLevels(),
        colors,
        nowMs: liveNow(),
      }),
    ),
    waveformOneShotPhaseEvents: createMemo(() =>
      waveformOneShotPhaseEvents(transport.playMode(), transport.oneShotPhaseEvents(), liveNow()),
    ),
    waveformCloudSlotActive: createMemo(() =>
      waveformCloudSlotActive(sources.sourceSlots(), transport.playMode(), transport.cloudStats()),
    ),
    waveformHoverIdx: () => deps.appSignals.analysis.hoverIdx(),
  };
}

export type WaveformProperties = ReturnType<typeof makeWaveformProperties>;
