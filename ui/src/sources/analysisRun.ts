/*
 * One analysis run from the first command to the slot being loaded into the
 * engine, and stopping it. A newer run or a stop raises `runToken`, which
 * turns every later step of the older run into a no-op.
 */
import { batch, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Features } from "../app/features";
import type { AnalysisResult } from "../backend/types";
import { clampParam } from "../backend/params";
import { replaceAt } from "../state/helpers";
import type { ParamText } from "./params";
import { defaultAnalysisParamText, lastPathComponent, paramKeys, presetLabel, sanitizeAnalysisParams } from "./params";
import { countRunStart } from "./runState";
import { isLoopActive } from "../transport/playMode";

const minOverviewBins = 1024;

export interface AnalysisRunDeps {
  nextFrame(): Promise<void>;
  setParamText(text: ParamText): void;
  claimNextSourceSlot(): number;
  findSourceSlotByPath(path: string | null): number | null;
  updateLoopingState: Features["updateLoopingState"];
  now(): number;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function makeAnalysisRunHandlers(c: CommonInput, deps: AnalysisRunDeps) {
  const { appSignals, runtime, backend } = c;
  const { analysis, sources, map, app, transport } = appSignals;

  const choosePath = (): string | null => {
    const slots = sources.sourceSlots();
    const target = sources.analysisTargetSlot();
    const layer = sources.selectedLayerSlot();
    return (
      analysis.pendingAnalysisPath() ??
      (target !== null ? slots[target]?.path : undefined) ??
      (layer !== null ? slots[layer]?.path : undefined) ??
      analysis.audioPath()
    );
  };

  const chooseSlot = (path: string): number => {
    const slots = sources.sourceSlots();
    const layer = sources.selectedLayerSlot();
    return (
      sources.analysisTargetSlot() ??
      (layer !== null && slots[layer] ? layer : null) ??
      deps.findSourceSlotByPath(analysis.pendingAnalysisPath()) ??
      deps.findSourceSlotByPath(analysis.audioPath()) ??
      layer ??
      sources.activeSourceSlot() ??
      deps.findSourceSlotByPath(path) ??
      deps.claimNextSourceSlot()
    );
  };

  const bins = () => {
    const width = c.getCanvasRef()?.width ?? 0;
    const b = Math.floor(width / untrack(c.canvasScale));
    return b > 0 ? Math.max(minOverviewBins, b) : minOverviewBins;
  };

  const pans = (result: AnalysisResult) => (result.positions ?? []).map((p) => p * 2 - 1);

  async function runAnalysis(): Promise<void> {
    if (untrack(analysis.busy)) return;
    const path = untrack(choosePath);
    if (!path) {
      analysis.setStatus("Pick an audio file first.");
      return;
    }
    const name = lastPathComponent(path);
    const slot = untrack(() => chooseSlot(path));
    const preset = untrack(analysis.activeAnalysisPreset);
    const label = presetLabel(preset);
    const current = untrack(analysis.params);
    const params = sanitizeAnalysisParams(current);
    batch(() => {
      const anchors = untrack(c.mapAnchorPoints);
      if (anchors.length > 0) {
        map.setMapAnchorSnapshot(anchors.map((p) => [p[0], p[1]]));
        map.setMapAnchorKey((k) => k + 1);
      }
      sources.setAnalysisTargetSlot(slot);
      if (paramKeys.some((k) => params[k] !== current[k])) {
        analysis.setParams(params);
        deps.setParamText(defaultAnalysisParamText(params));
      }
      analysis.setBusy(true);
      analysis.setStatus(`Analysing... (Layer ${slot + 1}, ${label})`);
      analysis.setProgress(0);
      analysis.setAnalysisStartedAtMs(deps.now());
      analysis.setAnalysisEtaSec(untrack(analysis.analysisEstimateSec));
    });
    const token = ++runtime.analysis.runToken;
    countRunStart(runtime);
    const stale = () => runtime.analysis.runToken !== token;
    try {
      await backend.analysis.cancelAnalysis();
    } catch {
      // nothing was running
    }
    await deps.nextFrame();
    let result: AnalysisResult | null = null;
    try {
      if (stale()) return;
      await backend.playback.setMaxSimultaneousGrains(params.max_simultaneous_grains);
      const preNormalize = untrack(transport.preNormalize);
      result = await backend.analysis.analyzeAudio({ path, params, preNormalize, loopLocked: preset === "E" });
      if (stale()) return;
      const done = result;
      batch(() => {
        analysis.setAnalysis(done);
        analysis.setAnalysisKey((k) => k + 1);
        analysis.setSelectedIdx(null);
        analysis.setStatus(`Analysis complete. Segments: ${done.segments.length} (${label}).`);
        analysis.setProgress(100);
        app.setSettingsDirty(false);
      });
      const overview = await backend.analysis.getWaveformOverview({ path, bins: bins(), preNormalize });
      if (stale()) return;
      analysis.setOverview(Array.isArray(overview) ? overview : []);
      await backend.audio.loadSourceSlot({
        slot,
        path,
        segments: done.segments,
        rms: done.rms,
        points: done.points,
        pans: pans(done),
        loopMode: untrack(transport.loopMode),
        activate: false,
      });
      if (stale()) return;
      batch(() => {
        sources.setSourceSlots((s) => {
          // A loaded session's file analysed again keeps the name its archive recorded.
          const kept = s[slot]?.path === path ? s[slot]?.originalName : undefined;
          return replaceAt(s, slot, {
            path,
            filename: kept ?? name,
            ...(kept ? { originalName: kept } : {}),
            analysis: done,
            overview: Array.isArray(overview) ? overview : [],
          });
        });
        sources.setAnalysisTargetSlot(null);
        sources.setSelectedLayerSlot(slot);
        sources.setMutedSlots((m) => replaceAt(m, slot, false));
        sources.setSlotAttenuations((a) => replaceAt(a, slot, 1));
        const loaded = untrack(sources.sourceSlots).filter((s) => s !== null).length;
        if (loaded <= 1 && untrack(map.mapAnchorSlot) === null) {
          map.setMapAnchorSlot(slot);
          map.setMapAnchorSnapshot(done.points.map((p) => [p[0], p[1]]));
          map.setMapAnchorKey((k) => k + 1);
        }
      });
      if (preset === "E") {
        try {
          const tempo = await backend.analysis.estimateTempoForAudio({ path });
          if (!stale()) {
            const bpm = Number.isFinite(tempo?.bpm) ? clampParam("bpm", tempo.bpm) : 120;
            const confidence = Math.round(Math.min(1, Math.max(0, Number(tempo?.confidence) || 0)) * 100);
            batch(() => {
              map.setContourFollowBpm(bpm);
              map.setGridBpm(bpm);
              map.setSnapToGrid(true);
              analysis.setStatus(`Loop Locked: tempo ${bpm.toFixed(1)} BPM (confidence ${confidence}%)`);
            });
          }
        } catch (error) {
          console.error("estimate_tempo_for_audio failed:", error);
        }
      }
      if (stale()) return;
      batch(() => {
        sources.setActiveSourceSlot(slot);
        analysis.setAudioPath(null);
        analysis.setPendingAnalysisPath(null);
      });
      await deps.nextFrame();
      c.renderStatic();
      if (untrack(() => transport.audioRunning() && isLoopActive(transport.playMode(), transport.looping()))) {
        if (untrack(transport.recording)) {
          transport.setPendingLoopingUpdate(true);
        } else {
          await deps.updateLoopingState();
          const pin = untrack(map.pinPosition);
          if (pin && !stale()) {
            const v = untrack(c.viewport);
            c.updatePin(pin, v.width, v.height);
          }
        }
      }
    } catch (error) {
      if (!stale()) {
        const text = errorText(error);
        if (text.includes("analysis_cancelled")) {
          analysis.setStatus("Analysis cancelled.");
        } else {
          console.error("Analysis failed:", text);
          analysis.setStatus(`Analysis failed: ${text}`);
        }
      }
    } finally {
      if (!stale()) {
        batch(() => {
          analysis.setBusy(false);
          analysis.setAnalysisStartedAtMs(null);
          analysis.setAnalysisEtaSec(null);
        });
      }
    }
  }

  function stopAnalysis(): void {
    runtime.analysis.runToken += 1;
    batch(() => {
      analysis.setBusy(false);
      analysis.setAnalysisStartedAtMs(null);
      analysis.setAnalysisEtaSec(null);
      analysis.setStatus("Stopping analysis...");
      analysis.setProgress(0);
    });
    backend.analysis.cancelAnalysis().catch((error) => console.error("cancel_analysis failed:", error));
  }

  return { runAnalysis, stopAnalysis };
}
