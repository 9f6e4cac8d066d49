/* The source slot handlers as the panel and settings tests build them: every confirmation accepted, device ratio 1,
   parameter text dropped. */
import type { FeatureFactory } from "../../src/app/commonInput";
import { sourceSlotFeatureDeps } from "../../src/app/featureFactories";
import { makeSourceSlotHandlers } from "../../src/sources/slots";

export const testSourceSlotHandlers: FeatureFactory = (c, f) =>
  makeSourceSlotHandlers(c, {
    pageConfirm: () => true,
    devicePixelRatio: () => 1,
    ...sourceSlotFeatureDeps(f),
    setParamText: () => {},
  });
