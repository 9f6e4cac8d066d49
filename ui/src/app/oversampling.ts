import type { Accessor } from "solid-js";
import type { Backend } from "../backend/commands";
import { oversamplingDisabledRateHz } from "../state/constants";
import type { SignalSetter } from "../state/signalGroup";
import type { AppliedOversamplingMode } from "../state/types";

export interface OversamplingInput {
  outputSampleRateHz: Accessor<number | null>;
  setOversamplingMode: SignalSetter<AppliedOversamplingMode>;
  setStatus: SignalSetter<string>;
  backend: Pick<Backend, "audio">;
}

/** Above 48 kHz output the mode is held at "1x". */
export function makeOversamplingHandlers(input: OversamplingInput) {
  const applyOversamplingMode = async (requested: AppliedOversamplingMode, message?: string): Promise<void> => {
    const rate = input.outputSampleRateHz();
    const effective: AppliedOversamplingMode = rate !== null && rate > oversamplingDisabledRateHz ? "1x" : requested;
    input.setOversamplingMode(effective);
    try {
      await input.backend.audio.setOversamplingMode(effective);
    } catch (error) {
      console.error("set_oversampling_mode failed", error);
    }
    if (effective === "1x" && requested !== "1x" && message) input.setStatus(message);
  };
  return { applyOversamplingMode };
}

export type OversamplingHandlers = ReturnType<typeof makeOversamplingHandlers>;
