/** The feature factories of the root component, in the order they are built. */
import { createMemo, type Accessor } from "solid-js";
import { anchoredMapBounds } from "../pin/bounds";
import type { MapBounds } from "../pin/levels";
import { findClosestPoint } from "../pin/oneShot";
import { makePinHandlers } from "../pin/updatePin";
import { makeRealtimeSenders } from "../realtime/senders";
import { dialToRate } from "../state/helpers";
import { makeTransportMachine } from "../transport/machine";
import { makeTransportHandlers } from "../transport/operations";
import type { CommonInput, FeatureFactory } from "./commonInput";
import { makeOversamplingHandlers } from "./oversampling";

const derivedBounds = new WeakMap<CommonInput, Accessor<MapBounds | null>>();

/** The map bounds of the common input, or the pin's own derivation while the map view has none. */
function mapBoundsOf(c: CommonInput): Accessor<MapBounds | null> {
  const provided = (c as CommonInput & { mapBounds?: Accessor<MapBounds | null> }).mapBounds;
  if (provided) return provided;
  const known = derivedBounds.get(c);
  if (known) return known;
  const { map, sources } = c.appSignals;
  const bounds = createMemo(() =>
    anchoredMapBounds({
      snapshot: map.mapAnchorSnapshot(),
      anchorSlot: map.mapAnchorSlot(),
      slots: sources.sourceSlots(),
      allMapPoints: c.allMapPoints(),
      mapPoints: c.mapPoints(),
    }),
  );
  derivedBounds.set(c, bounds);
  return bounds;
}

export const featureFactories: readonly FeatureFactory[] = [
  (c) =>
    makeOversamplingHandlers({
      outputSampleRateHz: c.appSignals.transport.outputSampleRateHz,
      setOversamplingMode: c.appSignals.transport.setOversamplingMode,
      setStatus: c.appSignals.analysis.setStatus,
      backend: c.backend,
    }),
  (c) => makeRealtimeSenders({ appSignals: c.appSignals, backend: c.backend }),
  (c) => {
    const mapBounds = mapBoundsOf(c);
    return makePinHandlers({
      appSignals: c.appSignals,
      runtime: c.runtime,
      backend: c.backend,
      allMapPointRefs: c.allMapPointRefs,
      mapPointRefs: c.mapPointRefs,
      allMapPoints: c.allMapPoints,
      mapBounds,
      // The map view's search when it is built, else the same search here.
      findClosestMapPoint: (x, y, w, h, r) =>
        c.features.has("findClosestMapPoint")
          ? c.features.call<number | null>("findClosestMapPoint", x, y, w, h, r)
          : findClosestPoint(c.mapPointRefs(), mapBounds(), x, y, w, h, r),
      dialToRate,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (h) => cancelAnimationFrame(h),
      midiPinMoved: c.features.optional("sendMidiXyForPin"),
      midiOneShotNote: c.features.optional("sendOneShotMidiNote"),
    });
  },
  (c) => {
    const quantizedGlobalBpm = c.helpers.quantizedGlobalBpm as () => number;
    const mapBounds = mapBoundsOf(c);
    const ops = makeTransportHandlers({
      appSignals: c.appSignals,
      backend: c.backend,
      updatePin: (position, width, height) => c.updatePin(position, width, height),
      getCanvasRef: c.getCanvasRef,
      mapBounds,
      quantizedGlobalBpm,
    });
    const machine = makeTransportMachine({
      appSignals: c.appSignals,
      backend: c.backend,
      ops,
      quantizedGlobalBpm,
      panInputs: [mapBounds, c.mapPoints],
    });
    // Other features' `startAudio` is the machine's start request; the operation itself is the machine's.
    return { ...ops, startAudio: machine.requestStart, ...machine };
  },
];
