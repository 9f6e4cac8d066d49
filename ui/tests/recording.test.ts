import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { makeBackend } from "../src/backend/commands";
import type { AnalysisResult } from "../src/backend/types";
import { exportFileName, makeExportHandlers } from "../src/recording/export";
import { deriveRecordingPath, makeRecordingHandlers, stoppedStatus } from "../src/recording/recording";
import { deriveAnalysisPresetParams } from "../src/sources/params";
import { createAppSignals } from "../src/state/appSignals";
import { recordPercent } from "../src/transport/panel/format";
import { makeSlot, type Sent } from "./support/harness";

/** A store and a back end that records every command and answers from a table. */
function setup(answers: Record<string, unknown> = {}, failures: Record<string, string> = {}) {
  const sent: Sent[] = [];
  const backend = makeBackend(async (cmd, args) => {
    sent.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
    if (cmd in failures) throw failures[cmd];
    return (answers[cmd] ?? null) as never;
  });
  const save = vi.fn(async (_options?: unknown) => "/out/take.wav" as string | null);
  const appSignals = createRoot(() => createAppSignals());
  const record = createRoot(() => makeRecordingHandlers({ appSignals, backend, save }));
  const exporting = createRoot(() => makeExportHandlers({ appSignals, backend, save }));
  return { appSignals, backend, save, sent, names: () => sent.map(([c]) => c), record, exporting };
}

/** Audio running with an analysed file current as slot 0 (a finished analysis clears `audioPath`). */
function analysed(s: ReturnType<typeof setup>) {
  const slot = makeSlot("loop.wav", [
    [0, 0],
    [0.5, 0.5],
    [1, 1],
  ]);
  s.appSignals.sources.setSourceSlots([slot, null, null, null]);
  s.appSignals.sources.setActiveSourceSlot(0);
  s.appSignals.analysis.setAnalysis(slot.analysis);
  s.appSignals.transport.setAudioRunning(true);
  return slot;
}

describe("the proposed recording path", () => {
  it.each([
    ["/a/b/loop.wav", 12, "/a/b/loop_pca-segs-12.wav"],
    ["/a/b/loop.wav", Number.NaN, "/a/b/loop_pca-segs-0.wav"],
    ["/a/b/two.dots.aif", 3, "/a/b/two.dots_pca-segs-3.wav"],
    ["C:\\takes\\drum.flac", 7, "C:\\takes\\drum_pca-segs-7.wav"],
    ["/a/noext", 1, "/a/noext_pca-segs-1.wav"],
  ])("%s with %d segments", (path, count, expected) => {
    expect(deriveRecordingPath(path, count)).toBe(expected);
  });
});

describe("recording reasons", () => {
  it.each([
    ["size_limit", "Recording stopped: max size (50MB) reached."],
    ["no_engine", "Recording failed: no active audio engine."],
    ["start_failed:", "Recording failed: unable to start recorder"],
    ["start_failed:   ", "Recording failed: unable to start recorder"],
    ["start_failed: No such file or directory ", "Recording failed: No such file or directory"],
    ["write_failed:File too large (os error 27)", "Recording failed: File too large (os error 27)"],
    ["write_failed:", "Recording failed: unable to write the recording"],
    ["user", null],
  ])("%j", (reason, expected) => {
    expect(stoppedStatus(reason)).toBe(expected);
  });

  it("the fill never shows more than 100%", () => {
    expect(recordPercent(26214400, 52428800)).toBe(50);
    expect(recordPercent(60000000, 52428800)).toBe(100);
    expect(recordPercent(10, 0)).toBe(0);
  });
});

describe("toggleRecording", () => {
  it("while stopped shows 'Start audio first.' and opens no dialog", async () => {
    const s = setup();
    await s.record.toggleRecording();
    expect(s.appSignals.analysis.status()).toBe("Start audio first.");
    expect(s.save).not.toHaveBeenCalled();
    expect(s.sent).toEqual([]);
  });

  it("without an analysis shows 'Analyze audio first.'", async () => {
    const s = setup();
    s.appSignals.transport.setAudioRunning(true);
    await s.record.toggleRecording();
    expect(s.appSignals.analysis.status()).toBe("Analyze audio first.");
    expect(s.save).not.toHaveBeenCalled();
  });

  it("proposes the active slot's path and leaves `recording` to the started event", async () => {
    const s = setup();
    analysed(s);
    s.appSignals.transport.setRecordingBytes(999);
    await s.record.toggleRecording();
    expect(s.save).toHaveBeenCalledWith({
      defaultPath: "/audio/loop_pca-segs-3.wav",
      filters: [{ name: "WAV", extensions: ["wav"] }],
    });
    expect(s.sent).toEqual([["start_recording", { outputPath: "/out/take.wav" }]]);
    expect(s.appSignals.analysis.status()).toBe("Starting recording to take.wav...");
    expect(s.appSignals.transport.recording()).toBe(false);
    expect(s.appSignals.transport.recordingBytes()).toBe(0);

    s.record.handleRecordingEvent({ event: "started", path: "/out/take.wav", max_bytes: 1000 });
    expect(s.appSignals.transport.recording()).toBe(true);
    expect(s.appSignals.transport.recordingMaxBytes()).toBe(1000);
    s.record.handleRecordingEvent({ event: "progress", bytes: 44 });
    expect(s.appSignals.transport.recordingBytes()).toBe(44);
    expect(s.appSignals.transport.recordingMaxBytes()).toBe(52428800);
  });

  it("a cancelled dialog sends nothing and keeps the status", async () => {
    const s = setup();
    analysed(s);
    s.appSignals.analysis.setStatus("before");
    s.save.mockResolvedValueOnce(null);
    await s.record.toggleRecording();
    expect(s.sent).toEqual([]);
    expect(s.appSignals.analysis.status()).toBe("before");
  });

  it("a refused start shows 'Record failed: ' and the error", async () => {
    const s = setup({}, { start_recording: "sending on a closed channel" });
    analysed(s);
    await s.record.toggleRecording();
    expect(s.appSignals.analysis.status()).toBe("Record failed: sending on a closed channel");
    expect(s.appSignals.transport.recording()).toBe(false);
  });

  it("after the engine failed to start it refuses with that reason and asks for no file", async () => {
    const s = setup();
    analysed(s);
    s.appSignals.transport.setAudioRunning(false);
    s.appSignals.transport.setAudioStartError("No default output device");
    await s.record.toggleRecording();
    expect(s.appSignals.analysis.status()).toBe("Record failed: No default output device");
    expect(s.save).not.toHaveBeenCalled();
    expect(s.sent).toEqual([]);
  });

  it("an engine failure that arrives while the dialog is open sends no start", async () => {
    const s = setup();
    analysed(s);
    s.save.mockImplementationOnce(async () => {
      s.appSignals.transport.setAudioStartError("No default output device");
      s.appSignals.transport.setAudioRunning(false);
      return "/out/take.wav";
    });
    await s.record.toggleRecording();
    expect(s.sent).toEqual([]);
    expect(s.appSignals.analysis.status()).toBe("Record failed: No default output device");
  });

  it("while recording stops, resets the counters and says so", async () => {
    const s = setup();
    analysed(s);
    s.record.handleRecordingEvent({ event: "started", path: "/x.wav", max_bytes: 2000 });
    s.record.handleRecordingEvent({ event: "progress", bytes: 1500, max_bytes: 2000 });
    await s.record.toggleRecording();
    expect(s.names()).toEqual(["stop_recording"]);
    expect(s.appSignals.transport.recording()).toBe(false);
    expect(s.appSignals.transport.recordingBytes()).toBe(0);
    expect(s.appSignals.transport.recordingMaxBytes()).toBe(52428800);
    expect(s.appSignals.analysis.status()).toBe("Recording stopped.");
  });

  it("a progress report that arrives after the stop leaves the counters at rest", async () => {
    const s = setup();
    analysed(s);
    s.record.handleRecordingEvent({ event: "started", path: "/x.wav", max_bytes: 2000 });
    await s.record.toggleRecording();
    s.record.handleRecordingEvent({ event: "progress", bytes: 40, max_bytes: 2000 });
    expect(s.appSignals.transport.recordingBytes()).toBe(0);
    expect(s.appSignals.transport.recordingMaxBytes()).toBe(52428800);

    s.record.handleRecordingEvent({ event: "started", path: "/y.wav", max_bytes: 2000 });
    s.record.handleRecordingEvent({ event: "stopped", reason: "size_limit", path: "/y.wav" });
    s.record.handleRecordingEvent({ event: "progress", bytes: 2000, max_bytes: 2000 });
    expect(s.appSignals.transport.recordingBytes()).toBe(0);
  });

  it("a failed stop shows 'Stop recording failed: '", async () => {
    const s = setup({}, { stop_recording: "boom" });
    analysed(s);
    s.record.handleRecordingEvent({ event: "started", path: "/x.wav", max_bytes: 2000 });
    await s.record.toggleRecording();
    expect(s.appSignals.analysis.status()).toBe("Stop recording failed: boom");
  });

  it("a stopped event resets everything; an unknown reason keeps the status; a bad payload is ignored", () => {
    const s = setup();
    s.record.handleRecordingEvent({ event: "started", path: "/x.wav", max_bytes: 52428800 });
    s.record.handleRecordingEvent({ event: "progress", bytes: 52428800, max_bytes: 52428800 });
    s.record.handleRecordingEvent({ event: "stopped", reason: "size_limit", path: "/x.wav" });
    expect(s.appSignals.transport.recording()).toBe(false);
    expect(s.appSignals.transport.recordingBytes()).toBe(0);
    expect(s.appSignals.analysis.status()).toBe("Recording stopped: max size (50MB) reached.");
    s.appSignals.analysis.setStatus("kept");
    s.record.handleRecordingEvent({ event: "stopped", reason: "other" });
    expect(s.appSignals.analysis.status()).toBe("kept");
    // A reason of the back end's own brings its text.
    s.record.handleRecordingEvent({ event: "started", path: "/y.wav", max_bytes: 52428800 });
    s.record.handleRecordingEvent({ event: "stopped", reason: "output_lost", path: "/y.wav", status: "Taken." });
    expect(s.appSignals.transport.recording()).toBe(false);
    expect(s.appSignals.analysis.status()).toBe("Taken.");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    s.record.handleRecordingEvent({ event: "paused" });
    s.record.handleRecordingEvent(42);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});

describe("export names", () => {
  it.each([
    ["/x/My Loop (1).aif", "loudness", 12, "My_Loop_1__loudness__markers-12.wav"],
    ["/x/()#!.wav", "custom", 3, "export__custom__markers-3.wav"],
    ["/x/__a-b.c__.wav", "novelty", 0, "a-b.c__novelty__markers-0.wav"],
    ["/x/" + "n".repeat(200) + ".wav", "loops", 4, "n".repeat(120) + "__loops__markers-4.wav"],
  ] as const)("%s", (path, mode, n, expected) => {
    expect(exportFileName(path, mode, n)).toBe(expected);
  });
});

describe("exportWav", () => {
  const fresh: AnalysisResult = {
    segments: [
      { start: 0, end: 10 },
      { start: 10, end: 20 },
    ],
    features: [],
    points: [
      [0, 0],
      [1, 1],
    ],
    positions: [0, 0.5],
    novelty: [],
    rms: [0.1, 0.2],
  };

  it("without a loaded selected layer shows 'Select a loaded layer first.'", async () => {
    const s = setup();
    await s.exporting.exportWav("custom");
    expect(s.appSignals.analysis.status()).toBe("Select a loaded layer first.");
    s.appSignals.sources.setSelectedLayerSlot(2);
    await s.exporting.exportWav("custom");
    expect(s.appSignals.analysis.status()).toBe("Select a loaded layer first.");
    expect(s.sent).toEqual([]);
  });

  it("'similarity' sends the stored analysis with reverse false", async () => {
    const s = setup();
    const slot = makeSlot("My Loop (1).aif", [
      [0, 0],
      [0.5, 0.5],
      [1, 1],
    ]);
    s.appSignals.sources.setSourceSlots([null, slot, null, null]);
    s.appSignals.sources.setSelectedLayerSlot(1);
    await s.exporting.exportWav("similarity");
    expect(s.save).toHaveBeenCalledWith({
      defaultPath: "My_Loop_1__similarity__markers-3.wav",
      filters: [{ name: "WAV", extensions: ["wav"] }],
    });
    expect(s.sent).toEqual([
      [
        "export_wav",
        { path: slot.path, outputPath: "/out/take.wav", analysis: slot.analysis, sort: "similarity", reverse: false },
      ],
    ]);
    expect(s.appSignals.analysis.status()).toBe("Exported WAV (similarity) from Layer 2 with 3 markers.");
  });

  it("'loops' analyses afresh, loop-locked with preset E, and exports that analysis", async () => {
    const s = setup({ analyze_audio: fresh });
    const slot = makeSlot("beat.wav", [
      [0, 0],
      [0.5, 0.5],
      [1, 1],
    ]);
    s.appSignals.sources.setSourceSlots([slot, null, null, null]);
    s.appSignals.sources.setSelectedLayerSlot(0);
    s.appSignals.transport.setPreNormalize(false);
    const seen: string[] = [];
    s.save.mockImplementationOnce(async () => {
      seen.push(s.appSignals.analysis.status());
      return "/out/beat.wav";
    });
    await s.exporting.exportWav("loops");
    expect(s.sent[0]).toEqual([
      "analyze_audio",
      {
        path: slot.path,
        params: deriveAnalysisPresetParams("E", s.appSignals.analysis.params()),
        preNormalize: false,
        loopLocked: true,
      },
    ]);
    expect(seen).toEqual(["Analysis ready (2 markers). Choose export location..."]);
    expect(s.save.mock.calls[0][0]).toMatchObject({ defaultPath: "beat__loops__markers-2.wav" });
    expect(s.sent[1]).toEqual([
      "export_wav",
      { path: slot.path, outputPath: "/out/beat.wav", analysis: fresh, sort: "loops", reverse: false },
    ]);
    expect(s.appSignals.analysis.status()).toBe("Exported WAV (loops) from Layer 1 with 2 markers.");
  });

  it("'novelty' uses preset B without loop locking; a cancelled dialog keeps the last status", async () => {
    const s = setup({ analyze_audio: fresh });
    s.appSignals.sources.setSourceSlots([makeSlot("a.wav", [[0, 0]]), null, null, null]);
    s.appSignals.sources.setSelectedLayerSlot(0);
    s.save.mockResolvedValueOnce(null);
    await s.exporting.exportWav("novelty");
    expect(s.sent).toHaveLength(1);
    expect(s.sent[0][1]).toMatchObject({
      params: deriveAnalysisPresetParams("B", s.appSignals.analysis.params()),
      loopLocked: false,
    });
    expect(s.appSignals.analysis.status()).toBe("Analysis ready (2 markers). Choose export location...");
  });

  it.each([
    ["analyze_audio", "novelty", "Export failed: analysis_cancelled", "analysis_cancelled"],
    ["export_wav", "custom", "Export failed: Failed to write WAV", "Failed to write WAV"],
  ] as const)("a failing %s shows the error", async (cmd, mode, expected, error) => {
    const s = setup({ analyze_audio: fresh }, { [cmd]: error });
    s.appSignals.sources.setSourceSlots([makeSlot("a.wav", [[0, 0]]), null, null, null]);
    s.appSignals.sources.setSelectedLayerSlot(0);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await s.exporting.exportWav(mode);
    expect(s.appSignals.analysis.status()).toBe(expected);
    expect(log).toHaveBeenCalled();
    log.mockRestore();
  });
});
