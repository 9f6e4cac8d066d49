/*
 * What the realtime panel, the envelope thumbnail and the reject dialog read
 * and call: store values, derived values and the handlers of the realtime
 * feature, handed in as a typed record bound when called.
 */
import type { Accessor } from "solid-js";
import { useAppUiContext } from "../app/AppUiContext";
import type { FeatureArgs, Optional } from "../app/features";
import type { AppSignals } from "../state/appSignals";
import { windowPresets } from "../state/constants";
import type { PlayMode } from "../state/types";
import { envelopeIndexMax, envelopeIndexPresetId } from "./format";

export interface WindowPresetButton {
  id: string;
  label: string;
  icons: string[];
  /** The icons are still being rendered: the button shows neither icons nor its letter yet. */
  pending: boolean;
  active: boolean;
}

export interface RealtimeControls {
  audioRunning: Accessor<boolean>;
  playMode: Accessor<PlayMode>;
  cloudDensity: Accessor<number>;
  cloudIris: Accessor<number>;
  windowMorph: Accessor<number>;
  windowDuration: Accessor<number>;
  gridBpm: Accessor<number>;
  useSegmentDuration: Accessor<boolean>;
  windowDurationDeviation: Accessor<number>;
  outputAttenDb: Accessor<number>;
  stereoWidth: Accessor<number>;
  isWtWindowTable: Accessor<boolean>;
  windowPresets: Accessor<WindowPresetButton[]>;
  windowPresetActiveId: Accessor<string | null>;
  envelopeIndexMode: Accessor<boolean>;
  envelopeIndexMax: number;
  windowTablePath: Accessor<string | null>;
  windowThumbnailUrl: Accessor<string | null>;
  windowPlotFrames: Accessor<string[]>;
  windowRejectMessage: Accessor<string | null>;
  osPlatform: Accessor<string | null>;
  setCloudDensity: AppSignals["transport"]["setCloudDensity"];
  setCloudIris: AppSignals["transport"]["setCloudIris"];
  setWindowMorph: AppSignals["window"]["setWindowMorph"];
  setOutputAttenDb: AppSignals["transport"]["setOutputAttenDb"];
  setStereoWidth: AppSignals["transport"]["setStereoWidth"];
  applyCloudDensity(density: number): void;
  applyCloudIris(iris: number): void;
  applyWindowMorph(morph: number): void;
  applyWindowDuration(position: number): void;
  applyWindowDurationDeviation(deviation: number): void;
  applyOutputAttenDb(db: number): void;
  applyStereoWidth(width: number): void;
  toggleUseSegmentDuration(): void;
  pickWindowTable(): void;
  applyWindowPreset(id: string): void;
  dismissWindowReject(): void;
}

/** The realtime feature's handlers behind the controls, whose answers the controls drop. */
type RealtimeFeatureName =
  | "applyCloudDensity"
  | "applyCloudIris"
  | "applyWindowMorph"
  | "applyWindowDuration"
  | "applyWindowDurationDeviation"
  | "applyOutputAttenDb"
  | "applyStereoWidth"
  | "toggleUseSegmentDuration"
  | "pickWindowTable"
  | "applyWindowPreset"
  | "dismissWindowReject";

/** Each does nothing while the realtime feature is not built. */
export type RealtimeControlDeps = { [K in RealtimeFeatureName]: Optional<K> };

/** The preset buttons; `icons` is null until start-up has rendered them. */
export function windowPresetButtons(
  icons: Record<string, string[]> | null,
  activeId: string | null,
): WindowPresetButton[] {
  return windowPresets.map((p) => ({
    id: p.id,
    label: p.label,
    icons: icons?.[p.id] ?? [],
    pending: icons === null,
    active: p.id === activeId,
  }));
}

export function makeRealtimeControls(appSignals: AppSignals, deps: RealtimeControlDeps): RealtimeControls {
  const { app, transport, window: win, map } = appSignals;
  const call =
    <K extends RealtimeFeatureName>(name: K) =>
    (...args: FeatureArgs<K>) => {
      void deps[name](...args);
    };
  return {
    audioRunning: transport.audioRunning,
    playMode: transport.playMode,
    cloudDensity: transport.cloudDensity,
    cloudIris: transport.cloudIris,
    windowMorph: win.windowMorph,
    windowDuration: win.windowDuration,
    gridBpm: map.gridBpm,
    useSegmentDuration: win.useSegmentDuration,
    windowDurationDeviation: win.windowDurationDeviation,
    outputAttenDb: transport.outputAttenDb,
    stereoWidth: transport.stereoWidth,
    isWtWindowTable: win.windowTableIsMorphable,
    windowPresets: () => windowPresetButtons(win.windowPresetIcons(), win.windowPresetActiveId()),
    windowPresetActiveId: win.windowPresetActiveId,
    envelopeIndexMode: () => win.windowPresetActiveId() === envelopeIndexPresetId,
    envelopeIndexMax,
    windowTablePath: win.windowTablePath,
    windowThumbnailUrl: win.windowThumbnailUrl,
    windowPlotFrames: win.windowPlotFrames,
    windowRejectMessage: win.windowRejectMessage,
    osPlatform: app.osPlatform,
    setCloudDensity: transport.setCloudDensity,
    setCloudIris: transport.setCloudIris,
    setWindowMorph: win.setWindowMorph,
    setOutputAttenDb: transport.setOutputAttenDb,
    setStereoWidth: transport.setStereoWidth,
    applyCloudDensity: call("applyCloudDensity"),
    applyCloudIris: call("applyCloudIris"),
    applyWindowMorph: call("applyWindowMorph"),
    applyWindowDuration: call("applyWindowDuration"),
    applyWindowDurationDeviation: call("applyWindowDurationDeviation"),
    applyOutputAttenDb: call("applyOutputAttenDb"),
    applyStereoWidth: call("applyStereoWidth"),
    toggleUseSegmentDuration: call("toggleUseSegmentDuration"),
    pickWindowTable: call("pickWindowTable"),
    applyWindowPreset: call("applyWindowPreset"),
    dismissWindowReject: call("dismissWindowReject"),
  };
}

/** The realtime group of the interface context, for the panel, the thumbnail and the dialog. */
export const useRealtimeControls = () => useAppUiContext().realtimeControls();
