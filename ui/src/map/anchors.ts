/*
 * The map's anchor points (what the landscape and the bounds are laid out
 * from) and the bounds over anchors and visible points.
 */
import type { Point } from "../backend/types";
import type { SourceSlot } from "../state/types";
import { computeMapBounds, type MapBounds } from "./geometry";

export interface AnchorInput {
  /** "pca" while the grid layout shows the analysis layout (grid feature); else anything. */
  gridLayoutMode: string | null;
  sourceSlots: readonly (SourceSlot | null)[];
  mapAnchorSnapshot: readonly Point[] | null;
  mapAnchorSlot: number | null;
  allMapPoints: readonly Point[];
}

export function selectMapAnchorPoints(input: AnchorInput): readonly Point[] {
  if (input.gridLayoutMode === "pca") {
    const pca = input.sourceSlots.flatMap((s) => s?.analysis.points ?? []);
    if (pca.length > 0) return pca;
  }
  if (input.mapAnchorSnapshot && input.mapAnchorSnapshot.length > 0) return input.mapAnchorSnapshot;
  if (input.mapAnchorSlot !== null) {
    const points = input.sourceSlots[input.mapAnchorSlot]?.analysis.points;
    if (points && points.length > 0) return points;
  }
  return input.allMapPoints;
}

export function boundsOfAnchorsAndPoints(anchors: readonly Point[], points: readonly Point[]): MapBounds | null {
  if (anchors.length === 0 && points.length === 0) return null;
  return computeMapBounds([...anchors, ...points]);
}
