/*
 * The root component: builds the runtime record, the helpers and every
 * feature's handlers once, provides AppUiContext and mounts the layout.
 */
import { onCleanup, onMount, Show } from "solid-js";
import { makeBackend } from "../backend/commands";
import type { Shell } from "../shell";
import { appSignals } from "../state/appSignals";
import { createMarqueeClock } from "../state/marqueeClock";
import { createRuntime } from "../state/runtime";
import { AppUiContextProvider, type AppUiContextValue } from "./AppUiContext";
import { CanvasHeader, canvasTitle } from "./CanvasHeader";
import { AnalysisPanel } from "../sources/AnalysisPanel";
import { buildFeatures, createCommonInput, makeSharedHelpers } from "./commonInput";
import { makeCoreEventHandlers } from "./eventHandlers";
import { commonFeatureDeps, featureFactories, rootFeatureDeps } from "./featureFactories";
import { FeatureRegistry } from "./features";
import { AppHeader } from "./Header";
import { createPersistence } from "./persistence";
import { runStartup, type StartupEnv } from "./startup";
import { sharedTicker } from "./ticker";
import { createViewportController, formatZoom, nextZoomStep } from "../map/viewport";
import { createStatusLabel } from "./statusLabelSignal";
import { makeTransportControls } from "../transport/panel/controls";
import { TransportPanel } from "../transport/panel/TransportPanel";
import { postcardDrawerControls } from "../postcards/feature";
import { PostcardsDrawer } from "../postcards/PostcardsDrawer";
import { makeRealtimeControls } from "../realtime/controls";
import { EnvelopeRejectDialog } from "../realtime/EnvelopeRejectDialog";
import { RealtimePanel } from "../realtime/RealtimePanel";
import { WindowThumb } from "../realtime/WindowThumb";
import { GridLayoutControlsSlot } from "../grid/GridLayoutControls";
import { createShellUpdateController, UpdatePill } from "../update";
import { WaveformPanel } from "../waveform/WaveformPanel";
import { MidiLearnOverlay } from "../midi/LearnOverlay";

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
  const ticker = sharedTicker();
  const viewportController = createViewportController(getCanvasRef);

  // Shared helpers handed to the factories. The marquee clock runs only while
  // a marquee is shown: the map's composite starts and stops it.
  const marquee = createMarqueeClock({
    request: (cb) => requestAnimationFrame(cb),
    cancel: (h) => cancelAnimationFrame(h),
  });
  addCleanup(marquee.msCounterStop);
  const helpers = makeSharedHelpers(map, marquee);

  // Settings-store state (set by start-up, read by the session handlers).
  const persistence = createPersistence();

  // Every feature factory is built once, here, in order.
  const common = createCommonInput({
    appSignals,
    runtime,
    invoke: shell.invoke,
    open: shell.dialog.open,
    save: shell.dialog.save,
    confirm: shell.dialog.confirm,
    listen: shell.listen,
    getCanvasRef,
    viewportController,
    ticker,
    backend,
    deps: commonFeatureDeps(features),
    helpers,
    persistence,
  });
  buildFeatures(common, features, featureFactories);
  const deps = rootFeatureDeps(features);
  const coreEvents = makeCoreEventHandlers({ appSignals, applyOversamplingMode: deps.applyOversamplingMode });

  // Status label: re-evaluated on a 250 ms grid while it can change; each change swaps the nudge class.
  const statusLabel = createStatusLabel({
    busy: analysis.busy,
    progress: analysis.progress,
    status: analysis.status,
    analysisStartedAtMs: analysis.analysisStartedAtMs,
    analysisEtaSec: analysis.analysisEtaSec,
  });

  const transportControls = makeTransportControls({
    appSignals,
    backend,
    deps: deps.transport,
    quantizedGlobalBpm: helpers.quantizedGlobalBpm,
  });

  const realtimeControls = makeRealtimeControls(appSignals, deps.realtime);

  const uiContext: AppUiContextValue = {
    realtimeControls: () => ({ ...realtimeControls }),
    analysisControls: () => ({
      paramText: deps.analysis.paramText,
      updateParam: deps.analysis.updateParam,
      activeAnalysisPreset: analysis.activeAnalysisPreset,
      applyAnalysisPreset: deps.analysis.applyAnalysisPreset,
    }),
    canvasHeader: () => ({
      analysisEstimateLabel: statusLabel.label,
      analysisEstimateNudgeClass: statusLabel.nudgeClass,
      busy: analysis.busy,
      sessionLoading: analysis.sessionLoading,
      progress: analysis.progress,
      title: () => canvasTitle(analysis.audioPath(), analysis.analysis()),
      audioPath: analysis.audioPath,
      hasSegments: () => (analysis.analysis()?.segments.length ?? 0) > 0,
      hasPreparedParams: () => analysis.preAnalysisParams() !== null,
      settingsDirty: appSignals.app.settingsDirty,
      ...deps.canvasHeader,
    }),
    transportControls: () => ({ ...transportControls }),
  };

  const updates = createShellUpdateController(shell, analysis.setStatus);

  const editingPoints = () => map.editPointsMode() || map.pointDragging();
  const showEditIndicator = () => editingPoints() || map.selectedPointKeys().length > 0;

  const cycleZoom = () => {
    const { zoom, minZoom, maxZoom } = viewportController.viewport();
    viewportController.setZoomCentered(Math.min(maxZoom, Math.max(minZoom, nextZoomStep(zoom))));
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
    const canvas = canvasRef;
    if (canvas) {
      // Capture, so the map sees a press before anything drawn over it.
      const bind = <T extends keyof HTMLElementEventMap>(
        type: T,
        handler: (event: HTMLElementEventMap[T]) => void,
        capture: boolean,
      ) => {
        canvas.addEventListener(type, handler, { capture });
        addCleanup(() => canvas.removeEventListener(type, handler, { capture }));
      };
      const input = deps.canvasInput;
      bind("pointerdown", (e) => input.handleCanvasPointerDown(e), true);
      bind("pointermove", (e) => input.handlePointerMove(e), true);
      bind("pointerup", (e) => input.handlePointerUpEvent(e), true);
      bind("pointercancel", () => input.handleCanvasPointerCancel(), false);
      bind("pointerleave", () => input.handlePointerLeave(), false);
      bind("click", (e) => input.handleCanvasClick(e), true);
      addCleanup(viewportController.installInput({ canvas, window }));
    }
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

  return (
    <AppUiContextProvider value={uiContext}>
      <main class="app">
        <UpdatePill controller={updates} openUrl={shell.opener.openUrl} />
        <section class="panel" data-tour="main-left-panel">
          <AppHeader openUrl={shell.opener.openUrl} />
          <div class="panel__body">
            <RealtimePanel />
            <AnalysisPanel />
          </div>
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
              <span class="zoom-indicator__value">{formatZoom(viewportController.viewport().zoom)}</span>
            </button>
            <GridLayoutControlsSlot deps={deps.grid} />
            <canvas
              ref={canvasRef}
              id="canvas-2d-map"
              class="canvas-2d-map"
              classList={{ "canvas-2d-map--edit-points": editingPoints() }}
              data-tour="map-canvas"
            />
            <WindowThumb />
          </div>
          <WaveformPanel deps={deps.waveform} appSignals={appSignals} ticker={ticker} />
          <div class="transport-drawer">
            <div class="transport-drawer-wrap">
              <PostcardsDrawer signals={appSignals} controls={postcardDrawerControls(deps.drawer)} />
              <TransportPanel />
            </div>
          </div>
          <Show when={deps.midiState()}>{(midi) => <MidiLearnOverlay midi={midi()} />}</Show>
        </section>
        <EnvelopeRejectDialog />
      </main>
    </AppUiContextProvider>
  );
}
