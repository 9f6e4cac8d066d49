import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fnv1a32, randomPanFor } from "../src/transport/pans";
import { makeTransportMachine } from "../src/transport/machine";
import { makeTransportHandlers } from "../src/transport/operations";
import { makeAudioStartFailureHandler } from "../src/transport/startFailure";
import { quantizedBpm } from "../src/state/helpers";
import { makeHarness, makeSlot, type Harness } from "./support/harness";

function setup() {
  const h = makeHarness();
  const updatePin = vi.fn();
  const canvas = { getBoundingClientRect: () => ({ width: 1048, height: 800 }) } as unknown as HTMLCanvasElement;
  const { ops, machine, failure } = createRoot(() => {
    const bpm = () => quantizedBpm(h.appSignals.map.gridBpm(), h.appSignals.map.bpmQuantizeFactor());
    const ops = makeTransportHandlers({
      appSignals: h.appSignals,
      backend: h.backend,
      updatePin,
      getCanvasRef: () => canvas,
      mapBounds: h.mapBounds,
      quantizedGlobalBpm: bpm,
    });
    const machine = makeTransportMachine({
      appSignals: h.appSignals,
      backend: h.backend,
      ops,
      quantizedGlobalBpm: bpm,
      panInputs: [h.mapBounds, h.mapPoints],
    });
    const failure = makeAudioStartFailureHandler({
      appSignals: h.appSignals,
      backend: h.backend,
      pauseTransport: machine.pauseTransport,
    });
    return { ops, machine, failure };
  });
  return { h, ops, machine, updatePin, failure };
}

const loadTwo = (h: Harness) =>
  h.appSignals.sources.setSourceSlots([
    makeSlot(
      "loop.wav",
      [
        [-1, -1],
        [0, 0],
        [1, 1],
      ],
      { rms: [0.2, 0.4, 0.8] },
    ),
    makeSlot(
      "b.wav",
      [
        [0.5, 0.5],
        [-0.5, 0.5],
      ],
      { rms: [0.3, 0.6] },
    ),
    null,
    null,
  ]);

const settingsNames = (mode: "cloud" | "other", resync = false) => [
  "set_segment_burn_fades",
  ...(mode === "cloud"
    ? ["set_cloud_density", "set_cloud_cost", "set_cloud_iris", "set_max_simultaneous_grains", "set_cloud_mode"]
    : ["set_cloud_mode", "set_cloud_density", "set_cloud_cost", "set_cloud_iris", "set_max_simultaneous_grains"]),
  "set_bpm_align",
  "set_loop_overlap",
  "set_global_bpm",
  ...(resync ? ["resync_bpm_grid"] : []),
  "set_output_attenuation",
  "set_stereo_width",
  "set_window_duration",
  "set_window_duration_deviation",
  "set_window_use_segment_duration",
];

describe("starting and stopping", () => {
  it("a one-shot start asks for the output device and sends only stop_looping besides", async () => {
    const { h, machine } = setup();
    loadTwo(h);
    machine.toggleTransportMachine();
    await h.flush();
    expect(h.names()).toEqual(["get_output_sample_rate", "stop_looping"]);
    expect(h.appSignals.transport.audioRunning()).toBe(true);
    expect(h.appSignals.analysis.status()).toBe(
      "Audio enabled. Use mouse to place pin and trigger segments. Shift-drag to move segments. ",
    );
  });

  it("cloud chosen while stopped starts with the loop start first and the cloud switched on last", async () => {
    const { h, ops, machine, updatePin } = setup();
    loadTwo(h);
    h.appSignals.map.setSnapToGrid(true);
    await ops.choosePlayMode("cloud");
    expect(h.sent).toEqual([]);
    expect(h.appSignals.transport.looping()).toBe(true);
    machine.toggleTransportMachine();
    await h.flush();
    // startAudio's start and settings, then the loop update with the grid resync.
    expect(h.names().slice(0, 2)).toEqual(["start_multi_source_loops", "start_multi_source_loops"]);
    const first = settingsNames("cloud");
    const second = settingsNames("cloud", true);
    const rest = h.names().slice(2);
    expect(subsequence(rest, first)).toBe(true);
    expect(subsequence(rest, second)).toBe(true);
    expect(rest).toHaveLength(first.length + second.length);
    expect(h.sent.find(([c]) => c === "set_cloud_mode")?.[1]).toEqual({ enabled: true });
    expect(updatePin).toHaveBeenCalledWith([524, 400], 1048, 800);
    expect(h.appSignals.analysis.status()).toBe("Cloud playback enabled.");
  });

  it("two layers with the second muted both go out, the second's rms at 0", async () => {
    const { h, machine } = setup();
    loadTwo(h);
    h.appSignals.sources.setMutedSlots([false, true, false, false]);
    h.appSignals.sources.setSlotAttenuations([0.5, 1, 1, 1]);
    machine.requestStart("oneLoop", true);
    await h.flush();
    const [, args] = h.sent[0];
    expect(args.loopMode).toBe("forward");
    const sources = args.sources as { slot: number; rms: number[]; pans: number[] }[];
    expect(sources.map((s) => s.slot)).toEqual([0, 1]);
    expect(sources[0].rms).toEqual([0.1, 0.2, 0.4]);
    expect(sources[1].rms).toEqual([0, 0]);
    expect(sources[0].pans).toEqual([0, 0, 0]);
    expect(h.appSignals.sources._multiSourceDebug()).toMatchObject({
      // The loop update that follows every start writes the last record.
      context: "updateLoopingState",
      payloadSegments: "0:3 1:2",
      mutedSlots: [1],
      sourcePaths: "0:loop.wav | 1:b.wav",
    });
  });

  it("a loop start without sources or a file says so and does not run", async () => {
    const { h, machine } = setup();
    machine.requestStart("oneLoop", true);
    await h.flush();
    expect(h.sent).toEqual([]);
    expect(machine.transportState()).toBe("paused");
    expect(h.appSignals.transport.audioRunning()).toBe(false);
    expect(h.appSignals.analysis.status()).toBe("Analyze audio first.");
  });

  it("stop stops a recording, resets MIDI notes, drops the engine; the next play is one-shot", async () => {
    const { h, machine } = setup();
    loadTwo(h);
    h.appSignals.transport.setLooping(true);
    h.appSignals.transport.setPlayMode("oneLoop");
    machine.toggleTransportMachine();
    await h.flush();
    h.appSignals.transport.setRecording(true);
    h.appSignals.transport.setRecordingBytes(1234);
    h.failures.set("midi_send_notes_reset", "no output");
    h.clear();
    machine.toggleTransportMachine();
    await h.flush();
    expect(h.names()).toEqual(["stop_recording", "midi_send_notes_reset", "stop_loops"]);
    expect(h.appSignals.transport.recordingBytes()).toBe(0);
    expect(h.appSignals.transport.looping()).toBe(false);
    expect(h.appSignals.analysis.status()).toBe("Playback stopped.");
    h.clear();
    machine.toggleTransportMachine();
    await h.flush();
    expect(h.names()).toEqual(["get_output_sample_rate", "stop_looping"]);
    expect(h.appSignals.transport.playMode()).toBe("oneShot");
  });

  it.each([
    ["sending on a closed channel", false, ""],
    ["device busy", true, "Stop failed: device busy"],
  ])("a stop failing with %s leaves running %s", async (error, running, status) => {
    const { h, ops } = setup();
    h.appSignals.transport.setAudioRunning(true);
    h.appSignals.transport.setLooping(true);
    h.failures.set("stop_loops", error);
    await ops.stopAudio();
    expect(h.appSignals.transport.audioRunning()).toBe(running);
    expect(h.appSignals.transport.looping()).toBe(running);
    expect(h.appSignals.analysis.status()).toBe(status);
  });

  it("a failed start returns the machine to paused", async () => {
    const { h, machine } = setup();
    loadTwo(h);
    h.appSignals.transport.setLooping(true);
    h.appSignals.transport.setPlayMode("oneLoop");
    h.failures.set("start_multi_source_loops", "sending on a closed channel");
    machine.toggleTransportMachine();
    await h.flush();
    expect(machine.transportState()).toBe("paused");
    expect(h.appSignals.transport.audioRunning()).toBe(false);
    expect(h.appSignals.transport.transportTransitioning()).toBe(false);
  });
});

describe("engine start failures", () => {
  const noDevice = { error: "No default output device", context: "loops" };
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  async function looping() {
    const s = setup();
    loadTwo(s.h);
    s.h.appSignals.transport.setLooping(true);
    s.h.appSignals.transport.setPlayMode("oneLoop");
    return s;
  }

  it.each(["loops", "slot", "preview", "play_segment"])(
    "a failure (%s) after the start answered stops the transport with its text and starts nothing again",
    async (context) => {
      const { h, machine, failure } = await looping();
      machine.toggleTransportMachine();
      await h.flush();
      expect(h.appSignals.analysis.status()).toBe("Looping enabled. Move the pin to steer segments.");
      h.clear();
      failure.handleAudioStartFailed({ error: "No default output device", context });
      await h.flush();
      expect(h.appSignals.analysis.status()).toBe("Audio start failed: No default output device");
      expect(machine.transportState()).toBe("paused");
      expect(h.appSignals.transport.audioRunning()).toBe(false);
      // The play mode stays, so Play tries the same start again.
      expect(h.appSignals.transport.looping()).toBe(true);
      expect(h.names()).toEqual(["midi_send_notes_reset"]);
      expect(console.error).toHaveBeenCalledWith(
        `[transport] audio start failed (${context}):`,
        "No default output device",
      );
    },
  );

  it("a failure during the start's own settings is not overwritten by its success text", async () => {
    const { h, machine, failure } = await looping();
    // The engine start is queued; its failure arrives while the settings still go out.
    h.answers.set("set_bpm_align", () => failure.handleAudioStartFailed(noDevice));
    machine.toggleTransportMachine();
    await h.flush();
    expect(h.appSignals.analysis.status()).toBe("Audio start failed: No default output device");
    expect(machine.transportState()).toBe("paused");
    expect(h.appSignals.transport.audioRunning()).toBe(false);
    expect(h.appSignals.transport.transportTransitioning()).toBe(false);
    // Play again: a new attempt, which this time succeeds.
    h.answers.delete("set_bpm_align");
    machine.toggleTransportMachine();
    await h.flush();
    expect(h.appSignals.analysis.status()).toBe("Looping enabled. Move the pin to steer segments.");
    expect(h.appSignals.transport.audioStartError()).toBe(null);
    expect(machine.transportState()).toBe("playing");
  });

  it("a recording that runs when the engine fails is stopped", async () => {
    const { h, machine, failure } = await looping();
    machine.toggleTransportMachine();
    await h.flush();
    h.appSignals.transport.setRecording(true);
    h.appSignals.transport.setRecordingBytes(4096);
    h.clear();
    failure.handleAudioStartFailed(noDevice);
    await h.flush();
    expect(h.names()).toEqual(["stop_recording", "midi_send_notes_reset"]);
    expect(h.appSignals.transport.recording()).toBe(false);
    expect(h.appSignals.transport.recordingBytes()).toBe(0);
    expect(h.appSignals.analysis.status()).toBe("Audio start failed: No default output device");
  });

  it.each([
    ["a text", "boom"],
    ["no error text", { context: "loops" }],
    ["an error that is not text", { error: 3 }],
  ])("a payload with %s is ignored with a warning", async (_kind, payload) => {
    const { h, machine, failure } = await looping();
    machine.toggleTransportMachine();
    await h.flush();
    failure.handleAudioStartFailed(payload);
    await h.flush();
    expect(console.warn).toHaveBeenCalledWith("Ignoring audio_start_failed with an unexpected payload:", payload);
    expect(h.appSignals.transport.audioRunning()).toBe(true);
    expect(machine.transportState()).toBe("playing");
  });
});

describe("changing the play mode while playing", () => {
  async function playing(mode: "oneLoop" | "cloud") {
    const s = setup();
    loadTwo(s.h);
    s.h.appSignals.transport.setLooping(true);
    s.h.appSignals.transport.setPlayMode(mode);
    s.machine.toggleTransportMachine();
    await s.h.flush();
    s.h.clear();
    s.updatePin.mockClear();
    return s;
  }

  it("oneLoop to cloud sends no loop start, only the settings without resync, then a pin refresh", async () => {
    const { h, ops, updatePin } = await playing("oneLoop");
    h.appSignals.map.setSnapToGrid(true);
    h.clear();
    await ops.choosePlayMode("cloud");
    expect(h.names()).toEqual(settingsNames("cloud"));
    expect(updatePin).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["oneLoop", "cloud", "Cloud playback enabled."],
    ["cloud", "oneLoop", "Looping enabled. Move the pin to steer segments."],
  ] as const)("%s to %s while playing says what now plays", async (from, to, status) => {
    const { h, ops } = await playing(from);
    h.appSignals.analysis.setStatus("something else");
    await ops.choosePlayMode(to);
    expect(h.appSignals.analysis.status()).toBe(status);
  });

  it("oneShot while looping sends stop_looping and says looping is off", async () => {
    const { h, ops } = await playing("cloud");
    await ops.choosePlayMode("oneShot");
    expect(h.names()).toEqual(["stop_looping"]);
    expect(h.appSignals.analysis.status()).toBe("Looping disabled.");
  });

  it("names the failing command; a closed channel stops playback and looping", async () => {
    const { h, ops } = await playing("oneLoop");
    h.failures.set("set_cloud_mode", "boom");
    await expect(ops.updateLoopingState()).rejects.toThrow("[updateLoopingState:set_cloud_mode] boom");
    h.failures.set("set_cloud_mode", "sending on a closed channel");
    await expect(ops.updateLoopingState()).rejects.toThrow("closed channel");
    expect(h.appSignals.transport.audioRunning()).toBe(false);
    expect(h.appSignals.transport.looping()).toBe(false);
  });

  it("a deferred update runs once the recording is over", async () => {
    const { h } = await playing("oneLoop");
    h.appSignals.transport.setRecording(true);
    h.appSignals.transport.setPendingLoopingUpdate(true);
    await h.flush();
    expect(h.sent).toEqual([]);
    h.appSignals.transport.setRecording(false);
    await h.flush();
    expect(h.names()[0]).toBe("start_multi_source_loops");
    expect(h.names().slice(1)).toEqual(settingsNames("other"));
    expect(h.appSignals.transport.pendingLoopingUpdate()).toBe(false);
  });

  it("the tempo watcher sends alignment and the clamped tempo while playing", async () => {
    const { h } = await playing("oneLoop");
    h.appSignals.map.setGridBpm(600);
    await h.flush();
    expect(h.sent).toEqual([
      ["set_bpm_align", { enabled: false }],
      ["set_global_bpm", { bpm: 480 }],
    ]);
  });

  it("choosing xPos sends the position pans before the mode", async () => {
    const { h, ops } = await playing("oneLoop");
    ops.setSpatialisation("xPos");
    await h.flush();
    expect(h.names()).toEqual(["set_loop_pans", "set_spatialisation_mode"]);
    expect(h.sent[0][1].pans).toEqual([-1, 0, 1, 0.5, -0.5]);
  });
});

describe("pans", () => {
  it("hash the UTF-8 bytes with FNV-1a", () => {
    expect(fnv1a32("")).toBe(2166136261);
    expect(fnv1a32("a")).toBe(0xe40c292c);
    // "é" is two bytes in UTF-8 (one UTF-16 unit).
    let manual = 2166136261;
    for (const b of [0xc3, 0xa9]) manual = Math.imul(manual ^ b, 16777619) >>> 0;
    expect(fnv1a32("é")).toBe(manual);
  });

  it("random pans of loop.wav in slot 0 are the same on every start", async () => {
    const { h, ops } = setup();
    loadTwo(h);
    h.appSignals.transport.setSpatialisation("randomPan");
    const first = ops.buildMultiSourcePayloads()[0].pans;
    expect(first).toEqual([0, 1, 2].map((i) => randomPanFor("loop.wav", 0, i)));
    expect(first.every((p) => p >= -1 && p <= 1)).toBe(true);
    expect(ops.buildMultiSourcePayloads()[0].pans).toEqual(first);
  });
});

/** True when `needle` appears in `hay` in order (not necessarily adjacent). */
function subsequence(hay: string[], needle: string[]): boolean {
  let i = 0;
  for (const x of hay) if (x === needle[i]) i++;
  return i === needle.length;
}

describe("failure texts", () => {
  it.each([
    ["a string", "sending on a closed channel", "[updateLoopingState:set_cloud_mode] sending on a closed channel"],
    [
      "an error",
      new Error("sending on a closed channel"),
      "[updateLoopingState:set_cloud_mode] sending on a closed channel",
    ],
    ["a record", { code: 3 }, '[updateLoopingState:set_cloud_mode] {"code":3}'],
  ])("a rejection with %s is tagged by its text", async (_kind, rejection, text) => {
    const { h, ops } = setup();
    loadTwo(h);
    h.appSignals.transport.setAudioRunning(true);
    h.appSignals.transport.setLooping(true);
    h.appSignals.transport.setPlayMode("oneLoop");
    const invoke = h.backend.playback.setCloudMode;
    h.backend.playback.setCloudMode = () => Promise.reject(rejection);
    await expect(ops.updateLoopingState()).rejects.toThrow(text);
    h.backend.playback.setCloudMode = invoke;
  });
});
