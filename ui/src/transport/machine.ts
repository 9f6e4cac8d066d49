/*
 * The transport machine ("paused" / "playing") reconciled with the running
 * flag, and the reactions that tie the transport to the rest of the store:
 * the loop update after a start, the deferred update after a recording, the
 * tempo watcher and the position pans.
 */
import { createEffect, createSignal, on, untrack, type Accessor } from "solid-js";
import type { Backend } from "../backend/commands";
import type { AppSignals } from "../state/appSignals";
import type { PlayMode } from "../state/types";
import { isLoopActive } from "./playMode";
import type { TransportHandlers } from "./operations";
import { errorMessage } from "./settingsSequence";

export type TransportState = "paused" | "playing";

export interface TransportMachineInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio">;
  ops: Pick<TransportHandlers, "startAudio" | "stopAudio" | "updateLoopingState" | "syncPositionPans">;
  quantizedGlobalBpm: Accessor<number>;
  /** Reads whose changes re-send the position pans (map bounds, visible points). */
  panInputs?: Accessor<unknown>[];
  queueMicrotask?: (callback: () => void) => void;
}

export function makeTransportMachine(input: TransportMachineInput) {
  const { appSignals, backend, ops } = input;
  const { transport, map } = appSignals;
  const defer = input.queueMicrotask ?? queueMicrotask;
  const [transportState, setTransportState] = createSignal<TransportState>("paused");

  const toggleTransportMachine = () => {
    if (untrack(transport.transportTransitioning)) return;
    setTransportState((s) => (s === "playing" ? "paused" : "playing"));
  };

  /** The start request of the map, contour follow and postcards. */
  const requestStart = (mode?: PlayMode, looping?: boolean) =>
    untrack(() => {
      if (transport.transportTransitioning()) return;
      if (mode) transport.setPlayMode(mode);
      if (looping !== undefined) transport.setLooping(looping);
      if (transportState() !== "playing") setTransportState("playing");
    });

  const transition = async (run: () => Promise<void>, failed: () => boolean, fallback: TransportState) => {
    transport.setTransportTransitioning(true);
    try {
      await run();
      if (failed()) setTransportState(fallback);
    } catch (error) {
      console.error("[transport] transition failed:", errorMessage(error));
      setTransportState(fallback);
    } finally {
      transport.setTransportTransitioning(false);
    }
  };

  createEffect(
    on([transportState, transport.audioRunning, transport.transportTransitioning], ([state, running, busy]) => {
      if (busy) return;
      if (state === "playing" && !running)
        void transition(
          () => ops.startAudio(),
          () => !untrack(transport.audioRunning),
          "paused",
        );
      else if (state === "paused" && running)
        void transition(
          () => ops.stopAudio(),
          () => untrack(transport.audioRunning),
          "playing",
        );
    }),
  );

  // A start is followed by one loop update; a microtask later, so the start's own loop start goes out first.
  createEffect(
    on(transport.audioRunning, (running, previous) => {
      if (!running || previous) return;
      defer(() => {
        ops
          .updateLoopingState()
          .catch((error) => console.error("[transport] loop update after start failed:", errorMessage(error)));
      });
    }),
  );

  // An analysis that ended during a recording restarts the loops once the recording is over.
  createEffect(
    on([transport.recording, transport.pendingLoopingUpdate], ([recording, pending]) => {
      if (recording || !pending) return;
      transport.setPendingLoopingUpdate(false);
      ops.updateLoopingState().catch(() => undefined);
    }),
  );

  // Tempo watcher: grid alignment and tempo follow while audio runs (not at set-up).
  createEffect(
    on(
      [map.snapToGrid, input.quantizedGlobalBpm],
      ([snap, bpm]) => {
        if (!untrack(transport.audioRunning)) return;
        backend.audio.setBpmAlign(snap).catch((e) => console.error("set_bpm_align failed:", e));
        backend.audio.setGlobalBpm(bpm).catch((e) => console.error("set_global_bpm failed:", e));
      },
      { defer: true },
    ),
  );

  createEffect(
    on(
      [
        transport.audioRunning,
        () => isLoopActive(transport.playMode(), transport.looping()),
        transport.spatialisation,
        ...(input.panInputs ?? []),
      ],
      () => ops.syncPositionPans(),
    ),
  );

  /** Marks the transport stopped after playback ended on its own (a failed engine start). */
  const pauseTransport = () => setTransportState("paused");

  return { transportState, toggleTransportMachine, requestStart, pauseTransport };
}

export type TransportMachine = ReturnType<typeof makeTransportMachine>;
