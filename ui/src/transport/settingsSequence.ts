/* The ordered list of engine settings every loop-facing transport operation sends. */
import type { Backend } from "../backend/commands";
import type { PlayMode } from "../state/types";

export interface TransportSettings {
  segmentBurnFades: boolean;
  cloudDensity: number;
  cloudCost: number;
  cloudIris: number;
  maxSimultaneousGrains: number;
  snapToGrid: boolean;
  loopOverlap: boolean;
  globalBpm: number;
  outputAttenDb: number;
  stereoWidth: number;
  windowDuration: number;
  windowDurationDeviation: number;
  useSegmentDuration: boolean;
}

export interface SettingsStep {
  command: string;
  send: () => Promise<unknown>;
}

/**
 * The steps for a mode, in order. The cloud is switched on after its
 * parameters and off before them; the grid resync goes out only when asked
 * for and the grid is aligned.
 */
export function settingsSteps(
  b: Pick<Backend, "audio" | "playback">,
  mode: PlayMode,
  s: TransportSettings,
  withResync: boolean,
): SettingsStep[] {
  const step = (command: string, send: () => Promise<unknown>): SettingsStep => ({ command, send });
  const cloudParams = [
    step("set_cloud_density", () => b.playback.setCloudDensity(s.cloudDensity)),
    step("set_cloud_cost", () => b.playback.setCloudCost(s.cloudCost)),
    step("set_cloud_iris", () => b.playback.setCloudIris(s.cloudIris)),
    step("set_max_simultaneous_grains", () => b.playback.setMaxSimultaneousGrains(s.maxSimultaneousGrains)),
  ];
  const cloudMode = step("set_cloud_mode", () => b.playback.setCloudMode(mode === "cloud"));
  return [
    step("set_segment_burn_fades", () => b.playback.setSegmentBurnFades(s.segmentBurnFades)),
    ...(mode === "cloud" ? [...cloudParams, cloudMode] : [cloudMode, ...cloudParams]),
    step("set_bpm_align", () => b.audio.setBpmAlign(s.snapToGrid)),
    step("set_loop_overlap", () => b.audio.setLoopOverlap(s.loopOverlap)),
    step("set_global_bpm", () => b.audio.setGlobalBpm(s.globalBpm)),
    ...(withResync && s.snapToGrid ? [step("resync_bpm_grid", () => b.audio.resyncBpmGrid())] : []),
    step("set_output_attenuation", () => b.playback.setOutputAttenuation(s.outputAttenDb)),
    step("set_stereo_width", () => b.audio.setStereoWidth(s.stereoWidth)),
    step("set_window_duration", () => b.playback.setWindowDuration(s.windowDuration)),
    step("set_window_duration_deviation", () => b.playback.setWindowDurationDeviation(s.windowDurationDeviation)),
    step("set_window_use_segment_duration", () => b.playback.setWindowUseSegmentDuration(s.useSegmentDuration)),
  ];
}

/**
 * A rejection's text: a string as it is, an error's message, anything else as
 * JSON. Not the stack: WebKit's stack holds only the frames, so the back end's
 * words (and "closed channel") would be lost.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export const errorMessage = errorText;

export const isClosedChannel = (error: unknown): boolean => errorMessage(error).includes("closed channel");
