/*
 * The input record most feature factories take, and the ordered list of
 * factories the root component builds once. A factory returns a record of
 * named handlers; the root registers each record in a FeatureRegistry, whose
 * typed closures hand a factory the handlers of factories built after it.
 */
import { createMemo, createSignal, untrack, type Accessor } from "solid-js";
import type { Backend } from "../backend/commands";
import type { Listen } from "../shell";
import type { ConfirmDialog, Invoke, OpenDialog, SaveDialog } from "../shell/facilities";
import type { AppSignals } from "../state/appSignals";
import { mapPadding, sourceSlotAccentColors, sourceSlotCount } from "../state/constants";
import { buildAllMapPointRefs, withoutMutedSlots, type MapPointRef } from "../state/mapPointRefs";
import type { Runtime } from "../state/runtime";
import type { Point } from "../backend/types";
import type { FeatureRecord, FeatureRegistry, Features, Optional } from "./features";
import type { Persistence } from "./persistence";
import type { Ticker } from "./ticker";
import { boundsOfAnchorsAndPoints, selectMapAnchorPoints } from "../map/anchors";
import type { MapBounds } from "../map/geometry";
import type { ViewportController, ViewportState } from "../map/viewport";
import { createSmallStore } from "../state/smallStore";
import { dialToRate, pointKey, quantizedBpm, rateToDial, snapEnvelopeDurationToBpmDivision } from "../state/helpers";

/** The helpers the root shares with every factory. */
export interface SharedHelpers {
  rateToDial: (rate: number) => number;
  dialToRate: (dial: number) => number;
  snapEnvelopeDurationToBpmDivision: (durationSec: number, bpm: number) => number;
  pointKey: (slot: number, index: number) => string;
  /** The grid tempo times the quantize factor. */
  quantizedGlobalBpm: () => number;
  /** The path tempo times the quantize factor. */
  quantizedContourFollowBpm: () => number;
  createSmallStore: typeof createSmallStore;
  /** The marquee clock. */
  msCounterStart: () => void;
  msCounterStop: () => void;
  msCounterRead: () => number;
}

/** The shared helpers over the map's tempo signals and a marquee clock. */
export function makeSharedHelpers(
  map: AppSignals["map"],
  marquee: Pick<SharedHelpers, "msCounterStart" | "msCounterStop" | "msCounterRead">,
): SharedHelpers {
  return {
    rateToDial,
    dialToRate,
    snapEnvelopeDurationToBpmDivision,
    pointKey,
    quantizedGlobalBpm: () => quantizedBpm(map.gridBpm(), map.bpmQuantizeFactor()),
    quantizedContourFollowBpm: () => quantizedBpm(map.contourFollowBpm(), map.bpmQuantizeFactor()),
    createSmallStore,
    ...marquee,
  };
}

export interface CommonInput {
  appSignals: AppSignals;
  runtime: Runtime;
  invoke: Invoke;
  open: OpenDialog;
  save: SaveDialog;
  confirm: ConfirmDialog;
  /** Subscribes to a back-end or menu event. */
  listen: Listen;
  untrack: typeof untrack;
  getCanvasRef: () => HTMLCanvasElement | undefined;
  viewport: Accessor<ViewportState>;
  viewportController: ViewportController;
  /** Device-pixel ratio of the map canvas, set by resizeCanvas. */
  canvasScale: Accessor<number>;
  setCanvasScale: (scale: number) => void;
  mapBounds: Accessor<MapBounds | null>;
  mapAnchorPoints: Accessor<readonly Point[]>;
  ticker: Ticker;
  renderStatic: Features["renderStatic"];
  updatePin: Features["updatePin"];
  logMapEdit: Optional<"logMapEdit">;
  mapPadding: number;
  allMapPointRefs: Accessor<MapPointRef[]>;
  mapPointRefs: Accessor<MapPointRef[]>;
  allMapPoints: Accessor<Point[]>;
  mapPoints: Accessor<Point[]>;
  sourceSlotCount: number;
  sourceSlotAccentColors: readonly string[];
  backend: Backend;
  helpers: SharedHelpers;
  /** Settings-store state held by the root: store handle, restore flag, save timer, snapshot. */
  persistence: Persistence;
}

/** The other features' handlers the common input hands on. */
export interface CommonFeatureDeps {
  gridLayoutMode: Optional<"gridLayoutMode">;
  renderStatic: Features["renderStatic"];
  updatePin: Features["updatePin"];
  logMapEdit: Optional<"logMapEdit">;
}

export function createCommonInput(parts: {
  appSignals: AppSignals;
  runtime: Runtime;
  invoke: Invoke;
  open: OpenDialog;
  save: SaveDialog;
  confirm: ConfirmDialog;
  listen: Listen;
  getCanvasRef: () => HTMLCanvasElement | undefined;
  viewportController: ViewportController;
  ticker: Ticker;
  backend: Backend;
  deps: CommonFeatureDeps;
  helpers: SharedHelpers;
  persistence: Persistence;
}): CommonInput {
  const { deps, ...rest } = parts;
  const { appSignals } = rest;
  // With slots loaded the current analysis is not read, so a one-shot that
  // switches it does not rebuild the point lists (and redraw the map).
  const allMapPointRefs = createMemo(() => {
    const slots = appSignals.sources.sourceSlots();
    if (slots.some((s) => s !== null)) return buildAllMapPointRefs(slots, null, null);
    return buildAllMapPointRefs(slots, appSignals.analysis.analysis(), appSignals.sources.activeSourceSlot());
  });
  const mapPointRefs = createMemo(() => withoutMutedSlots(allMapPointRefs(), appSignals.sources.mutedSlots()));
  const allMapPoints = createMemo(() => allMapPointRefs().map((r) => r.point));
  const mapPoints = createMemo(() => mapPointRefs().map((r) => r.point));
  const { gridLayoutMode } = deps;
  const mapAnchorPoints = createMemo(() =>
    selectMapAnchorPoints({
      gridLayoutMode: gridLayoutMode() ?? null,
      sourceSlots: appSignals.sources.sourceSlots(),
      mapAnchorSnapshot: appSignals.map.mapAnchorSnapshot(),
      mapAnchorSlot: appSignals.map.mapAnchorSlot(),
      allMapPoints: allMapPoints(),
    }),
  );
  const [canvasScale, setCanvasScale] = createSignal(1);
  return {
    ...rest,
    viewport: parts.viewportController.viewport,
    canvasScale,
    setCanvasScale,
    mapAnchorPoints,
    mapBounds: createMemo(() => boundsOfAnchorsAndPoints(mapAnchorPoints(), mapPoints())),
    untrack,
    renderStatic: deps.renderStatic,
    updatePin: deps.updatePin,
    logMapEdit: deps.logMapEdit,
    mapPadding,
    allMapPointRefs,
    mapPointRefs,
    allMapPoints,
    mapPoints,
    sourceSlotCount,
    sourceSlotAccentColors,
  };
}

/** A factory: the common input and the registry whose closures it hands its own factories. */
export type FeatureFactory = (common: CommonInput, features: FeatureRegistry) => FeatureRecord;

/** Builds each factory once, in order, and registers its handlers. */
export function buildFeatures(
  common: CommonInput,
  features: FeatureRegistry,
  factories: readonly FeatureFactory[],
): void {
  for (const factory of factories) features.provide(factory(common, features));
}
