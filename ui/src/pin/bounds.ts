/* The map bounds: the anchor points followed by the visible points. */
import type { Point } from "../backend/types";
import type { SourceSlot } from "../state/types";
import { computeMapBounds, type MapBounds } from "./levels";

/**
 * Anchors, first non-empty of: the stored snapshot, the anchor slot's
 * analysis points, every point. The grid layout's "pca" anchors are added
 * by the grid feature when it lands.
 */
export function anchoredMapBounds(parts: {
  snapshot: readonly Point[] | null;
  anchorSlot: number | null;
  slots: readonly (SourceSlot | null)[];
  allMapPoints: readonly Point[];
  mapPoints: readonly Point[];
}): MapBounds | null {
  const anchorSlotPoints = parts.anchorSlot !== null ? parts.slots[parts.anchorSlot]?.analysis.points ?? [] : [];
  const anchor =
    parts.snapshot && parts.snapshot.length > 0
      ? parts.snapshot
      : anchorSlotPoints.length > 0
        ? anchorSlotPoints
        : parts.allMapPoints;
  return computeMapBounds([...anchor, ...parts.mapPoints]);
}
