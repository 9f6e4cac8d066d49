/*
 * The ordered start-up of the root component. Every step but the window
 * set-up catches its own failure, logs it and lets the next step run; steps
 * that call features not built into this page fail the same way.
 */
import type { Backend } from "../backend/commands";
import { BackendEvent } from "../backend/events";
import { type Facilities, type Listen, type SettingsStore, subscribeAll } from "../shell";
import type { AppSignals } from "../state/appSignals";
import {
  defaultWindowPresetId,
  settingsStorePath,
  windowBackground,
  windowMinSize,
  windowSize,
} from "../state/constants";
import type { Runtime } from "../state/runtime";
import type { makeCoreEventHandlers } from "./eventHandlers";
import type { FeatureArgs, FeatureName, FeatureRegistry } from "./features";
import { markFlatEnvelope, showFlatEnvelopeFrames } from "../realtime/windowTables";
import { loadWindowPresets } from "./windowPresets";

export interface StartupEnv {
  window: Pick<Window, "addEventListener" | "removeEventListener">;
  document: Pick<Document, "addEventListener" | "removeEventListener">;
  requestAnimationFrame(callback: FrameRequestCallback): number;
  cancelAnimationFrame(handle: number): void;
  queueMicrotask(callback: () => void): void;
  ResizeObserver?: typeof ResizeObserver;
}

export interface PersistenceState {
  setSettingsStore(store: SettingsStore | null): void;
  setSettingsRestoreDone(done: boolean): void;
}

export interface StartupInput {
  appSignals: AppSignals;
  runtime: Runtime;
  backend: Backend;
  shell: Facilities & { listen: Listen };
  features: FeatureRegistry;
  coreEvents: ReturnType<typeof makeCoreEventHandlers>;
  getCanvasRef: () => HTMLCanvasElement | undefined;
  persistence: PersistenceState;
  env: StartupEnv;
}

/** The handlers of the start-up routine's events, each called with the event's payload. */
type LateEventHandler =
  | "saveSessionFromMenu"
  | "loadSessionFromMenu"
  | "handleNewSessionRequest"
  | "handleRecordingEvent"
  | "handleAudioStartFailed"
  | "zoomWebviewIn"
  | "zoomWebviewOut"
  | "resetWebviewZoom";

const logStepFailure = (step: string) => (error: unknown) => console.error(`${step} failed:`, error);

async function attempt(step: string, work: () => unknown): Promise<void> {
  try {
    await work();
  } catch (error) {
    logStepFailure(step)(error);
  }
}

/** Step 1: the first sample-rate query and the grid result subscription. */
export function startupInitAudio(input: StartupInput): () => void {
  console.log("init audio");
  input.backend.audio.getOutputSampleRate().catch(logStepFailure("get_output_sample_rate"));
  return subscribeAll(input.shell.listen, [
    [BackendEvent.gridSlotResult, (payload) => input.features.optional("handleGridSlotResult")(payload)],
  ]);
}

/** Step 2: the start-up routine; answers its disposer. */
export async function runStartupRoutine(input: StartupInput): Promise<() => void> {
  const { appSignals, runtime, backend, shell, features, env } = input;
  const { app, transport, window: win, map } = appSignals;
  const disposers: (() => void)[] = [];
  const onWindow = <K extends keyof WindowEventMap>(type: K, handler: (event: WindowEventMap[K]) => void) => {
    env.window.addEventListener(type, handler as EventListener);
    disposers.push(() => env.window.removeEventListener(type, handler as EventListener));
  };

  // 2.1 Shift, blur and drags that go on outside the canvas.
  await attempt("window listeners", () => {
    onWindow("keydown", (event) => {
      if (event.key === "Shift") features.optional("handleShiftKey")(true);
    });
    onWindow("keyup", (event) => {
      if (event.key === "Shift") features.optional("handleShiftKey")(false);
    });
    onWindow("blur", () => features.optional("handleWindowBlur")());
    onWindow("pointermove", (event) => {
      if (map.pointDragging()) features.optional("updatePointFromEvent")(event);
      else if (map.pinDragging()) features.optional("updatePinFromEvent")(event);
    });
    onWindow("pointerup", (event) => features.optional("handlePointerUpEvent")(event));
  });

  // 2.2 - 2.4 Version, platform, sample rate.
  try {
    app.setAppVersion(await shell.app.version());
  } catch (error) {
    console.error("Failed to read app version", error);
  }
  try {
    app.setOsPlatform(await shell.os.platform());
  } catch (error) {
    app.setOsPlatform(null);
    console.error("Failed to read platform", error);
  }
  await attempt("get_output_sample_rate", async () => {
    const rate = await backend.audio.getOutputSampleRate();
    if (typeof rate === "number" && Number.isFinite(rate)) transport.setOutputSampleRateHz(rate);
  });

  // 2.5 No context menu anywhere.
  await attempt("context menu", () => {
    const prevent = (event: Event) => event.preventDefault();
    env.document.addEventListener("contextmenu", prevent);
    disposers.push(() => env.document.removeEventListener("contextmenu", prevent));
  });

  // 2.6 The window's working form. The shell grants every one of these; should
  // one fail anyway the rest of start-up still runs, so the page stays usable.
  await attempt("window set-up", async () => {
    const handle = shell.window.getCurrent();
    app.setAppWindow(handle);
    await handle.setBackgroundColor(windowBackground);
    await handle.setAlwaysOnTop(false);
    await handle.setResizable(true);
    await handle.setMaximizable(true);
    await handle.setClosable(true);
    if (features.has("resizeWindow")) await features.call("resizeWindow", windowSize.width, windowSize.height);
    else await handle.setSize(windowSize.width, windowSize.height);
    await handle.setMinSize(windowMinSize.width, windowMinSize.height);
    await shell.positioner.moveWindow("Center");
  });

  // 2.7 Dropping files onto the window.
  await attempt("drag and drop", async () => {
    const drop = await features.call("installFileDrop", { listen: shell.listen, target: env.window });
    if (drop?.cleanupNativeDrop) disposers.push(drop.cleanupNativeDrop);
  });

  // 2.8 Keep the map canvas sized.
  await attempt("canvas sizing", () => {
    const resize = features.optional("resizeCanvas");
    onWindow("resize", () => resize());
    env.queueMicrotask(() => resize());
    const frame = env.requestAnimationFrame(() => resize());
    disposers.push(() => env.cancelAnimationFrame(frame));
    const parent = input.getCanvasRef()?.parentElement;
    if (parent && env.ResizeObserver) {
      const observer = new env.ResizeObserver(() => resize());
      observer.observe(parent);
      disposers.push(() => observer.disconnect());
    }
  });

  // 2.9 Envelope presets with their icons.
  await attempt("window presets", async () => {
    const { paths, icons } = await loadWindowPresets(backend);
    win.setWindowPresetPaths(paths);
    win.setWindowPresetIcons(icons);
  });
  // Without icons the buttons show their letters rather than waiting on.
  if (win.windowPresetIcons() === null) win.setWindowPresetIcons({});

  // 2.10 The default preset, or a flat envelope when applying it throws.
  try {
    await features.call("applyWindowPreset", defaultWindowPresetId);
  } catch (error) {
    console.error("applyWindowPreset failed; falling back to a flat envelope", error);
    await attempt("flat envelope fallback", async () => {
      await backend.playback.setWindowFlat();
      markFlatEnvelope(win);
      await showFlatEnvelopeFrames(backend.playback, win);
    });
  }

  // 2.11 Settings store and persisted settings; the restore counts as done either way.
  try {
    const store = await shell.store.load(settingsStorePath);
    input.persistence.setSettingsStore(store);
    await features.call("restorePersistedSettings", store);
  } catch (error) {
    console.error("Settings restore failed:", error);
  } finally {
    input.persistence.setSettingsRestoreDone(true);
  }

  // 2.12 Events of the start-up routine; not awaited.
  const lateEvent = (name: LateEventHandler) => (payload: unknown) => {
    Promise.resolve()
      .then(() => features.call(name, payload))
      .catch(logStepFailure(name));
  };
  disposers.push(
    subscribeAll(shell.listen, [
      [BackendEvent.analysisProgress, input.coreEvents.onAnalysisProgress],
      [BackendEvent.saveSession, lateEvent("saveSessionFromMenu")],
      [BackendEvent.loadSession, lateEvent("loadSessionFromMenu")],
      [BackendEvent.newSession, lateEvent("handleNewSessionRequest")],
      [BackendEvent.cloudStats, input.coreEvents.onCloudStats],
      [BackendEvent.recordingEvent, lateEvent("handleRecordingEvent")],
      [BackendEvent.audioSampleRateChanged, input.coreEvents.onSampleRateChanged],
      [BackendEvent.audioStartFailed, lateEvent("handleAudioStartFailed")],
      [BackendEvent.audioOutputLost, input.coreEvents.onAudioOutputLost],
      [BackendEvent.audioOutputRestored, input.coreEvents.onAudioOutputRestored],
      [BackendEvent.viewFontSizeUp, lateEvent("zoomWebviewIn")],
      [BackendEvent.viewFontSizeDown, lateEvent("zoomWebviewOut")],
      [BackendEvent.viewZoomReset, lateEvent("resetWebviewZoom")],
    ]),
  );

  // 2.13 The disposer.
  return () => {
    for (const dispose of disposers.reverse()) {
      try {
        dispose();
      } catch (error) {
        console.error("start-up cleanup failed:", error);
      }
    }
    if (runtime.raf.pinMove) env.cancelAnimationFrame(runtime.raf.pinMove);
    if (runtime.raf.pointMove) env.cancelAnimationFrame(runtime.raf.pointMove);
    runtime.raf.pinMove = 0;
    runtime.raf.pointMove = 0;
    for (const timer of [
      runtime.timers.canvasHint,
      runtime.timers.pointBackendSync,
      runtime.analysis.estimateTimer,
      runtime.drop.overlayClearTimer,
    ]) {
      if (timer !== null) clearTimeout(timer);
    }
    runtime.timers.canvasHint = null;
    runtime.timers.pointBackendSync = null;
    runtime.analysis.estimateTimer = null;
    runtime.drop.overlayClearTimer = null;
  };
}

/** Steps 3 to 7: features of their own; each failure is logged and start-up goes on. */
export async function runFeatureStartup(input: StartupInput, addCleanup: (dispose: () => void) => void) {
  const { features } = input;
  const step = async <K extends FeatureName>(name: K, ...args: FeatureArgs<K>) => {
    await attempt(name, async () => {
      const dispose = await features.call(name, ...args);
      if (typeof dispose === "function") addCleanup(dispose as () => void);
    });
  };
  await step("startRenderLoop");
  await step("installTourTriggers");
  await step("installMidiLearn", input.shell.listen, input.env.window);
  await step("refreshMidiAndRestore");
  await step("offerOnboardingTour");
}

/** The whole start-up after mount, in order. */
export async function runStartup(input: StartupInput, addCleanup: (dispose: () => void) => void): Promise<void> {
  addCleanup(startupInitAudio(input));
  try {
    addCleanup(await runStartupRoutine(input));
  } catch (error) {
    console.error("start-up routine failed:", error);
  }
  await runFeatureStartup(input, addCleanup);
}
