/* Recording and WAV export as the root component builds them. */
import type { CommonInput } from "../app/commonInput";
import { makeExportHandlers } from "./export";
import { makeRecordingHandlers } from "./recording";

export const recordingFeature = (c: CommonInput) => ({
  ...makeRecordingHandlers({ appSignals: c.appSignals, backend: c.backend, save: c.save }),
  ...makeExportHandlers({ appSignals: c.appSignals, backend: c.backend, save: c.save }),
});
