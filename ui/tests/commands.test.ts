import { describe, expect, it } from "vitest";
import { makeBackend, type Backend } from "../src/backend/commands";
import { defaultAnalysisParams } from "../src/state/constants";

const seg = { start: 0, end: 100 };

describe("back-end command wrappers send the exact names and keys", () => {
  it.each<[string, (b: Backend) => Promise<unknown>, string, Record<string, unknown>]>([
    ["analyze", (b) => b.analysis.analyzeAudio({ path: "a.wav", params: defaultAnalysisParams, preNormalize: true, loopLocked: false }), "analyze_audio", { path: "a.wav", params: defaultAnalysisParams, preNormalize: true, loopLocked: false }],
    ["prepare, rate unknown", (b) => b.analysis.prepareAudio({ path: "a.wav", bins: 1024, preNormalize: false, outputSampleRateHz: null }), "prepare_audio", { path: "a.wav", bins: 1024, preNormalize: false }],
    ["prepare, rate known", (b) => b.analysis.prepareAudio({ path: "a.wav", bins: 2048, preNormalize: true, outputSampleRateHz: 48000 }), "prepare_audio", { path: "a.wav", bins: 2048, preNormalize: true, outputSampleRateHz: 48000 }],
    ["grid", (b) => b.analysis.computeGridPointsBatch({ items: [{ slot: 0, points: [[0, 1]] }], overSample: 2, extent: 0, axis: 0, jobId: 3 }), "compute_grid_points_batch", { items: [{ slot: 0, points: [[0, 1]] }], overSample: 2, extent: 0, axis: 0, jobId: 3 }],
    ["cancel", (b) => b.analysis.cancelAnalysis(), "cancel_analysis", {}],
    ["estimate time", (b) => b.analysis.estimateAnalysisTime({ path: "a", params: defaultAnalysisParams, preNormalize: true }), "estimate_analysis_time", { path: "a", params: defaultAnalysisParams, preNormalize: true }],
    ["sample rate", (b) => b.audio.getOutputSampleRate(), "get_output_sample_rate", {}],
    ["oversampling", (b) => b.audio.setOversamplingMode("auto"), "set_oversampling_mode", { mode: "auto" }],
    ["one shot", (b) => b.audio.playSegmentOnce({ slot: 1, path: "a", segment: seg, gain: 0.5 }), "play_segment_once", { slot: 1, path: "a", segment: seg, gain: 0.5 }],
    ["multi loops", (b) => b.audio.startMultiSourceLoops([], "pingpong"), "start_multi_source_loops", { sources: [], loopMode: "pingpong" }],
    ["loop mode", (b) => b.audio.setLoopMode("forward"), "set_loop_mode", { loopMode: "forward" }],
    ["spatialisation", (b) => b.audio.setSpatialisationMode("xPos"), "set_spatialisation_mode", { mode: "xPos" }],
    ["recording", (b) => b.audio.startRecording("/tmp/r.wav"), "start_recording", { outputPath: "/tmp/r.wav" }],
    ["layer rate", (b) => b.audio.setLayerRate(2, 0.5), "set_layer_rate", { slot: 2, rate: 0.5 }],
    ["load slot", (b) => b.audio.loadSourceSlot({ slot: 0, path: "a", segments: [seg], rms: [1], points: [[0, 0]], pans: [0], loopMode: "forward", activate: false }), "load_source_slot", { slot: 0, path: "a", segments: [seg], rms: [1], points: [[0, 0]], pans: [0], loopMode: "forward", activate: false }],
    ["preset path", (b) => b.playback.resolveWindowPresetPath("factory_flat.wt"), "resolve_window_preset_path", { preset: "factory_flat.wt" }],
    ["plot frames", (b) => b.playback.getWindowPlotFrames("/p.wt", 160, 120), "get_window_plot_frames", { path: "/p.wt", width: 160, height: 120 }],
    ["flat", (b) => b.playback.setWindowFlat(), "set_window_flat", {}],
    ["generated", (b) => b.playback.getWindowGeneratedFrames("flat", 84, 84), "get_window_generated_frames", { kind: "flat", width: 84, height: 84 }],
    ["grains", (b) => b.playback.setMaxSimultaneousGrains(96), "set_max_simultaneous_grains", { maxSimultaneousGrains: 96 }],
    ["attenuation", (b) => b.playback.setOutputAttenuation(-6), "set_output_attenuation", { db: -6 }],
    ["duration", (b) => b.playback.setWindowDuration(0.5), "set_window_duration", { secs: 0.5 }],
    ["table", (b) => b.playback.loadWindowTable("/w.wt"), "load_window_table", { path: "/w.wt" }],
    ["table morph", (b) => b.playback.loadWindowTable("/w.wt", 0.3), "load_window_table", { path: "/w.wt", morph: 0.3 }],
    ["reverb send", (b) => b.playback.setReverbSend(0.2), "set_reverb_send", { send: 0.2 }],
  ])("%s", async (_name, call, cmd, args) => {
    const sent: [string, unknown][] = [];
    const backend = makeBackend(async (c, a) => {
      sent.push([c, JSON.parse(JSON.stringify(a))]);
      return null;
    });
    await call(backend);
    expect(sent).toEqual([[cmd, args]]);
  });
});
