import {
  initialMapFields,
  initialSourcesFields,
  initialTransportFields,
  initialWindowFields,
  type AppSignals,
} from "../state/appSignals";

const fresh = {
  transport: initialTransportFields(),
  map: initialMapFields(),
  window: initialWindowFields(),
  sources: initialSourcesFields(),
};

/** True when the document differs from a fresh one. */
export function hasUnsavedSessionChanges(s: AppSignals): boolean {
  const { analysis, transport, window: win, map, sources, postcards } = s;
  if (sources.sourceSlots().some((slot) => slot !== null)) return true;
  if (postcards.postcards().length > 0) return true;
  if (win.windowTableFilePath()) return true;
  if (analysis.analysis() !== null) return true;
  if (transport.looping() || map.contourFollow()) return true;
  const differs: [unknown, unknown][] = [
    [transport.preNormalize(), fresh.transport.preNormalize],
    [transport.playMode(), fresh.transport.playMode],
    [transport.loopMode(), fresh.transport.loopMode],
    [transport.loopOverlap(), fresh.transport.loopOverlap],
    [transport.cloudDensity(), fresh.transport.cloudDensity],
    [transport.cloudCost(), fresh.transport.cloudCost],
    [transport.cloudIris(), fresh.transport.cloudIris],
    [transport.outputAttenDb(), fresh.transport.outputAttenDb],
    [transport.stereoWidth(), fresh.transport.stereoWidth],
    [transport.delayDiv(), fresh.transport.delayDiv],
    [transport.delayTone(), fresh.transport.delayTone],
    [transport.delayFeedback(), fresh.transport.delayFeedback],
    [transport.delayMix(), fresh.transport.delayMix],
    [transport.reverbSend(), fresh.transport.reverbSend],
    [transport.reverbMix(), fresh.transport.reverbMix],
    [transport.spatialisation(), fresh.transport.spatialisation],
    [map.snapToGrid(), fresh.map.snapToGrid],
    [map.gridBpm(), fresh.map.gridBpm],
    [map.contourFollowBpm(), fresh.map.contourFollowBpm],
    [map.contourFollowRateMode(), fresh.map.contourFollowRateMode],
    [win.useSegmentDuration(), fresh.window.useSegmentDuration],
    [win.segmentBurnFades(), fresh.window.segmentBurnFades],
    [sources.waveformAutoSelect(), fresh.sources.waveformAutoSelect],
    [win.windowPresetActiveId(), fresh.window.windowPresetActiveId],
  ];
  if (differs.some(([value, fresh]) => value !== fresh)) return true;
  return Math.abs(map.plasmaSeed() - fresh.map.plasmaSeed) > 1e-6;
}

export const newSessionMessage = "You have unsaved changes. New will discard current session edits. Continue?";
