/*
 * An engine that cannot start, reached through what starts it in "oneShot":
 * the transport machine, the pin's one-shot trigger, MIDI notes and postcard
 * recall wired together over a back end that answers every one-shot and
 * reports its engine's failure afterwards, as the runtime does.
 */
import { createEffect, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildFeatures } from "../src/app/commonInput";
import { FeatureRegistry } from "../src/app/features";
import { pointerFeatureDeps } from "../src/app/featureFactories";
import { mapScreenPoint } from "../src/map/geometry";
import { makeMapPointerHandlers } from "../src/map/pointer";
import { createViewportController } from "../src/map/viewport";
import { makeMidiInbound } from "../src/midi/inbound";
import { createMidiState } from "../src/midi/state";
import { makePostcardHandlers } from "../src/postcards/handlers";
import type { GridAccess } from "../src/postcards/layout";
import type { PostcardRecord } from "../src/postcards/record";
import { dialToRate, quantizedBpm, rateToDial } from "../src/state/helpers";
import { makeTransportMachine } from "../src/transport/machine";
import { makeTransportHandlers, transportStatus } from "../src/transport/operations";
import { makeAudioStartFailureHandler } from "../src/transport/startFailure";
import type { AudioStartContext } from "../src/backend/types";
import { testCommonInput } from "./support/commonInput";
import { makeHarness, makeSlot, pinHandlersFor } from "./support/harness";

const [W, H] = [1000, 800];
const noDevice = "No default output device";
const failed = `Audio start failed: ${noDevice}`;

function setup() {
  const h = makeHarness();
  h.appSignals.sources.setSourceSlots([
    makeSlot("loop.wav", [
      [-0.5, -0.5],
      [0, 0],
      [0.5, 0.5],
    ]),
    null,
    null,
    null,
  ]);
  const pin = pinHandlersFor(h);
  const rig = createRoot(() => {
    const bpm = () => quantizedBpm(h.appSignals.map.gridBpm(), h.appSignals.map.bpmQuantizeFactor());
    const ops = makeTransportHandlers({
      appSignals: h.appSignals,
      backend: h.backend,
      updatePin: (p, w, hh) => pin.updatePin(p, w, hh),
      getCanvasRef: () => undefined,
      mapBounds: h.mapBounds,
      quantizedGlobalBpm: bpm,
    });
    const machine = makeTransportMachine({
      appSignals: h.appSignals,
      backend: h.backend,
      ops,
      quantizedGlobalBpm: bpm,
    });
    const failure = makeAudioStartFailureHandler({
      appSignals: h.appSignals,
      backend: h.backend,
      pauseTransport: machine.pauseTransport,
    });
    const postcards = makePostcardHandlers({
      appSignals: h.appSignals,
      backend: h.backend,
      viewport: {
        viewport: () => ({ width: W, height: H, offsetX: 0, offsetY: 0, zoom: 1, minZoom: 0.5, maxZoom: 8 }),
        setViewportState: () => {},
        worldToScreen: (x, y) => [x, y],
      },
      getCanvasRef: () => ({}) as HTMLCanvasElement,
      canvasScale: () => 1,
      devicePixelRatio: () => 1,
      makeCanvas: () => ({}) as HTMLCanvasElement,
      renderStatic: () => {},
      updatePin: pin.updatePin,
      dialToRate,
      applyOversamplingMode: () => {},
      startAudio: machine.requestStart,
      envelope: { applyWindowPreset: async () => true, loadWindowTableFromPath: async () => {} },
      contour: {
        holdContourFollowForFrame: () => {},
        resetContourFollowTrack: () => {},
        syncContourFollowNow: () => {},
      },
      grid: new Proxy({} as GridAccess, { get: () => () => undefined }),
      nextFrame: async () => {},
      now: () => Date.UTC(2026, 0, 1),
    });
    const midi = makeMidiInbound({
      appSignals: h.appSignals,
      runtime: h.runtime,
      backend: h.backend,
      state: createMidiState(),
      rateToDial,
      updatePin: pin.updatePin,
      viewSize: () => ({ width: W, height: H }),
      mapBounds: h.mapBounds,
      allMapPointRefs: h.allMapPointRefs,
      recallPostcard: (id) => postcards.recallPostcard(id),
      now: h.now,
      requestFrame: h.requestFrame,
    });
    // The map's pointer handlers over the same store, points and pin, starting playback as the page does.
    const canvas = {
      getBoundingClientRect: () => ({ left: 0, top: 0, width: W, height: H }),
      releasePointerCapture: () => {},
    } as unknown as HTMLCanvasElement;
    const noFrames = { request: () => 0, cancel: () => {}, now: () => 0 };
    const vc = createViewportController(() => canvas, noFrames);
    vc.setSize(W, H);
    const features = new FeatureRegistry();
    const common = testCommonInput({
      appSignals: h.appSignals,
      runtime: h.runtime,
      getCanvasRef: () => canvas,
      viewportController: vc,
      features,
    });
    buildFeatures({ ...common, mapPoints: h.mapPoints, mapBounds: h.mapBounds }, features, [
      () => ({ updatePin: pin.updatePin, renderStatic: () => {}, startAudio: machine.requestStart }),
      (c, f) =>
        makeMapPointerHandlers(c, {
          requestFrame: h.requestFrame,
          cancelFrame: h.cancelFrame,
          ...pointerFeatureDeps(f),
        }),
    ]);
    const pointer = (type: string, [x, y]: [number, number]) =>
      ({
        clientX: x,
        clientY: y,
        type,
        button: 0,
        pointerId: 1,
        target: canvas,
        shiftKey: false,
      }) as unknown as PointerEvent;
    /** A press, the frame that moves the pin there, the release and the click, as a mouse makes them. */
    const click = (at: [number, number]) => {
      features.call("handleCanvasPointerDown", pointer("pointerdown", at));
      h.runFrames();
      features.call("handlePointerUpEvent", pointer("pointerup", at));
      features.call("handleCanvasClick", pointer("click", at));
    };
    return { machine, failure, postcards, midi, click };
  });
  // Every engine start the interface causes answers at once and fails afterwards.
  const startFails = (context: AudioStartContext) => () => {
    setTimeout(() => rig.failure.handleAudioStartFailed({ error: noDevice, context }), 0);
    return null;
  };
  h.answers.set("play_segment_once", startFails("play_segment"));
  const at = (index: number): [number, number] => mapScreenPoint(h.allMapPoints()[index], h.mapBounds()!, W, H);
  const play = async () => {
    rig.machine.toggleTransportMachine();
    await h.flush();
    expect(h.appSignals.analysis.status()).toBe(transportStatus.audioEnabled);
  };
  return { h, pin, ...rig, at, play };
}

const postcardAt = (x: number, y: number): PostcardRecord => ({
  id: "p1",
  label: "one",
  timestamp: 1,
  pin: { x, y },
  viewport: { offset_x: 0, offset_y: 0, zoom: 1, min_zoom: 0.5, max_zoom: 8 },
  layoutSettings: null,
  realtimeSettings: { play_mode: "oneShot", looping: false },
  selectedIdx: null,
  thumbnail: "",
});

type Rig = ReturnType<typeof setup>;

describe("an engine that cannot start in oneShot", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  // Each cause: how a test brings it about on segment `index`, and whether it starts playback itself.
  const causes: [string, (r: Rig, index: number) => Promise<unknown>, boolean][] = [
    ["a one-shot under the pin", async (r, i) => r.pin.updatePin(r.at(i), W, H, { disableLoopSmoothing: true }), false],
    ["a MIDI note", async (r, i) => r.midi.handleMidiNoteSegmentTrigger({ slot: 0, note: i }), false],
    [
      "a postcard recall",
      async (r, i) => {
        const [x, y] = r.at(i);
        r.h.appSignals.postcards.setPostcards([postcardAt(x, y)]);
        await r.postcards.recallPostcard("p1");
      },
      true,
    ],
    // The click starts playback before it snaps the pin, so the snap's one-shot is what tries the engine.
    ["a click on a marker of the stopped map", async (r, i) => r.click(r.at(i)), true],
    // The interface starts no preview of its own; the back end reports a preview's failure the same way.
    ["a preview", async (r) => r.failure.handleAudioStartFailed({ error: noDevice, context: "preview" }), false],
  ];

  it.each(causes)("%s shows the failure, stops the transport and starts nothing more", async (name, cause, starts) => {
    const r = setup();
    if (!starts) await r.play();
    r.h.clear();
    await cause(r, 1);
    await r.h.flush();
    const preview = name === "a preview";
    if (!preview)
      expect(r.h.sent.find(([c]) => c === "play_segment_once")?.[1].segment).toEqual({ start: 4800, end: 9600 });
    expect(console.error).toHaveBeenCalledWith(
      `[transport] audio start failed (${preview ? "preview" : "play_segment"}):`,
      noDevice,
    );
    expect(r.h.appSignals.analysis.status()).toBe(failed);
    expect(r.machine.transportState()).toBe("paused");
    expect(r.h.appSignals.transport.audioRunning()).toBe(false);
    expect(r.h.appSignals.transport.audioStartError()).toBe(noDevice);
    // The status stays: nothing the failure left behind starts the engine or writes over it.
    const sent = r.h.names().length;
    r.h.advance(1000);
    await r.h.flush();
    expect(r.h.names().length).toBe(sent);
    expect(r.h.appSignals.analysis.status()).toBe(failed);
  });

  it("after the failure a MIDI note sends nothing, and Play shows its own status again", async () => {
    const r = setup();
    await r.play();
    await r.midi.handleMidiNoteSegmentTrigger({ slot: 0, note: 0 });
    await r.h.flush();
    expect(r.h.appSignals.analysis.status()).toBe(failed);
    r.h.clear();
    r.h.advance(1000);
    r.midi.handleMidiNoteSegmentTrigger({ slot: 0, note: 2 });
    await r.h.flush();
    expect(r.h.names()).toEqual([]);
    expect(r.h.appSignals.analysis.status()).toBe(failed);
    await r.play();
    expect(r.h.appSignals.transport.audioStartError()).toBe(null);
  });

  it("without an output device, Play and clicks on the map show the failure, stay stopped and start no engine", async () => {
    const r = setup();
    r.h.failures.set("get_output_sample_rate", noDevice);
    const shown: string[] = [];
    createRoot(() => createEffect(() => shown.push(r.h.appSignals.analysis.status())));
    const stopped = () => {
      expect(r.h.appSignals.analysis.status()).toBe(failed);
      expect(r.machine.transportState()).toBe("paused");
      expect(r.h.appSignals.transport.audioRunning()).toBe(false);
      expect(r.h.appSignals.transport.audioStartError()).toBe(noDevice);
    };
    // What the back end starts an engine for.
    const starts = () =>
      r.h.names().filter((c) => c.startsWith("play_") || c.startsWith("start_") || c.endsWith("_slot"));
    r.machine.toggleTransportMachine();
    await r.h.flush();
    stopped();
    expect(r.h.names()).toContain("get_output_sample_rate");
    expect(starts()).toEqual([]);
    // Far from every marker: nothing snaps, so only the start is tried.
    r.h.clear();
    r.click([W - 20, 20]);
    await r.h.flush();
    stopped();
    expect(r.h.names()).toContain("get_output_sample_rate");
    expect(starts()).toEqual([]);
    // On a marker the click's one-shot goes out as well, and its engine fails the same way.
    r.click(r.at(2));
    await r.h.flush();
    stopped();
    expect(r.h.sent.find(([c]) => c === "play_segment_once")?.[1].segment).toEqual({ start: 9600, end: 14400 });
    expect(shown).not.toContain(transportStatus.audioEnabled);
  });
});
