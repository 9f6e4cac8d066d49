/** The feature factories of the root component, in the order they are built. */
import type { FeatureFactory } from "./commonInput";
import { makeOversamplingHandlers } from "./oversampling";

export const featureFactories: readonly FeatureFactory[] = [
  (c) =>
    makeOversamplingHandlers({
      outputSampleRateHz: c.appSignals.transport.outputSampleRateHz,
      setOversamplingMode: c.appSignals.transport.setOversamplingMode,
      setStatus: c.appSignals.analysis.setStatus,
      backend: c.backend,
    }),
];
