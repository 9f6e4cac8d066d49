/** The feature factories of the root component, in the order they are built. */
import { createEffect, on } from "solid-js";
import { browserContourDeps, createContourClient } from "../contour/client";
import { makeContourSeedHandlers } from "../contour/seed";
import { makeCanvasRenderer } from "../map/renderer";
import { makeMapPointerHandlers, storePinOnly } from "../map/pointer";
import { makeAnalysisParamHandlers } from "../sources/analysisParams";
import { makeAnalysisRunHandlers } from "../sources/analysisRun";
import { installAnalysisEstimate } from "../sources/estimate";
import { renderSourceSlotGlyph } from "../sources/glyphs";
import { makeSourceSlotHandlers } from "../sources/slots";
import { makePinHandlers } from "../pin/updatePin";
import { makeRealtimeFeature } from "../realtime/feature";
import { dialToRate } from "../state/helpers";
import { makeTransportMachine } from "../transport/machine";
import { makeTransportHandlers } from "../transport/operations";
import { makeAudioStartFailureHandler } from "../transport/startFailure";
import type { SettingsStore } from "../shell/facilities";
import type { FeatureFactory } from "./commonInput";
import { makeOversamplingHandlers } from "./oversampling";
import { recordingFeature } from "../recording/feature";
import { postcardsFeature } from "../postcards/feature";
import { makeSessionHandlers } from "../sessions/handlers";
import { makeWindowHandlers } from "../settings/feature";
import { makeGridFeature } from "../grid/feature";
import { makeContourFollowHandlers, type RingSnapshot } from "../contour/follow";
import { makeWaveformProperties } from "../waveform/properties";
import { BackendEvent } from "../backend/events";
import { makeOnboardingTour } from "../tour/onboarding";
import { createDriverOverlay } from "../tour/overlay";
import { makeMidiFeature } from "../midi/feature";

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export const featureFactories: readonly FeatureFactory[] = [
  (c) =>
    makeOversamplingHandlers({
      outputSampleRateHz: c.appSignals.transport.outputSampleRateHz,
      setOversamplingMode: c.appSignals.transport.setOversamplingMode,
      setStatus: c.appSignals.analysis.setStatus,
      backend: c.backend,
    }),
  // Stands in until the pin-level feature registers its own updatePin.
  storePinOnly,
  (c) => {
    const renderer = makeCanvasRenderer(c, {
      contour: createContourClient(browserContourDeps()),
      devicePixelRatio: () => window.devicePixelRatio || 1,
      makeCanvas: (w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h }),
    });
    const { analysis, transport } = c.appSignals;
    createEffect(
      on(
        [c.viewport, c.mapPoints, c.mapBounds, transport.preNormalize, analysis.analysisKey, analysis.selectedIdx],
        () => {
          if (c.getCanvasRef()) renderer.renderStatic();
        },
      ),
    );
    return renderer;
  },
  (c) =>
    makeMapPointerHandlers(c, {
      requestFrame: (cb) => requestAnimationFrame(() => cb()),
      cancelFrame: (h) => cancelAnimationFrame(h),
    }),
  (c) =>
    makeContourSeedHandlers({
      setPlasmaSeed: c.appSignals.map.setPlasmaSeed,
      setContourRegenerationNonce: c.appSignals.map.setContourRegenerationNonce,
      resetContourFollowPaths: c.features.optional("resetContourFollowPaths"),
      renderStatic: () => c.renderStatic(),
    }),
  (c) => makeAnalysisParamHandlers(c),
  (c) => ({
    renderSourceSlotGlyph,
    ...makeSourceSlotHandlers(c, {
      pageConfirm: (message) => window.confirm(message),
      devicePixelRatio: () => window.devicePixelRatio || 1,
      setParamText: c.features.late("setParamText"),
    }),
  }),
  (c) =>
    makeAnalysisRunHandlers(c, {
      nextFrame: frame,
      setParamText: c.features.late("setParamText"),
      claimNextSourceSlot: c.features.late("claimNextSourceSlot"),
      findSourceSlotByPath: c.features.late("findSourceSlotByPath"),
      now: () => Date.now(),
    }),
  (c) => installAnalysisEstimate(c),
  (c) => makeRealtimeFeature(c),
  // After the map's stand-in, so this updatePin is the one registered.
  (c) =>
    makePinHandlers({
      appSignals: c.appSignals,
      runtime: c.runtime,
      backend: c.backend,
      allMapPointRefs: c.allMapPointRefs,
      mapPointRefs: c.mapPointRefs,
      allMapPoints: c.allMapPoints,
      mapBounds: c.mapBounds,
      findClosestMapPoint: c.features.late<[number, number, number, number, number], number | null>(
        "findClosestMapPoint",
      ),
      dialToRate,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (h) => cancelAnimationFrame(h),
      midiPinMoved: c.features.optional("sendMidiXyForPin"),
      midiOneShotNote: c.features.optional("sendOneShotMidiNote"),
    }),
  (c) => {
    const quantizedGlobalBpm = c.helpers.quantizedGlobalBpm;
    const mapBounds = c.mapBounds;
    const ops = makeTransportHandlers({
      appSignals: c.appSignals,
      backend: c.backend,
      updatePin: (position, width, height) => c.updatePin(position, width, height),
      getCanvasRef: c.getCanvasRef,
      mapBounds,
      quantizedGlobalBpm,
    });
    const machine = makeTransportMachine({
      appSignals: c.appSignals,
      backend: c.backend,
      ops,
      quantizedGlobalBpm,
      panInputs: [mapBounds, c.mapPoints],
    });
    const failure = makeAudioStartFailureHandler({
      appSignals: c.appSignals,
      backend: c.backend,
      pauseTransport: machine.pauseTransport,
    });
    // Other features' `startAudio` is the machine's start request; the operation itself is the machine's.
    return { ...ops, startAudio: machine.requestStart, ...machine, ...failure };
  },
  // Recording, WAV export and postcards.
  recordingFeature,
  (c) => postcardsFeature(c, frame),
  // Sessions and the persisted settings; zoom, window size, file drop and the keyboard.
  (c) => makeSessionHandlers(c, { nextFrame: frame }),
  (c) => makeWindowHandlers(c, window),
  // Grid layout, meta map and point editing.
  (c) => makeGridFeature(c),
  // Contour following and the waveform strip's inputs.
  (c) =>
    makeContourFollowHandlers(c, {
      getContourRingSnapshot: c.features.late<[], RingSnapshot>("getContourRingSnapshot"),
      getContourRingVersion: c.features.late<[], number>("getContourRingVersion"),
      random: Math.random,
    }),
  (c) => makeWaveformProperties({ appSignals: c.appSignals, now: () => performance.now() }),
  // The onboarding tour and its follow-ups.
  (c) =>
    makeOnboardingTour({
      createOverlay: createDriverOverlay,
      hasElement: (selector) => document.querySelector(selector) !== null,
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => Date.now(),
      playMode: c.appSignals.transport.playMode,
      audioRunning: c.appSignals.transport.audioRunning,
      totalSegments: () =>
        c.appSignals.sources.sourceSlots().reduce((n, slot) => n + (slot?.analysis.segments.length ?? 0), 0),
      mapLayout: c.features.optional<[]>("gridLayoutMode") as () => string | undefined,
      onPointerDownCapture: (handler) => {
        window.addEventListener("pointerdown", handler, true);
        return () => window.removeEventListener("pointerdown", handler, true);
      },
      onRestartTourEvent: (handler) => {
        const pending = c
          .listen(BackendEvent.restartOnboardingTour, () => handler())
          .catch((error) => {
            console.error(`listen ${BackendEvent.restartOnboardingTour} failed:`, error);
            return null;
          });
        return () => void pending.then((unlisten) => unlisten?.());
      },
      webStorage: () => window.localStorage,
      settingsStore: () => c.persistence.getSettingsStore() as SettingsStore | null,
      confirm: c.confirm,
    }),
  // MIDI ports, learn, events and output.
  (c) =>
    makeMidiFeature(c, {
      document,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(() => cb()),
    }),
];
