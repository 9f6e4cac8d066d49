/* The realtime feature's handlers: the panel's senders and the grain envelope operations. */
import type { CommonInput } from "../app/commonInput";
import type { Features } from "../app/features";
import type { Point } from "../backend/types";
import { placedPin } from "../pin/repin";
import { makeRealtimeSenders } from "./senders";
import { makeWindowHandlers } from "./windowTables";

export interface RealtimeFeatureDeps {
  updateLoopingState: Features["updateLoopingState"];
}

export function makeRealtimeFeature(c: CommonInput, deps: RealtimeFeatureDeps) {
  return {
    ...makeRealtimeSenders({
      appSignals: c.appSignals,
      backend: c.backend,
      placedPin: () => placedPin(c),
      updatePin: (pin: Point, width: number, height: number) => c.updatePin(pin, width, height),
    }),
    ...makeWindowHandlers({
      appSignals: c.appSignals,
      backend: c.backend,
      open: c.open,
      updateLoopingState: deps.updateLoopingState,
    }),
  };
}
