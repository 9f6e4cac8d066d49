/*
 * What the transport panel reads and calls, gathered once by the root
 * component: the store, the transport machine and the handlers of the
 * features behind each control (absent features make their controls inert).
 */
import type { Accessor } from "solid-js";
import type { Backend } from "../../backend/commands";
import type { AppSignals } from "../../state/appSignals";
import type { PlayMode } from "../../state/types";
import type { FeatureArgs, FeatureName, FeatureRegistry, Optional } from "../../app/features";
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
  features: FeatureRegistry;
  transportState: Accessor<TransportState>;
  quantizedGlobalBpm: Accessor<number>;
}): TransportControls {
  const { features } = parts;
  const late =
    <K extends FeatureName>(name: K) =>
    (...args: FeatureArgs<K>) => {
      void features.optional(name)(...args);
    };
  return {
    signals: parts.appSignals,
    backend: parts.backend,
    transportState: parts.transportState,
    quantizedGlobalBpm: parts.quantizedGlobalBpm,
    toggleTransport: late("toggleTransportMachine"),
    choosePlayMode: late("choosePlayMode"),
    toggleLoopMode: late("toggleLoopMode"),
    toggleLoopOverlap: late("toggleLoopOverlap"),
    setSpatialisation: late("setSpatialisation"),
    setLayerRateDial: late("setLayerRateDial"),
    resetLayerRateDial: late("resetLayerRateDial"),
    setLimiterEnabledAndApply: late("setLimiterEnabledAndApply"),
    setSegmentBurnFadesAndApply: late("setSegmentBurnFadesAndApply"),
    setPreNormalizeAndDirty: late("setPreNormalizeAndDirty"),
    applyOversamplingMode: late("applyOversamplingMode"),
    togglePostcardsDrawer: features.optional("togglePostcardsDrawer"),
    toggleRecording: features.optional("toggleRecording"),
    handleContourFollowToggle: features.optional("handleContourFollowToggle"),
    unloadSourceSlot: features.optional("unloadSourceSlot"),
    pickFileForSlot: features.optional("pickFileForSlot"),
    toggleSlotMuted: features.optional("toggleSlotMuted"),
    setLayerAttenuation: features.optional("setLayerAttenuation"),
    midiState: features.optional("midiState"),
    selectMidiInput: features.optional("selectMidiInput"),
    selectMidiInputChannel: features.optional("selectMidiInputChannel"),
    selectMidiOutput: features.optional("selectMidiOutput"),
    selectMidiOutputChannel: features.optional("selectMidiOutputChannel"),
    beginMidiLearnXyX: features.optional("beginMidiLearnXyX"),
    beginMidiLearnXyY: features.optional("beginMidiLearnXyY"),
    refreshMidiInputs: features.optional("refreshMidiInputs"),
    selectContourSeed: features.optional("selectContourSeed"),
    regenerateContours: features.optional("regenerateContours"),
    resetContourFollowPaths: features.optional("resetContourFollowPaths"),
    exportWav: features.optional("exportWav"),
    has: (name) => features.has(name),
  };
}
