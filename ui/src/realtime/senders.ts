/* Setting senders whose controls live in the transport panel: store the value, send it, log a failure. */
import type { Backend } from "../backend/commands";
import type { AppSignals } from "../state/appSignals";
import { dialToRate, rateToDial, replaceAt } from "../state/helpers";

export interface SendersInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio" | "playback">;
}

const logFailure = (command: string) => (error: unknown) => console.error(`${command} failed:`, error);
const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

export function makeRealtimeSenders({ appSignals, backend }: SendersInput) {
  const { analysis, app, transport, window: win, sources } = appSignals;
  // Analysis settings count as changed only when a file is selected.
  const markDirty = () => app.setSettingsDirty(analysis.audioPath() !== null);

  const setLayerRateDial = (slot: number, dial: number) => {
    const d = clamp01(Number.isFinite(dial) ? dial : 0.5);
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

  return {
    setLayerRateDial,
    resetLayerRateDial,
    setLimiterEnabledAndApply,
    setSegmentBurnFadesAndApply,
    setPreNormalizeAndDirty,
  };
}

export type RealtimeSenders = ReturnType<typeof makeRealtimeSenders>;
