/*
 * An engine that cannot start, reached through what starts it in "oneShot":
 * the transport machine, the pin's one-shot trigger, MIDI notes and postcard
 * recall wired together over a back end that answers every one-shot and
 * reports its engine's failure afterwards, as the runtime does.
 */
import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mapScreenPoint } from "../src/map/geometry";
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
    return { machine, failure, postcards, midi };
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
});
