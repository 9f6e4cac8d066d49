/* The parameter fields and the five presets. */
import { batch, createSignal, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { AnalysisPreset } from "../state/types";
import {
  defaultAnalysisParamText,
  deriveAnalysisPresetParams,
  lastPathComponent,
  odd,
  parseParamText,
  presetLabel,
  presetRow,
  readyLine,
  type ParamKey,
  type ParamText,
} from "./params";

export function makeAnalysisParamHandlers(c: CommonInput) {
  const { analysis, app, sources } = c.appSignals;
  const [paramText, setParamText] = createSignal<ParamText>(defaultAnalysisParamText(untrack(analysis.params)));

  const readyLayer = () =>
    1 + (sources.analysisTargetSlot() ?? sources.selectedLayerSlot() ?? sources.activeSourceSlot() ?? 0);

  const applyAnalysisPreset = (letter: AnalysisPreset) =>
    untrack(() => {
      const base = analysis.preAnalysisParams() ?? analysis.params();
      const derived = deriveAnalysisPresetParams(letter, base);
      batch(() => {
        analysis.setParams(derived);
        setParamText(defaultAnalysisParamText(derived));
        analysis.setActiveAnalysisPreset(letter);
        analysis.setStatus(`Analysis preset: ${presetRow(letter).description}`);
        app.setSettingsDirty(true);
        const path = analysis.audioPath();
        if (path) analysis.setStatus(readyLine(lastPathComponent(path), readyLayer(), presetLabel(letter)));
      });
      console.log("Analysis preset applied:", JSON.stringify(derived));
    });

  const updateParam = (key: ParamKey, text: string) =>
    untrack(() => {
      batch(() => {
        setParamText((t) => ({ ...t, [key]: text }));
        analysis.setActiveAnalysisPreset(null);
        // A text that is no number yet leaves the value, not the rest of the edit.
        const value = parseParamText(text);
        if (value !== null) analysis.setParams((p) => ({ ...p, [key]: key === "novelty_kernel" ? odd(value) : value }));
        const path = analysis.audioPath();
        app.setSettingsDirty(path !== null);
        if (path) analysis.setStatus(readyLine(lastPathComponent(path), readyLayer(), presetLabel(null)));
      });
    });

  return { applyAnalysisPreset, updateParam, paramText, setParamText };
}
