import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeBackend } from "../src/backend/commands";
import { makeCoreEventHandlers } from "../src/app/eventHandlers";
import { FeatureRegistry } from "../src/app/features";
import { makeOversamplingHandlers } from "../src/app/oversampling";
import { runStartup, type StartupEnv } from "../src/app/startup";
import { createShell } from "../src/shell";
import { windowTransport } from "../src/shell/transport";
import { createAppSignals } from "../src/state/appSignals";
import { createRuntime } from "../src/state/runtime";
import { makeWindowHandlers } from "../src/realtime/windowTables";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

function setup(answers: Record<string, Answer> = {}) {
  const log: string[] = [];
  const defaults: Record<string, Answer> = {
    get_output_sample_rate: 48000,
    "plugin:app|version": "1.0.26",
    "plugin:os|platform": "linux",
    resolve_window_preset_path: (a: Record<string, unknown>) => `/res/preset-windows/${a.preset}`,
    get_window_plot_frames: ["f0", "f1", "f2"],
    set_window_flat: { frame_size: 2048, frames: 1 },
    get_window_generated_frames: ["flat0", "flat1", "flat2"],
    load_window_table: { frame_size: 2048, frames: 1 },
    get_window_thumbnail: "flat-thumb",
    "plugin:store|load": 1,
  };
  const table = { ...defaults, ...answers };
  const target = new EventTarget() as unknown as Window;
  const fire = (event: string, payload: unknown) =>
    target.dispatchEvent(new CustomEvent("tarvix:event", { detail: { event, payload } }));
  const shell = createShell(
    windowTransport(
      {
        async postMessage({ cmd, args }) {
          log.push(cmd);
          const answer = table[cmd];
          // As the shell answers: the result itself, or a rejection with the error text.
          if (answer instanceof Error) throw answer.message;
          const value = typeof answer === "function" ? (answer as (a: unknown) => unknown)(args) : answer;
          return value ?? null;
        },
      },
      target,
    ),
  );
  const appSignals = createRoot(() => createAppSignals());
  const backend = makeBackend(shell.invoke);
  const features = new FeatureRegistry();
  const { applyOversamplingMode } = makeOversamplingHandlers({
    outputSampleRateHz: appSignals.transport.outputSampleRateHz,
    setOversamplingMode: appSignals.transport.setOversamplingMode,
    setStatus: appSignals.analysis.setStatus,
    backend,
  });
  const listeners: string[] = [];
  const env: StartupEnv = {
    window: {
      addEventListener: (type: string) => listeners.push(type),
      removeEventListener: () => {},
    } as never,
    document: {
      addEventListener: (type: string) => listeners.push(`document:${type}`),
      removeEventListener: () => {},
    } as never,
    requestAnimationFrame: () => 1,
    cancelAnimationFrame: () => {},
    queueMicrotask: (cb) => queueMicrotask(cb),
  };
  const persistence = { restoreDone: false, store: null as unknown };
  const input = {
    appSignals,
    runtime: createRuntime(),
    backend,
    shell,
    features,
    coreEvents: makeCoreEventHandlers({ appSignals, applyOversamplingMode }),
    getCanvasRef: () => undefined,
    persistence: {
      setSettingsStore: (s: unknown) => (persistence.store = s),
      setSettingsRestoreDone: (d: boolean) => (persistence.restoreDone = d),
    },
    env,
  };
  const cleanups: (() => void)[] = [];
  const provideWindowHandlers = () =>
    features.provide(
      makeWindowHandlers({ appSignals, backend, open: shell.dialog.open, updateLoopingState: async () => {} }),
    );
  return {
    provideWindowHandlers,
    log,
    fire,
    shell,
    appSignals,
    features,
    input,
    cleanups,
    listeners,
    persistence,
  };
}

const quiet = () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
};

afterEach(() => vi.restoreAllMocks());

describe("start-up", () => {
  it("runs its steps in order and applies the flat preset", async () => {
    quiet();
    const s = setup();
    s.provideWindowHandlers();
    await runStartup(s.input, (d) => s.cleanups.push(d));
    expect(s.log).toEqual([
      "get_output_sample_rate",
      "plugin:app|version",
      "plugin:os|platform",
      "get_output_sample_rate",
      "plugin:window|set_background_color",
      "plugin:window|set_always_on_top",
      "plugin:window|set_resizable",
      "plugin:window|set_maximizable",
      "plugin:window|set_closable",
      "plugin:window|set_size",
      "plugin:window|set_min_size",
      "plugin:positioner|move_window",
      ...Array(6).fill("resolve_window_preset_path"),
      ...Array(6).fill("get_window_plot_frames"),
      "load_window_table",
      "get_window_thumbnail",
      "set_window_morph",
      "plugin:store|load",
    ]);
    const { app, transport, window: win } = s.appSignals;
    expect(app.appVersion()).toBe("1.0.26");
    expect(app.osPlatform()).toBe("linux");
    expect(app.appWindow()?.label).toBe("main");
    expect(transport.outputSampleRateHz()).toBe(48000);
    expect(Object.keys(win.windowPresetPaths())).toHaveLength(6);
    expect(win.windowPresetIcons()?.flat).toEqual(["f0", "f1", "f2"]);
    expect(win.windowTablePath()).toBe("Flat");
    expect(win.windowPresetActiveId()).toBe("flat");
    expect(win.windowTableFilePath()).toBe("/res/preset-windows/factory_flat.wt");
    expect(win.windowPlotFrames()).toEqual([]);
    expect(win.windowThumbnailUrl()).toBe("flat-thumb");
    expect(app.osPlatform()).toBe("linux");
    expect(s.persistence.restoreDone).toBe(true);
    expect(s.listeners).toEqual(
      expect.arrayContaining([
        "keydown",
        "keyup",
        "blur",
        "pointermove",
        "pointerup",
        "resize",
        "document:contextmenu",
      ]),
    );
  });

  it("falls back to a flat envelope when applying the preset throws", async () => {
    quiet();
    const s = setup();
    s.features.provide({
      applyWindowPreset: async () => {
        throw new Error("no envelope feature");
      },
    });
    await runStartup(s.input, (d) => s.cleanups.push(d));
    const after = s.log.slice(s.log.lastIndexOf("get_window_plot_frames") + 1);
    expect(after.slice(0, 3)).toEqual(["set_window_flat", "get_window_generated_frames", "plugin:store|load"]);
    const win = s.appSignals.window;
    expect(win.windowTablePath()).toBe("Flat");
    expect(win.windowTableFilePath()).toBeNull();
    expect(win.windowPlotFrames()).toEqual(["flat0", "flat1", "flat2"]);
    expect(win.windowThumbnailUrl()).toBe("flat0");
  });

  it("a preset that fails to load shows its reject text and start-up goes on", async () => {
    quiet();
    const s = setup({ load_window_table: new Error("File too small: expected at least 12 bytes") });
    s.provideWindowHandlers();
    await runStartup(s.input, (d) => s.cleanups.push(d));
    expect(s.log).not.toContain("set_window_flat");
    expect(s.log).toContain("plugin:store|load");
    expect(s.appSignals.window.windowRejectMessage()).toBe("File too small: expected at least 12 bytes");
    expect(s.appSignals.window.windowTableFilePath()).toBeNull();
  });

  it("goes on past failing steps with the documented fallbacks", async () => {
    quiet();
    const s = setup({
      "plugin:app|version": new Error("denied"),
      "plugin:os|platform": new Error("denied"),
      get_output_sample_rate: new Error("No default output device"),
      resolve_window_preset_path: new Error("Preset not found"),
      "plugin:store|load": new Error("unreadable"),
      set_window_flat: new Error("cannot build"),
    });
    await runStartup(s.input, (d) => s.cleanups.push(d));
    const { app, transport, window: win } = s.appSignals;
    expect(app.appVersion()).toBe("");
    expect(app.osPlatform()).toBeNull();
    expect(transport.outputSampleRateHz()).toBeNull();
    expect(win.windowPresetPaths()).toEqual({});
    expect(win.windowPresetIcons()).toEqual({});
    expect(s.log).not.toContain("get_window_plot_frames");
    expect(s.persistence.restoreDone).toBe(true);
    expect(console.error).toHaveBeenCalledWith("Failed to read app version", expect.any(Error));
  });

  it("uses applyWindowPreset and restorePersistedSettings when they exist", async () => {
    quiet();
    const s = setup();
    const applied: unknown[] = [];
    const restored: unknown[] = [];
    s.features.provide({
      applyWindowPreset: async (id: string) => applied.push(id) > 0,
      restorePersistedSettings: async (store: { path: string }) => void restored.push(store.path),
    });
    await runStartup(s.input, (d) => s.cleanups.push(d));
    expect(applied).toEqual(["flat"]);
    expect(restored).toEqual(["tarvix-settings.json"]);
    expect(s.log).not.toContain("set_window_flat");
  });

  it("subscribes the event table and its handlers take effect", async () => {
    quiet();
    const s = setup();
    await runStartup(s.input, (d) => s.cleanups.push(d));
    await Promise.resolve();
    s.appSignals.analysis.setProgress(50);
    s.fire("analysis_progress", null);
    expect(s.appSignals.analysis.progress()).toBe(0);
    s.fire("audio-sample-rate-changed", {
      previous_sample_rate: 48000,
      detected_sample_rate: 96000,
      reinitialized: true,
    });
    expect(s.appSignals.analysis.status()).toBe(
      "Audio device sample rate changed 48000 -> 96000 Hz. Engine reinitialized.",
    );
    // A lost output device and its return are told on the status line.
    s.fire("audio_output_lost", { error: "The output device is no longer available", sample_rate: 48000 });
    expect(s.appSignals.analysis.status()).toBe(
      "Audio output lost: The output device is no longer available. Playback resumes when the device is back.",
    );
    s.fire("audio_output_restored", { sample_rate: 48000 });
    expect(s.appSignals.analysis.status()).toBe("Audio output back at 48000 Hz.");
    // An engine that failed to start reaches the transport's handler.
    const failed: unknown[] = [];
    s.features.provide({ handleAudioStartFailed: (p: unknown) => failed.push(p) });
    s.fire("audio_start_failed", { error: "No default output device", context: "loops" });
    await new Promise((r) => setTimeout(r, 0));
    expect(failed).toEqual([{ error: "No default output device", context: "loops" }]);
    // A menu event for a feature not built here is logged, never thrown.
    s.fire("save-session", true);
    await new Promise((r) => setTimeout(r, 0));
    expect(console.error).toHaveBeenCalledWith("saveSessionFromMenu failed:", expect.any(Error));
    // After the cleanups ran, events reach nobody.
    for (const dispose of s.cleanups.reverse()) dispose();
    await new Promise((r) => setTimeout(r, 0));
    s.fire("analysis_progress", 42);
    expect(s.appSignals.analysis.progress()).toBe(0);
  });
});
