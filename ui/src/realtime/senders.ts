/*
 * Setting senders: store the value, send it, log a failure. The realtime
 * panel's parameters go out only while audio runs (starting audio sends them
 * all); the iris goes out whenever a pin is placed, since the pin levels
 * depend on it. The layer rate, limiter and tiny-fades senders serve the
 * transport panel.
 */
import { clampParam, parameters } from "../backend/params";
import { createEffect, on, untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import type { AppSignals } from "../state/appSignals";
import { dialToRate, quantizedBpm, rateToDial, replaceAt } from "../state/helpers";
import type { Point } from "../backend/types";
import type { PlacedPin } from "../pin/repin";
import { durationBounds, musicalDurationFromIndex, segmentDurationFromPosition } from "./format";

export interface SendersInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio" | "playback">;
  /** The pin and map size, when a pin is placed and the map canvas exists. */
  placedPin?: () => PlacedPin | null;
  updatePin?: (pin: Point, width: number, height: number) => unknown;
}

const logFailure = (command: string) => (error: unknown) => console.error(`${command} failed:`, error);
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const clamp01 = (x: number) => clamp(x, 0, 1);
const finiteOr = (x: number, fallback: number) => (Number.isFinite(x) ? x : fallback);

export function makeRealtimeSenders({ appSignals, backend, placedPin, updatePin }: SendersInput) {
  const { analysis, app, transport, window: win, sources, map } = appSignals;
  // Analysis settings count as changed only when a file is selected.
  const markDirty = () => app.setSettingsDirty(analysis.audioPath() !== null);
  const running = () => untrack(transport.audioRunning);
  const whenRunning = (command: string, send: () => Promise<unknown>) => {
    if (running()) void send().catch(logFailure(command));
  };

  const setLayerRateDial = (slot: number, dial: number) => {
    const d = clamp01(finiteOr(dial, 0.5));
    sources.setLayerRateDials((dials) => replaceAt(dials, slot, d));
    return backend.audio.setLayerRate(slot, dialToRate(d)).catch(logFailure("set_layer_rate"));
  };

  const resetLayerRateDial = (slot: number) => {
    sources.setLayerRateDials((dials) => replaceAt(dials, slot, rateToDial(1)));
    return backend.audio.setLayerRate(slot, 1).catch(logFailure("set_layer_rate"));
  };

  const setLimiterEnabledAndApply = (enabled: boolean) => {
    transport.setLimiterEnabled(enabled);
    return backend.audio.setLimiterEnabled(enabled).catch(logFailure("set_limiter_enabled"));
  };

  const setSegmentBurnFadesAndApply = (enabled: boolean) => {
    win.setSegmentBurnFades(enabled);
    markDirty();
    return backend.playback.setSegmentBurnFades(enabled).catch(logFailure("set_segment_burn_fades"));
  };

  const setPreNormalizeAndDirty = (value: boolean) => {
    transport.setPreNormalize(value);
    markDirty();
  };

  const applyCloudDensity = (density: number) => {
    const v = clamp01(finiteOr(density, 0));
    transport.setCloudDensity(v);
    whenRunning("set_cloud_density", () => backend.playback.setCloudDensity(v));
  };

  const applyCloudIris = (iris: number) => {
    const v = clamp01(finiteOr(iris, 0));
    transport.setCloudIris(v);
    const at = placedPin?.();
    if (!at) return;
    void backend.playback.setCloudIris(v).catch(logFailure("set_cloud_iris"));
    updatePin?.(at.pin, at.width, at.height);
  };

  /** The duration input's position: a share of the segment, or a musical division index. */
  const applyWindowDuration = (position: number) => {
    const segment = untrack(win.useSegmentDuration);
    const bpm = untrack(map.gridBpm);
    const d = segment
      ? segmentDurationFromPosition(position)
      : musicalDurationFromIndex(position, bpm, quantizedBpm(bpm, untrack(map.bpmQuantizeFactor)));
    win.setWindowDuration(d);
    whenRunning("set_window_duration", () => backend.playback.setWindowDuration(d));
  };

  const applyWindowDurationDeviation = (deviation: number) => {
    const v = clamp(finiteOr(deviation, 0), 0, 0.5);
    win.setWindowDurationDeviation(v);
    whenRunning("set_window_duration_deviation", () => backend.playback.setWindowDurationDeviation(v));
  };

  const applyWindowMorph = (morph: number) => {
    const v = clamp01(finiteOr(morph, 0));
    win.setWindowMorph(v);
    whenRunning("set_window_morph", () => backend.playback.setWindowMorph(v));
  };

  const applyOutputAttenDb = (db: number) => {
    const v = clampParam("outputAttenuationDb", finiteOr(db, parameters.outputAttenuationDb.default));
    transport.setOutputAttenDb(v);
    whenRunning("set_output_attenuation", () => backend.playback.setOutputAttenuation(v));
  };

  const applyStereoWidth = (width: number) => {
    const v = clampParam("stereoWidth", finiteOr(width, parameters.stereoWidth.default));
    transport.setStereoWidth(v);
    whenRunning("set_stereo_width", () => backend.audio.setStereoWidth(v));
  };

  // The duration mode the duration was last fitted to.
  let fittedMode = untrack(win.useSegmentDuration);

  /**
   * Fits the duration to a new mode's bounds; only the user's switch to
   * segment mode resets it to the whole segment, so a session or postcard
   * that writes mode and duration together keeps its duration.
   */
  const fitDurationToMode = (enabled: boolean, wholeSegment: boolean) => {
    fittedMode = enabled;
    const [lo, hi] = durationBounds(enabled);
    const current = untrack(win.windowDuration);
    const next = clamp(enabled && wholeSegment ? 1 : current, lo, hi);
    if (Math.abs(next - current) > 1e-6) {
      win.setWindowDuration(next);
      whenRunning("set_window_duration", () => backend.playback.setWindowDuration(next));
    }
    whenRunning("set_window_use_segment_duration", () => backend.playback.setWindowUseSegmentDuration(enabled));
  };

  const toggleUseSegmentDuration = () => {
    const enabled = !untrack(win.useSegmentDuration);
    fitDurationToMode(enabled, true);
    win.setUseSegmentDuration(enabled);
  };

  // Any other writer of the mode (session load, new session, postcard recall).
  createEffect(
    on(
      win.useSegmentDuration,
      (enabled) => {
        if (enabled !== fittedMode) fitDurationToMode(enabled, false);
      },
      { defer: true },
    ),
  );

  return {
    setLayerRateDial,
    resetLayerRateDial,
    setLimiterEnabledAndApply,
    setSegmentBurnFadesAndApply,
    setPreNormalizeAndDirty,
    applyCloudDensity,
    applyCloudIris,
    applyWindowDuration,
    applyWindowDurationDeviation,
    applyWindowMorph,
    applyOutputAttenDb,
    applyStereoWidth,
    toggleUseSegmentDuration,
  };
}

export type RealtimeSenders = ReturnType<typeof makeRealtimeSenders>;
