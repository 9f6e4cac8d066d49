import { createEffect, createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeCoreEventHandlers, sampleRateChangedText } from "../src/app/eventHandlers";
import { defaultRecordingMaxBytes } from "../src/state/constants";
import { createAppSignals } from "../src/state/appSignals";

function setup() {
  const appSignals = createRoot(() => createAppSignals());
  const applyOversamplingMode = vi.fn(async () => {});
  const handlers = makeCoreEventHandlers({ appSignals, applyOversamplingMode });
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  return { appSignals, applyOversamplingMode, handlers, warn };
}

afterEach(() => vi.restoreAllMocks());

describe("analysis_progress", () => {
  it.each([
    [37, 37],
    [null, 0],
    [undefined, 0],
    [0, 0],
    [100, 100],
    [140, 100],
    [-5, 0],
  ])("payload %s sets progress %s", (payload, expected) => {
    const { appSignals, handlers, warn } = setup();
    appSignals.analysis.setProgress(55);
    handlers.onAnalysisProgress(payload);
    expect(appSignals.analysis.progress()).toBe(expected);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([["50"], [{ percent: 5 }], [Number.NaN], [[1]]])("ignores %j with a warning", (payload) => {
    const { appSignals, handlers, warn } = setup();
    appSignals.analysis.setProgress(55);
    handlers.onAnalysisProgress(payload);
    expect(appSignals.analysis.progress()).toBe(55);
    expect(warn).toHaveBeenCalledOnce();
  });
});

describe("cloud_stats", () => {
  const stats = { meter_l: 0.5, meter_r: 0.4, loop_active_idx: -1 };

  it("is stored while audio runs", () => {
    const { appSignals, handlers } = setup();
    appSignals.transport.setAudioRunning(true);
    handlers.onCloudStats(stats);
    expect(appSignals.transport.cloudStats()).toEqual(stats);
  });

  it("leaves cloudStats unchanged while audio is stopped", () => {
    const { appSignals, handlers } = setup();
    handlers.onCloudStats(stats);
    expect(appSignals.transport.cloudStats()).toBeNull();
  });

  it.each([[null], [undefined]])("drops a missing payload (%s) quietly", (payload) => {
    const { appSignals, handlers, warn } = setup();
    appSignals.transport.setAudioRunning(true);
    appSignals.transport.setCloudStats(stats);
    handlers.onCloudStats(payload);
    expect(appSignals.transport.cloudStats()).toEqual(stats);
    expect(warn).not.toHaveBeenCalled();
  });

  it("notifies its readers only for a snapshot that differs from the stored one", () => {
    const { appSignals, handlers } = setup();
    const { transport } = appSignals;
    const seen: unknown[] = [];
    createRoot(() => createEffect(() => seen.push(transport.cloudStats())));
    transport.setAudioRunning(true);
    const first = { ...stats, slot_meters: [0, 0, 0, 0] };
    handlers.onCloudStats(first);
    // Every 50 ms the same values again, each time a new record.
    for (let i = 0; i < 5; i++) handlers.onCloudStats(structuredClone(first));
    expect(transport.cloudStats()).toBe(first);
    const louder = { ...first, meter_l: 0.6 };
    handlers.onCloudStats(louder);
    handlers.onCloudStats({ ...louder });
    expect(seen).toEqual([null, first, louder]);
    // Cleared on a stop, the same values are stored again on the next run.
    transport.setAudioRunning(false);
    transport.setCloudStats(null);
    transport.setAudioRunning(true);
    handlers.onCloudStats({ ...louder });
    expect(transport.cloudStats()).toEqual(louder);
    expect(seen).toHaveLength(5);
  });

  it("ignores a non-record payload with a warning", () => {
    const { appSignals, handlers, warn } = setup();
    appSignals.transport.setAudioRunning(true);
    handlers.onCloudStats([1, 2]);
    expect(appSignals.transport.cloudStats()).toBeNull();
    expect(warn).toHaveBeenCalledOnce();
  });
});

describe("audio-sample-rate-changed", () => {
  it("48000 → 96000 without reinitialising stores the rate, forces 1x and says so", () => {
    const { appSignals, handlers, applyOversamplingMode } = setup();
    handlers.onSampleRateChanged({ previous_sample_rate: 48000, detected_sample_rate: 96000, reinitialized: false });
    expect(appSignals.transport.outputSampleRateHz()).toBe(96000);
    expect(applyOversamplingMode).toHaveBeenCalledWith("1x");
    expect(appSignals.analysis.status()).toBe(
      "Audio device sample rate changed 48000 -> 96000 Hz. Reinitialize failed.",
    );
  });

  it("96000 → 44100 with reinitialising leaves the mode alone", () => {
    const { appSignals, handlers, applyOversamplingMode } = setup();
    handlers.onSampleRateChanged({ previous_sample_rate: 96000, detected_sample_rate: 44100, reinitialized: true });
    expect(appSignals.transport.outputSampleRateHz()).toBe(44100);
    expect(applyOversamplingMode).not.toHaveBeenCalled();
    expect(appSignals.analysis.status()).toBe(sampleRateChangedText(96000, 44100, true));
    expect(appSignals.analysis.status()).toBe(
      "Audio device sample rate changed 96000 -> 44100 Hz. Engine reinitialized.",
    );
  });

  it.each([
    [null],
    ["96000"],
    [{ previous_sample_rate: 48000, detected_sample_rate: "96000", reinitialized: true }],
    [{ previous_sample_rate: 48000, detected_sample_rate: 96000 }],
    [{ previous_sample_rate: 48000, detected_sample_rate: 0, reinitialized: true }],
  ])("ignores %j", (payload) => {
    const { appSignals, handlers, applyOversamplingMode } = setup();
    handlers.onSampleRateChanged(payload);
    expect(appSignals.transport.outputSampleRateHz()).toBeNull();
    expect(applyOversamplingMode).not.toHaveBeenCalled();
    expect(appSignals.analysis.status()).toBe("");
  });
});

describe("audio_output_lost and audio_output_restored", () => {
  const lost = { error: "The output device is no longer available", sample_rate: 48000 };

  it.each([
    [false, "Audio output lost: The output device is no longer available. Playback resumes when the device is back."],
    [
      true,
      "Audio output lost: The output device is no longer available. Recording stopped. Playback resumes when the device is back.",
    ],
  ])("while recording=%s: says nothing sounds, ends the take, leaves the transport playing", (recording, status) => {
    const { appSignals, handlers, warn } = setup();
    const { transport } = appSignals;
    transport.setAudioRunning(true);
    transport.setRecording(recording);
    transport.setRecordingBytes(recording ? 4096 : 0);
    transport.setRecordingMaxBytes(recording ? 1000 : defaultRecordingMaxBytes);
    handlers.onAudioOutputLost(lost);
    expect(appSignals.analysis.status()).toBe(status);
    expect(transport.recording()).toBe(false);
    expect(transport.recordingBytes()).toBe(0);
    expect(transport.recordingMaxBytes()).toBe(defaultRecordingMaxBytes);
    // The back end starts playback again by itself once the device is back.
    expect(transport.audioRunning()).toBe(true);
    expect(warn).not.toHaveBeenCalled();
  });

  it("the device back at its rate is said and the rate stored", () => {
    const { appSignals, handlers } = setup();
    handlers.onAudioOutputLost(lost);
    handlers.onAudioOutputRestored({ sample_rate: 48000 });
    expect(appSignals.analysis.status()).toBe("Audio output back at 48000 Hz.");
    expect(appSignals.transport.outputSampleRateHz()).toBe(48000);
  });

  it.each([
    ["lost", [{ error: 5, sample_rate: 48000 }, { error: "gone" }, { error: "gone", sample_rate: 0 }, "gone"]],
    ["restored", [{ sample_rate: "48000" }, { sample_rate: -1 }, [48000]]],
  ] as const)("ignores a %s payload of an unknown shape with a warning", (kind, payloads) => {
    for (const payload of payloads) {
      const { appSignals, handlers, warn } = setup();
      appSignals.transport.setRecording(true);
      if (kind === "lost") handlers.onAudioOutputLost(payload);
      else handlers.onAudioOutputRestored(payload);
      expect(appSignals.analysis.status()).toBe("");
      expect(appSignals.transport.recording()).toBe(true);
      expect(warn).toHaveBeenCalledOnce();
      vi.restoreAllMocks();
    }
  });
});
