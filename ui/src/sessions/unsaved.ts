import type { AppSignals } from "../state/appSignals";

/** True when the document differs from a fresh one. */
export function hasUnsavedSessionChanges(s: AppSignals): boolean {
  const { analysis, transport, window: win, map, sources, postcards } = s;
  if (sources.sourceSlots().some((slot) => slot !== null)) return true;
  if (postcards.postcards().length > 0) return true;
  if (win.windowTableFilePath()) return true;
  if (analysis.analysis() !== null) return true;
  if (transport.looping() || map.contourFollow()) return true;
  const differs: [unknown, unknown][] = [
    [transport.preNormalize(), true],
    [transport.playMode(), "oneShot"],
    [transport.loopMode(), "forward"],
    [transport.loopOverlap(), true],
    [transport.cloudDensity(), 0.33],
    [transport.cloudCost(), 3],
    [transport.cloudIris(), 0.03],
    [transport.outputAttenDb(), 0],
    [transport.stereoWidth(), 1],
    [transport.delayDiv(), 0.5],
    [transport.delayTone(), 0.5],
    [transport.delayFeedback(), 0.35],
    [transport.delayMix(), 0],
    [transport.reverbSend(), 0],
    [transport.reverbMix(), 0.18],
    [transport.spatialisation(), "asFile"],
    [map.snapToGrid(), false],
    [map.gridBpm(), 140],
    [map.contourFollowBpm(), 60],
    [map.contourFollowRateMode(), "adapt"],
    [win.useSegmentDuration(), false],
    [win.segmentBurnFades(), true],
    [sources.waveformAutoSelect(), false],
    [win.windowPresetActiveId(), "flat"],
  ];
  if (differs.some(([value, fresh]) => value !== fresh)) return true;
  return Math.abs(map.plasmaSeed() - 0.6) > 1e-6;
}

export const newSessionMessage = "You have unsaved changes. New will discard current session edits. Continue?";
