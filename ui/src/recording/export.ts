/*
 * Exporting the selected layer's segments as one WAV with a cue marker per
 * segment. "novelty" and "loops" analyse the layer afresh (presets B and E);
 * the other orders use the layer's stored analysis.
 */
import { untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import type { AnalysisResult, ExportSort } from "../backend/types";
import type { SaveDialog } from "../shell/facilities";
import type { AppSignals } from "../state/appSignals";
import type { AnalysisPreset } from "../state/types";
import { deriveAnalysisPresetParams } from "../sources/params";
import { fileNameOf } from "../transport/pans";
import { errorText } from "../transport/settingsSequence";
import { stemOf, wavFilters } from "./recording";

/** The preset of a fresh analysis, for the orders that need one. */
export const exportPreset: Partial<Record<ExportSort, AnalysisPreset>> = { novelty: "B", loops: "E" };

const baseNameLimit = 120;

/** The file name proposed for an export of `sourcePath` in `mode` with n markers. */
export function exportFileName(sourcePath: string, mode: ExportSort, markers: number): string {
  const base =
    stemOf(fileNameOf(sourcePath))
      .replace(/[^A-Za-z0-9._-]+/g, "_")
      .replace(/^_+|_+$/g, "")
      .slice(0, baseNameLimit) || "export";
  return `${base}__${mode}__markers-${markers}.wav`;
}

export interface ExportInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "analysis" | "exporting">;
  save: SaveDialog;
}

export function makeExportHandlers({ appSignals, backend, save }: ExportInput) {
  const { analysis, transport, sources } = appSignals;
  const status = analysis.setStatus;

  const exportWav = (mode: ExportSort): Promise<void> =>
    untrack(async () => {
      const slot = sources.selectedLayerSlot();
      const source = slot === null ? null : sources.sourceSlots()[slot];
      if (slot === null || !source) {
        status("Select a loaded layer first.");
        return;
      }
      const label = `Layer ${slot + 1}`;
      try {
        status(`Preparing ${mode} export for ${label}...`);
        let result: AnalysisResult = source.analysis;
        const preset = exportPreset[mode];
        if (preset) {
          const params = deriveAnalysisPresetParams(preset, analysis.params());
          status(`Analysing ${label} for ${mode} export (${preset})...`);
          result = await backend.analysis.analyzeAudio({
            path: source.path,
            params,
            preNormalize: transport.preNormalize(),
            loopLocked: mode === "loops",
          });
        }
        const markers = result.segments?.length ?? 0;
        status(
          preset
            ? `Analysis ready (${markers} markers). Choose export location...`
            : `Export data ready (${markers} markers). Choose export location...`,
        );
        const outputPath = await save({ defaultPath: exportFileName(source.path, mode, markers), filters: wavFilters });
        if (!outputPath) return;
        status(`Writing ${mode} WAV from ${label}...`);
        await backend.exporting.exportWav({
          path: source.path,
          outputPath,
          analysis: result,
          sort: mode,
          reverse: false,
        });
        status(`Exported WAV (${mode}) from ${label} with ${markers} markers.`);
      } catch (error) {
        console.error("WAV export failed:", error);
        status(`Export failed: ${errorText(error)}`);
      }
    });

  return { exportWav };
}
