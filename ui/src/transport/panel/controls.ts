/*
 * What the transport panel reads and calls, gathered once by the root
 * component: the store, the transport machine and the handlers of the
 * features behind each control, handed in as a typed record (absent
 * features make their controls inert).
 */
import type { Accessor } from "solid-js";
import type { Backend } from "../../backend/commands";
import type { AppSignals } from "../../state/appSignals";
import type { PlayMode } from "../../state/types";
import type { FeatureArgs, Optional } from "../../app/features";
import type { TransportState } from "../machine";
import type { SpatialisationMode } from "../../backend/types";

/** The other features' handlers the panel's controls call. */
type PanelFeatureName =
  | "togglePostcardsDrawer"
  | "toggleRecording"
  | "handleContourFollowToggle"
  | "unloadSourceSlot"
  | "pickFileForSlot"
  | "toggleSlotMuted"
  | "setLayerAttenuation"
  | "midiState"
  | "selectMidiInput"
  | "selectMidiInputChannel"
  | "selectMidiOutput"
  | "selectMidiOutputChannel"
  | "beginMidiLearnXyX"
  | "beginMidiLearnXyY"
  | "refreshMidiInputs"
  | "selectContourSeed"
  | "regenerateContours"
  | "resetContourFollowPaths"
  | "exportWav";

/** Each answers undefined and does nothing while its feature is not built. */
export type PanelFeatures = { [K in PanelFeatureName]: Optional<K> };

/** The handlers behind the panel's own controls, whose answers the controls drop. */
type ControlFeatureName =
  | "toggleTransportMachine"
  | "choosePlayMode"
  | "toggleLoopMode"
  | "toggleLoopOverlap"
  | "setSpatialisation"
  | "setLayerRateDial"
  | "resetLayerRateDial"
  | "setLimiterEnabledAndApply"
  | "setSegmentBurnFadesAndApply"
  | "setPreNormalizeAndDirty"
  | "applyOversamplingMode";

type ControlFeatures = { [K in ControlFeatureName]: Optional<K> };

/** Other features' handlers as the panel reaches them, each inert while its feature is not built. */
export type TransportControlDeps = PanelFeatures &
  ControlFeatures & {
    transportState: Optional<"transportState">;
    /** Whether the feature of a handler is built. */
    has(name: PanelFeatureName): boolean;
  };

export interface TransportControls extends PanelFeatures {
  signals: AppSignals;
  backend: Pick<Backend, "audio" | "playback">;
  transportState: Accessor<TransportState>;
  quantizedGlobalBpm: Accessor<number>;
  toggleTransport(): void;
  choosePlayMode(mode: PlayMode | null): void;
  toggleLoopMode(): void;
  toggleLoopOverlap(): void;
  setSpatialisation(mode: SpatialisationMode): void;
  setLayerRateDial(slot: number, dial: number): void;
  resetLayerRateDial(slot: number): void;
  setLimiterEnabledAndApply(enabled: boolean): void;
  setSegmentBurnFadesAndApply(enabled: boolean): void;
  setPreNormalizeAndDirty(value: boolean): void;
  applyOversamplingMode(mode: "1x" | "auto", message?: string): void;
  /** Whether the feature of a handler is built. */
  has(name: PanelFeatureName): boolean;
}

export function makeTransportControls(parts: {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio" | "playback">;
  deps: TransportControlDeps;
  quantizedGlobalBpm: Accessor<number>;
}): TransportControls {
  const { deps } = parts;
  const controls: ControlFeatures = deps;
  const fire =
    <K extends ControlFeatureName>(name: K) =>
    (...args: FeatureArgs<K>) => {
      void controls[name](...args);
    };
  return {
    signals: parts.appSignals,
    backend: parts.backend,
    // Paused until the transport machine is built.
    transportState: () => deps.transportState() ?? "paused",
    quantizedGlobalBpm: parts.quantizedGlobalBpm,
    toggleTransport: fire("toggleTransportMachine"),
    choosePlayMode: fire("choosePlayMode"),
    toggleLoopMode: fire("toggleLoopMode"),
    toggleLoopOverlap: fire("toggleLoopOverlap"),
    setSpatialisation: fire("setSpatialisation"),
    setLayerRateDial: fire("setLayerRateDial"),
    resetLayerRateDial: fire("resetLayerRateDial"),
    setLimiterEnabledAndApply: fire("setLimiterEnabledAndApply"),
    setSegmentBurnFadesAndApply: fire("setSegmentBurnFadesAndApply"),
    setPreNormalizeAndDirty: fire("setPreNormalizeAndDirty"),
    applyOversamplingMode: fire("applyOversamplingMode"),
    togglePostcardsDrawer: deps.togglePostcardsDrawer,
    toggleRecording: deps.toggleRecording,
    handleContourFollowToggle: deps.handleContourFollowToggle,
    unloadSourceSlot: deps.unloadSourceSlot,
    pickFileForSlot: deps.pickFileForSlot,
    toggleSlotMuted: deps.toggleSlotMuted,
    setLayerAttenuation: deps.setLayerAttenuation,
    midiState: deps.midiState,
    selectMidiInput: deps.selectMidiInput,
    selectMidiInputChannel: deps.selectMidiInputChannel,
    selectMidiOutput: deps.selectMidiOutput,
    selectMidiOutputChannel: deps.selectMidiOutputChannel,
    beginMidiLearnXyX: deps.beginMidiLearnXyX,
    beginMidiLearnXyY: deps.beginMidiLearnXyY,
    refreshMidiInputs: deps.refreshMidiInputs,
    selectContourSeed: deps.selectContourSeed,
    regenerateContours: deps.regenerateContours,
    resetContourFollowPaths: deps.resetContourFollowPaths,
    exportWav: deps.exportWav,
    has: deps.has,
  };
}
