/*
 * The four source slots: choosing a file, preparing it, claiming a slot,
 * muting, layer gain and unloading.
 */
import { batch, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Features } from "../app/features";
import { placedPin } from "../pin/repin";
import { replaceAt } from "../state/helpers";
import type { ParamText } from "./params";
import {
  deriveAnalysisPresetParams,
  defaultAnalysisParamText,
  lastPathComponent,
  presetLabel,
  readyLine,
} from "./params";
import { runStarts } from "./runState";
import { isLoopActive } from "../transport/playMode";
import { errorText } from "../transport/settingsSequence";

export const audioFileFilter = { name: "Audio", extensions: ["wav", "aif", "aiff", "flac"] };
const minOverviewBins = 1024;

export interface SourceSlotDeps {
  /** The page's own confirmation box. */
  pageConfirm(message: string): boolean;
  devicePixelRatio(): number;
  setParamText(text: ParamText): void;
  recomputeMetaMap: Features["recomputeMetaMap"];
  updateLoopingState: Features["updateLoopingState"];
}

const normalisePath = (p: string) => p.replace(/\\/g, "/");

export function makeSourceSlotHandlers(c: CommonInput, deps: SourceSlotDeps) {
  const { appSignals, runtime, backend } = c;
  const { analysis, sources, map, app, transport } = appSignals;

  const isSlotMuted = (slot: number) => sources.mutedSlots()[slot] === true;

  const findSourceSlotByPath = (path: string | null | undefined): number | null => {
    if (!path) return null;
    const wanted = normalisePath(path);
    const i = sources.sourceSlots().findIndex((s) => s !== null && normalisePath(s.path) === wanted);
    return i >= 0 ? i : null;
  };

  const claimNextSourceSlot = (): number => {
    const slots = sources.sourceSlots();
    const m = sources.nextSourceSlot();
    for (let k = 0; k < slots.length; k++) {
      const v = (m + k) % slots.length;
      if (slots[v] === null) {
        sources.setNextSourceSlot((v + 1) % slots.length);
        return v;
      }
    }
    sources.setNextSourceSlot((m + 1) % slots.length);
    return m;
  };

  const canvasBins = () => {
    const canvas = c.getCanvasRef();
    if (!canvas) return minOverviewBins;
    return Math.max(minOverviewBins, Math.floor(canvas.width / (deps.devicePixelRatio() || 1)));
  };

  /** What a selection replaces, put back when its file cannot be prepared. */
  const selectionNow = () =>
    untrack(() => ({
      audioPath: analysis.audioPath(),
      pendingAnalysisPath: analysis.pendingAnalysisPath(),
      analysisTargetSlot: sources.analysisTargetSlot(),
      activeSourceSlot: sources.activeSourceSlot(),
      selectedLayerSlot: sources.selectedLayerSlot(),
    }));

  /** A file that is not audio never becomes the selection, and the empty slot it claimed is offered again. */
  const undoSelection = (path: string, slot: number, before: ReturnType<typeof selectionNow>) =>
    untrack(() => {
      if (analysis.audioPath() === path) {
        analysis.setAudioPath(before.audioPath);
        analysis.setPendingAnalysisPath(before.pendingAnalysisPath);
        sources.setAnalysisTargetSlot(before.analysisTargetSlot);
        sources.setActiveSourceSlot(before.activeSourceSlot);
        sources.setSelectedLayerSlot(before.selectedLayerSlot);
        analysis.setAnalysisKey((k) => k + 1);
      }
      const slots = sources.sourceSlots();
      if (slots[slot] === null && sources.nextSourceSlot() === (slot + 1) % slots.length)
        sources.setNextSourceSlot(slot);
    });

  async function loadSelectionIntoSlot(path: string, slot: number): Promise<void> {
    const name = lastPathComponent(path);
    backend.analysis.cancelAnalysis().catch(() => {});
    const before = selectionNow();
    batch(() => {
      sources.setAnalysisTargetSlot(slot);
      sources.setActiveSourceSlot(slot);
      sources.setSelectedLayerSlot(slot);
      analysis.setAudioPath(path);
      analysis.setPendingAnalysisPath(path);
      analysis.setStatus(`Selected: ${name} -> slot ${slot + 1}`);
      analysis.setAnalysisKey((k) => k + 1);
      analysis.setSelectedIdx(null);
      analysis.setBusy(true);
      analysis.setProgress(0);
      analysis.setStatus(`Loading: ${name}`);
    });
    const token = analysis.setEstimateToken((t) => t + 1);
    const runsAtStart = runStarts(runtime);
    let failure: string | null = null;
    try {
      const answer = await backend.analysis.prepareAudio({
        path,
        bins: canvasBins(),
        preNormalize: untrack(transport.preNormalize),
        outputSampleRateHz: untrack(transport.outputSampleRateHz),
      });
      batch(() => {
        analysis.setPreAnalysisParams(answer.params);
        if (untrack(analysis.estimateToken) === token && untrack(analysis.audioPath) === path) {
          const preset = untrack(analysis.activeAnalysisPreset) ?? "A";
          const derived = deriveAnalysisPresetParams(preset, answer.params);
          analysis.setParams(derived);
          deps.setParamText(defaultAnalysisParamText(derived));
          analysis.setActiveAnalysisPreset(preset);
        }
        analysis.setOverview(Array.isArray(answer.overview) ? answer.overview : []);
      });
    } catch (error) {
      console.error("prepare_audio failed:", error);
      failure = errorText(error);
    } finally {
      // A newer selection or a run started meanwhile owns busy and the status now.
      if (untrack(analysis.estimateToken) === token && runStarts(runtime) === runsAtStart) {
        batch(() => {
          analysis.setBusy(false);
          if (failure !== null) {
            undoSelection(path, slot, before);
            analysis.setProgress(0);
            analysis.setStatus(`Loading ${name} failed: ${failure}`);
            return;
          }
          analysis.setProgress(100);
          analysis.setStatus(readyLine(name, slot + 1, presetLabel(untrack(analysis.activeAnalysisPreset))));
          app.setSettingsDirty(true);
        });
      }
    }
  }

  const pick = async (): Promise<string | null> => {
    const chosen = await c.open({ multiple: false, filters: [audioFileFilter] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    return typeof path === "string" && path !== "" ? path : null;
  };

  const pickFile = async () => {
    const path = await pick();
    if (path) await loadSelectionIntoSlot(path, claimNextSourceSlot());
  };

  const pickFileForSlot = async (slot: number) => {
    const path = await pick();
    if (path) await loadSelectionIntoSlot(path, slot);
  };

  const recomputeMetaMap = () =>
    Promise.resolve()
      .then(() => deps.recomputeMetaMap())
      .catch((error) => console.error("recomputeMetaMap failed:", error));

  const updateLoopingState = () =>
    Promise.resolve()
      .then(() => deps.updateLoopingState())
      .catch((error) => console.error("updateLoopingState failed:", error));

  async function unloadSourceSlot(slot: number): Promise<void> {
    if (!untrack(sources.sourceSlots)[slot]) return;
    if (!deps.pageConfirm(`Unload source ${slot + 1}?`)) return;
    backend.audio.clearSourceSlot(slot).catch((error) => console.error("clear_source_slot failed:", error));
    const wasActive = untrack(sources.activeSourceSlot) === slot;
    const wasLooping = untrack(transport.looping);
    batch(() => {
      sources.setSourceSlots((s) => replaceAt(s, slot, null));
      sources.setMutedSlots((s) => replaceAt(s, slot, false));
      sources.setSlotAttenuations((s) => replaceAt(s, slot, 1));
      sources.setLayerMeters((s) => replaceAt(s, slot, 0));
      if (wasActive) {
        sources.setActiveSourceSlot(null);
        sources.setSelectedLayerSlot(null);
        sources.setAnalysisTargetSlot(null);
        map.setPinPosition(null);
        analysis.setSelectedIdx(null);
        analysis.setHoverIdx(null);
        analysis.setAnalysis(null);
        analysis.setAudioPath(null);
        analysis.setOverview([]);
        if (wasLooping) transport.setLooping(false);
      }
      if (untrack(sources.sourceSlots).every((s) => s === null)) {
        analysis.setAnalysis(null);
        analysis.setAudioPath(null);
        analysis.setOverview([]);
      }
    });
    // The runtime keeps its merged engine after a slot is cleared: the loops
    // are rebuilt so the level stream steers the remaining slots' segments.
    if (wasLooping) await updateLoopingState();
    await recomputeMetaMap();
    c.renderStatic();
  }

  const repinIfPlaced = () => {
    const at = placedPin(c);
    if (at) c.updatePin(at.pin, at.width, at.height);
  };

  const toggleSlotMuted = (slot: number) => {
    if (!untrack(sources.sourceSlots)[slot]) return;
    const muted = !isSlotMuted(slot);
    sources.setMutedSlots((s) => replaceAt(s, slot, muted));
    analysis.setStatus(`Layer ${slot + 1} ${muted ? "muted" : "unmuted"}.`);
    repinIfPlaced();
  };

  const setLayerAttenuation = (slot: number, value: number) => {
    const v = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 1));
    sources.setSlotAttenuations((s) => replaceAt(s, slot, v));
    if (untrack(() => transport.audioRunning() && isLoopActive(transport.playMode(), transport.looping())))
      repinIfPlaced();
  };

  return {
    isSlotMuted,
    findSourceSlotByPath,
    claimNextSourceSlot,
    toggleSlotMuted,
    setLayerAttenuation,
    pickFile,
    loadSelectionIntoSlot,
    pickFileForSlot,
    unloadSourceSlot,
  };
}
