/*
 * The transport panel rendered in jsdom over the real handlers of its
 * features (transport, senders, oversampling, contour seed, slots, MIDI) and
 * a recording back end, as the root component wires them.
 */
import { render } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot } from "solid-js";
import { AppUiContextProvider, type AppUiContextValue } from "../../src/app/AppUiContext";
import { buildFeatures } from "../../src/app/commonInput";
import { transportControlFeatureDeps } from "../../src/app/featureFactories";
import { TestFeatures } from "./features";
import { makeOversamplingHandlers } from "../../src/app/oversampling";
import { makeContourSeedHandlers } from "../../src/contour/seed";
import { makeMidiFeature } from "../../src/midi/feature";
import { makeRealtimeFeature } from "../../src/realtime/feature";
import { createAppSignals, type AppSignals } from "../../src/state/appSignals";
import { quantizedBpm } from "../../src/state/helpers";
import { makeTransportMachine } from "../../src/transport/machine";
import { makeTransportHandlers } from "../../src/transport/operations";
import { makeTransportControls } from "../../src/transport/panel/controls";
import { TransportPanel } from "../../src/transport/panel/TransportPanel";
import type { SourceSlot } from "../../src/state/types";
import { testCommonInput } from "./commonInput";
import { testSourceSlotHandlers } from "./sourceSlots";

export type Sent = [string, Record<string, unknown>];
type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface PanelRigOptions {
  answers?: Record<string, Answer>;
  /** Paths the file dialog answers, in turn. */
  openPaths?: string[];
  /** Set the store up before the panel is drawn. */
  before?: (s: AppSignals) => void;
}

/** jsdom has no scrolling; the menus' scroll lock calls it. */
export function installPageStubs(): void {
  window.scrollTo = () => {};
}

export const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

export function panelSlot(name: string, segments = 3): SourceSlot {
  const n = segments;
  return {
    path: `/music/${name}`,
    filename: name,
    analysis: {
      segments: Array.from({ length: n }, (_, i) => ({ start: i * 100, end: i * 100 + 100 })),
      features: [],
      points: Array.from({ length: n }, (_, i) => [i / n, -i / n]),
      positions: Array.from({ length: n }, (_, i) => i / n),
      novelty: [],
      rms: Array.from({ length: n }, () => 0.5),
    },
    overview: [0, 1],
  };
}

export function renderPanel(opts: PanelRigOptions = {}) {
  const sent: Sent[] = [];
  const answers: Record<string, Answer> = { midi_list_inputs: [], midi_list_outputs: [], ...opts.answers };
  const openPaths = [...(opts.openPaths ?? [])];
  const dialogs: unknown[] = [];
  const invoke = async (name: string, args?: Record<string, unknown>) => {
    sent.push([name, JSON.parse(JSON.stringify(args ?? {}))]);
    const given = answers[name];
    const a = typeof given === "function" ? (given as (x: Record<string, unknown>) => unknown)(args ?? {}) : given;
    if (a instanceof Error) throw a.message;
    return a ?? null;
  };
  let disposeRoot = () => {};
  const built = createRoot((dispose) => {
    disposeRoot = dispose;
    const appSignals = createAppSignals();
    opts.before?.(appSignals);
    const features = new TestFeatures();
    const quantizedGlobalBpm = () => quantizedBpm(appSignals.map.gridBpm(), appSignals.map.bpmQuantizeFactor());
    const common = testCommonInput({
      appSignals,
      features,
      invoke: invoke as never,
      open: async (o) => {
        dialogs.push(o);
        return openPaths.shift() ?? null;
      },
      helpers: { quantizedGlobalBpm },
    });
    buildFeatures(common, features, [
      () => ({ renderStatic: () => {}, updatePin: () => {}, recomputeMetaMap: () => {} }),
      (c) =>
        makeOversamplingHandlers({
          outputSampleRateHz: c.appSignals.transport.outputSampleRateHz,
          setOversamplingMode: c.appSignals.transport.setOversamplingMode,
          setStatus: c.appSignals.analysis.setStatus,
          backend: c.backend,
        }),
      (c, f) =>
        makeContourSeedHandlers({
          setPlasmaSeed: c.appSignals.map.setPlasmaSeed,
          setContourRegenerationNonce: c.appSignals.map.setContourRegenerationNonce,
          resetContourFollowPaths: f.optional("resetContourFollowPaths"),
          renderStatic: () => c.renderStatic(),
        }),
      testSourceSlotHandlers,
      (c, f) => makeRealtimeFeature(c, { updateLoopingState: f.late("updateLoopingState") }),
      (c) => {
        const ops = makeTransportHandlers({
          appSignals: c.appSignals,
          backend: c.backend,
          updatePin: () => {},
          getCanvasRef: () => undefined,
          mapBounds: c.mapBounds,
          quantizedGlobalBpm,
        });
        const machine = makeTransportMachine({ appSignals: c.appSignals, backend: c.backend, ops, quantizedGlobalBpm });
        return { ...ops, ...machine, startAudio: machine.requestStart };
      },
      (c, f) =>
        makeMidiFeature(c, {
          document,
          now: () => performance.now(),
          requestFrame: () => 0,
          recallPostcard: f.late("recallPostcard"),
        }),
    ]);
    const controls = makeTransportControls({
      appSignals,
      backend: common.backend,
      deps: transportControlFeatureDeps(features),
      quantizedGlobalBpm,
    });
    return { appSignals, features, controls };
  });
  const value: AppUiContextValue = {
    realtimeControls: () => ({}) as never,
    analysisControls: () => ({}) as never,
    canvasHeader: () => ({}) as never,
    transportControls: () => ({ ...built.controls }),
  };
  const view = render(() => (
    <AppUiContextProvider value={value}>
      <TransportPanel />
    </AppUiContextProvider>
  ));
  const user = userEvent.setup({ pointerEventsCheck: 0 });
  return {
    ...built,
    s: built.appSignals,
    view,
    user,
    sent,
    dialogs,
    answers,
    names: () => sent.map(([n]) => n),
    /** The arguments of every sending of a command. */
    argsOf: (name: string) => sent.filter(([n]) => n === name).map(([, a]) => a),
    clear: () => sent.splice(0),
    /** Starts playback through the transport machine (one-shot unless looping is set) and forgets what it sent. */
    play: async () => {
      built.features.call("toggleTransportMachine");
      await settle();
      sent.splice(0);
    },
    call: <R = unknown,>(name: string, ...args: unknown[]) => built.features.callByName<R>(name, ...args),
    dispose: () => {
      view.unmount();
      disposeRoot();
    },
  };
}

export type PanelRig = ReturnType<typeof renderPanel>;
