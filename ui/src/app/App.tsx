/*
 * The root component: builds the runtime record, the helpers and every
 * feature's handlers once, provides AppUiContext and mounts the layout.
 */
import { createSignal, onCleanup, onMount, Show, untrack } from "solid-js";
import { makeBackend } from "../backend/commands";
import type { Shell } from "../shell";
import type { SettingsStore } from "../shell/facilities";
import { appSignals } from "../state/appSignals";
import { dialToRate, pointKey, quantizedBpm, rateToDial, snapEnvelopeDurationToBpmDivision } from "../state/helpers";
import { createMarqueeClock } from "../state/marqueeClock";
import { createRuntime } from "../state/runtime";
import { createSmallStore } from "../state/smallStore";
import type { AppliedOversamplingMode } from "../state/types";
import { AppUiContextProvider, type AppUiContextValue } from "./AppUiContext";
import { CanvasHeader } from "./CanvasHeader";
import { buildFeatures, createCommonInput } from "./commonInput";
import { makeCoreEventHandlers } from "./eventHandlers";
import { featureFactories } from "./featureFactories";
import { FeatureRegistry } from "./features";
import { AppHeader } from "./Header";
import { runStartup, type StartupEnv } from "./startup";
import { computeStatusLabel, nudgeClasses, statusRefreshMs } from "./statusLabel";
import { makeTransportControls } from "../transport/panel/controls";
import { TransportPanel } from "../transport/panel/TransportPanel";

export const zoomCycle = [0.75, 1, 1.25, 1.5, 2] as const;

export function App(props: { shell: Shell; env?: StartupEnv }) {
  const { shell } = props;
  const { analysis, map } = appSignals;
  const runtime = createRuntime();
  const backend = makeBackend(shell.invoke);
  const features = new FeatureRegistry();
  const cleanups: (() => void)[] = [];
  const addCleanup = (dispose: () => void) => cleanups.push(dispose);

  let canvasRef: HTMLCanvasElement | undefined;
  const getCanvasRef = () => canvasRef;
  const [mapZoom, setMapZoom] = createSignal(1);

  // Shared helpers handed to the factories.
  const marquee = createMarqueeClock({
    request: (cb) => requestAnimationFrame(cb),
    cancel: (h) => cancelAnimationFrame(h),
  });
  marquee.msCounterStart();
  addCleanup(marquee.msCounterStop);
  const helpers = {
    rateToDial,
    dialToRate,
    snapEnvelopeDurationToBpmDivision,
    pointKey,
    quantizedGlobalBpm: () => quantizedBpm(map.gridBpm(), map.bpmQuantizeFactor()),
    quantizedContourFollowBpm: () => quantizedBpm(map.contourFollowBpm(), map.bpmQuantizeFactor()),
    createSmallStore,
    ...marquee,
  };

  // Persistence state of the settings store (read by the session handlers).
  let settingsStore: SettingsStore | null = null;
  let settingsRestoreDone = false;
  let settingsSaveTimer: ReturnType<typeof setTimeout> | null = null;
  let settingsSnapshotCache = "";
  const persistence = {
    getSettingsStore: () => settingsStore,
    setSettingsStore: (store: SettingsStore | null) => (settingsStore = store),
    getSettingsRestoreDone: () => settingsRestoreDone,
    setSettingsRestoreDone: (done: boolean) => (settingsRestoreDone = done),
    getSettingsSaveTimer: () => settingsSaveTimer,
    setSettingsSaveTimer: (timer: ReturnType<typeof setTimeout> | null) => (settingsSaveTimer = timer),
    getSettingsSnapshotCache: () => settingsSnapshotCache,
    setSettingsSnapshotCache: (text: string) => (settingsSnapshotCache = text),
  };

  // Every feature factory is built once, here, in order.
  const common = createCommonInput({
    appSignals,
    runtime,
    invoke: shell.invoke,
    open: shell.dialog.open,
    save: shell.dialog.save,
    confirm: shell.dialog.confirm,
    getCanvasRef,
    mapZoom,
    setMapZoom,
    backend,
    features,
    helpers,
    persistence,
  });
  buildFeatures(common, featureFactories);
  const applyOversamplingMode = features.late<[AppliedOversamplingMode, string?], Promise<void>>(
    "applyOversamplingMode",
  );
  const coreEvents = makeCoreEventHandlers({ appSignals, applyOversamplingMode });

  // Status label: re-evaluated every 250 ms; each change swaps the nudge class.
  const readLabel = () =>
    untrack(() =>
      computeStatusLabel({
        busy: analysis.busy(),
        progress: analysis.progress(),
        status: analysis.status(),
        analysisStartedAtMs: analysis.analysisStartedAtMs(),
        analysisEtaSec: analysis.analysisEtaSec(),
        nowMs: Date.now(),
      }),
    );
  const [label, setLabel] = createSignal<string | null>(readLabel());
  const [nudge, setNudge] = createSignal(0);
  const labelTimer = setInterval(() => {
    const next = readLabel();
    if (next !== untrack(label)) {
      setLabel(next);
      setNudge((n) => 1 - n);
    }
  }, statusRefreshMs);
  addCleanup(() => clearInterval(labelTimer));

  const transportControls = makeTransportControls({
    appSignals,
    backend,
    features,
    transportState: () => (features.has("transportState") ? features.call("transportState") : "paused"),
    quantizedGlobalBpm: helpers.quantizedGlobalBpm,
  });

  const uiContext: AppUiContextValue = {
    realtimeControls: () => ({}),
    analysisControls: () => ({}),
    canvasHeader: () => ({
      analysisEstimateLabel: label,
      analysisEstimateNudgeClass: () => nudgeClasses[nudge()],
      busy: analysis.busy,
      progress: analysis.progress,
    }),
    transportControls: () => ({ ...transportControls }),
  };

  const editingPoints = () => map.editPointsMode() || map.pointDragging();
  const showEditIndicator = () => editingPoints() || map.selectedPointKeys().length > 0;

  const cycleZoom = () => {
    if (features.has("cycleZoom")) return features.call("cycleZoom");
    const i = zoomCycle.findIndex((z) => Math.abs(z - mapZoom()) < 1e-6);
    setMapZoom(zoomCycle[(i + 1) % zoomCycle.length]);
  };

  const env: StartupEnv = props.env ?? {
    window,
    document,
    requestAnimationFrame: (cb) => requestAnimationFrame(cb),
    cancelAnimationFrame: (h) => cancelAnimationFrame(h),
    queueMicrotask: (cb) => queueMicrotask(cb),
    ResizeObserver: typeof ResizeObserver === "undefined" ? undefined : ResizeObserver,
  };

  onMount(() => {
    void runStartup(
      { appSignals, runtime, backend, shell, features, coreEvents, getCanvasRef, persistence, env },
      addCleanup,
    );
  });

  onCleanup(() => {
    for (const dispose of cleanups.splice(0).reverse()) {
      try {
        dispose();
      } catch (error) {
        console.error("cleanup failed:", error);
      }
    }
  });

  const pointer = (name: string) => (event: PointerEvent | MouseEvent) => features.optional(name)(event);

  return (
    <AppUiContextProvider value={uiContext}>
      <main class="app">
        <section class="panel" data-tour="main-left-panel">
          <AppHeader openUrl={shell.opener.openUrl} />
          <div class="panel__body" />
        </section>
        <section class="canvas-panel" id="canvas-header" data-tour="main-canvas-panel">
          <CanvasHeader />
          <div class="canvas-wrap">
            <Show when={showEditIndicator()}>
              <div class="edit-points-indicator">
                {`EDITING POINTS · shift:${map.editPointsMode() ? "on" : "off"} sel:${map.selectedPointKeys().length}`}
              </div>
            </Show>
            <Show when={map.dropTargetActive()}>
              <div class="canvas-drop-overlay">
                <div class="canvas-drop-overlay__title">Drop Audio To Load</div>
                <div class="canvas-drop-overlay__hint">WAV, AIF/AIFF, FLAC</div>
              </div>
            </Show>
            <Show when={map.canvasHint()}>{(hint) => <div class="canvas-hint">{hint()}</div>}</Show>
            <button
              type="button"
              class="zoom-indicator"
              data-tour="zoom-controls"
              data-platform={appSignals.app.osPlatform() ?? undefined}
              title="Cycle zoom"
              onClick={cycleZoom}
            >
              <span class="zoom-indicator__label">Zoom</span>
              <span class="zoom-indicator__value">{mapZoom().toFixed(2)}</span>
            </button>
            <canvas
              ref={canvasRef}
              id="canvas-2d-map"
              class="canvas-2d-map"
              classList={{ "canvas-2d-map--edit-points": editingPoints() }}
              data-tour="map-canvas"
              onPointerDown={pointer("handlePointerDown")}
              onPointerMove={pointer("handlePointerMove")}
              onPointerUp={pointer("handlePointerUpEvent")}
              onPointerLeave={pointer("handlePointerLeave")}
              onClick={pointer("handleCanvasClick")}
            />
          </div>
          <div class="transport-drawer">
            <div class="transport-drawer-wrap">
              <TransportPanel />
            </div>
          </div>
        </section>
      </main>
    </AppUiContextProvider>
  );
}
