/** The map's point list in global segment order, derived from the four slots. */
import type { AnalysisResult, Point } from "../backend/types";
import type { SourceSlot } from "./types";

export interface MapPointRef {
  slot: number;
  index: number;
  point: Point;
  position: number;
  rms: number;
}

const at = (values: readonly number[] | undefined, i: number): number => {
  const v = values?.[i];
  return typeof v === "number" ? v : 0;
};

function refsOf(slot: number, points: readonly Point[], analysis: AnalysisResult | null | undefined): MapPointRef[] {
  return points.map((point, index) => ({
    slot,
    index,
    point,
    position: at(analysis?.positions, index),
    rms: at(analysis?.rms, index),
  }));
}

/**
 * One record per segment of every loaded slot, slot 0 first; with no slot
 * loaded, the current analysis stands in as the active slot (or slot 0).
 */
export function buildAllMapPointRefs(
  slots: readonly (SourceSlot | null)[],
  currentAnalysis: AnalysisResult | null,
  activeSourceSlot: number | null,
): MapPointRef[] {
  const loaded = slots.some((s) => s !== null);
  if (!loaded) {
    if (!currentAnalysis) return [];
    return refsOf(activeSourceSlot ?? 0, currentAnalysis.points ?? [], currentAnalysis);
  }
  return slots.flatMap((s, slot) => (s ? refsOf(slot, s.metaPoints ?? s.analysis.points ?? [], s.analysis) : []));
}

export const withoutMutedSlots = (refs: readonly MapPointRef[], muted: readonly boolean[]): MapPointRef[] =>
  refs.filter((r) => !muted[r.slot]);
