/*
 * The analysis time estimate: 140 ms after the file, the parameters or the
 * pre-normalise flag change (not at start-up); only the newest answer counts.
 */
import { createEffect, on, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";

export const estimateDelayMs = 140;

export function installAnalysisEstimate(c: CommonInput) {
  const { appSignals, runtime, backend } = c;
  const { analysis, transport } = appSignals;
  createEffect(
    on(
      [analysis.audioPath, analysis.params, transport.preNormalize],
      ([path, params, preNormalize]) => {
        if (runtime.analysis.estimateTimer !== null) clearTimeout(runtime.analysis.estimateTimer);
        runtime.analysis.estimateTimer = null;
        if (!path) {
          analysis.setAnalysisEstimateSec(null);
          return;
        }
        const token = ++runtime.analysis.estimateToken;
        runtime.analysis.estimateTimer = setTimeout(() => {
          runtime.analysis.estimateTimer = null;
          backend.analysis.estimateAnalysisTime({ path, params, preNormalize }).then(
            (seconds) => {
              if (runtime.analysis.estimateToken === token)
                analysis.setAnalysisEstimateSec(
                  typeof seconds === "number" && Number.isFinite(seconds) ? seconds : null,
                );
            },
            () => {
              if (runtime.analysis.estimateToken === token) analysis.setAnalysisEstimateSec(null);
            },
          );
        }, estimateDelayMs);
      },
      { defer: true },
    ),
  );
  return { analysisEstimatePending: () => untrack(() => runtime.analysis.estimateTimer !== null) };
}
