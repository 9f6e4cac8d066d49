/*
 * The onboarding tour: the main tour, the three follow-ups it arms, the
 * first-run offer and the triggers. The overlay itself is injected (driver.js
 * in the page, a recorder in tests).
 */
import { createEffect, createRoot, on, type Accessor } from "solid-js";
import type { ConfirmDialog, SettingsStore } from "../shell/facilities";
import type { PlayMode } from "../state/types";
import {
  anchorSelector,
  envelopeTourSteps,
  mainTourSteps,
  mapTourSteps,
  realtimeTourSteps,
  type TourStep,
} from "./steps";

export interface TourOverlayOptions {
  steps: readonly TourStep[];
  /** Called when the user presses the popover's close button; the tour is destroyed after it. */
  onCloseClick?: () => void;
}

export interface TourOverlay {
  drive(): void;
  destroy(): void;
}

export type CreateTourOverlay = (options: TourOverlayOptions) => TourOverlay;

export interface PointerTarget {
  closest(selector: string): unknown;
}

export interface OnboardingDeps {
  createOverlay: CreateTourOverlay;
  hasElement: (selector: string) => boolean;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
  playMode: Accessor<PlayMode>;
  audioRunning: Accessor<boolean>;
  /** Segments over every loaded slot. */
  totalSegments: () => number;
  /** The map layout ("grid" or "pca"); missing counts as "pca". */
  mapLayout: () => string | null | undefined;
  /** Adds a capture-phase pointer-press listener on the window; answers its remover. */
  onPointerDownCapture: (handler: (event: { target: unknown }) => void) => () => void;
  /** Subscribes to the native menu's tour event; answers its disposer. */
  onRestartTourEvent: (handler: () => void) => () => void;
  webStorage: () => Pick<Storage, "getItem" | "setItem"> | null;
  settingsStore: () => SettingsStore | null;
  confirm: ConfirmDialog;
}

export const anchorWaitMs = 120;
export const anchorChecks = 40;
export const envelopeRetriggerMs = 900;
export const webStorageSeenKey = "onboarding.tour.v1.seen";
export const storeSeenKey = "onboardingTourSeen";
export const offerMessage = "Welcome to Tarvix. Start the quick onboarding tour now?";
export const offerTitle = "Tarvix Onboarding";

const playModes: readonly PlayMode[] = ["oneShot", "oneLoop", "cloud"];

export function makeOnboardingTour(deps: OnboardingDeps) {
  const flags = {
    armed: false,
    envelopeShown: false,
    realtimeShown: { oneShot: false, oneLoop: false, cloud: false } as Record<PlayMode, boolean>,
    mapShown: false,
    lastEnvelopeTrigger: 0,
  };
  let current: TourOverlay | null = null;

  const setAllShown = (shown: boolean) => {
    flags.envelopeShown = shown;
    for (const mode of playModes) flags.realtimeShown[mode] = shown;
    flags.mapShown = shown;
  };

  function startTour(options: TourOverlayOptions): void {
    try {
      current?.destroy();
    } catch {
      // The old tour may already be gone.
    }
    current = null;
    const tour = deps.createOverlay(options);
    current = tour;
    tour.drive();
  }

  /** Starts the tour once all its anchors exist; answers whether it started. */
  async function startWhenAnchored(options: TourOverlayOptions): Promise<boolean> {
    const selectors = options.steps.map((s) => anchorSelector(s.anchor));
    for (let check = 0; check < anchorChecks; check++) {
      if (selectors.every((s) => deps.hasElement(s))) {
        startTour(options);
        return true;
      }
      if (check + 1 < anchorChecks) await deps.sleep(anchorWaitMs);
    }
    return false;
  }

  function runOnboardingTour(): Promise<boolean> {
    flags.armed = true;
    setAllShown(false);
    return startWhenAnchored({
      steps: mainTourSteps,
      onCloseClick: () => {
        flags.armed = false;
        setAllShown(true);
      },
    });
  }

  const hasSegments = () => deps.totalSegments() > 0;
  const inside = (target: unknown, selector: string) =>
    typeof (target as PointerTarget | null)?.closest === "function" &&
    (target as PointerTarget).closest(selector) !== null;

  function onPressForEnvelope(event: { target: unknown }): void {
    if (!flags.armed || flags.envelopeShown || !hasSegments()) return;
    if (!inside(event.target, "[data-envelope-control='true']")) return;
    const now = deps.now();
    if (now - flags.lastEnvelopeTrigger < envelopeRetriggerMs) return;
    flags.lastEnvelopeTrigger = now;
    flags.envelopeShown = true;
    void startWhenAnchored({ steps: envelopeTourSteps });
  }

  function onPressForMap(event: { target: unknown }): void {
    if (!flags.armed || flags.mapShown || !hasSegments()) return;
    if ((deps.mapLayout() ?? "pca") === "grid") return;
    if (!inside(event.target, "#canvas-2d-map")) return;
    flags.mapShown = true;
    void startWhenAnchored({ steps: mapTourSteps });
  }

  function onPlayModeChanged(mode: PlayMode): void {
    if (!flags.armed || !deps.audioRunning() || !playModes.includes(mode) || flags.realtimeShown[mode]) return;
    flags.realtimeShown[mode] = true;
    void startWhenAnchored({ steps: realtimeTourSteps(mode) });
  }

  /** The pointer listeners, the play-mode watcher and the menu event; answers their disposer. */
  function installTourTriggers(): () => void {
    const removers = [
      deps.onPointerDownCapture(onPressForEnvelope),
      deps.onPointerDownCapture(onPressForMap),
      deps.onRestartTourEvent(() => void runOnboardingTour()),
      createRoot((dispose) => {
        createEffect(on(deps.playMode, onPlayModeChanged, { defer: true }));
        return dispose;
      }),
    ];
    return () => {
      for (const remove of removers.reverse()) remove();
    };
  }

  function webStorageSeen(): boolean {
    try {
      return deps.webStorage()?.getItem(webStorageSeenKey) === "1";
    } catch {
      return false;
    }
  }

  async function storeSeen(store: SettingsStore | null): Promise<boolean> {
    if (!store) return false;
    try {
      return (await store.get(storeSeenKey)) === true;
    } catch (error) {
      console.error("onboarding tour flag read failed", error);
      return false;
    }
  }

  /** The first-run offer, the last step of start-up. */
  async function offerOnboardingTour(): Promise<void> {
    const store = deps.settingsStore();
    const seenHere = webStorageSeen();
    const seenInStore = await storeSeen(store);
    if (seenHere || seenInStore) return;
    // A failing dialog writes no marks, so the offer comes again next start.
    const accepted = await deps.confirm(offerMessage, { title: offerTitle, kind: "info" });
    if (accepted) await runOnboardingTour();
    try {
      deps.webStorage()?.setItem(webStorageSeenKey, "1");
    } catch {
      // Web storage may be unavailable.
    }
    if (store) {
      try {
        await store.set(storeSeenKey, true);
        await store.save();
      } catch (error) {
        console.error("onboarding tour flag save failed", error);
      }
    }
  }

  return {
    runOnboardingTour,
    installTourTriggers,
    offerOnboardingTour,
    /** Test view of the in-memory flags. */
    tourFlags: () => ({ ...flags, realtimeShown: { ...flags.realtimeShown } }),
  };
}
