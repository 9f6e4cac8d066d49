import { createRoot, createSignal } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { SettingsStore } from "../src/shell/facilities";
import type { PlayMode } from "../src/state/types";
import {
  anchorChecks,
  makeOnboardingTour,
  offerMessage,
  storeSeenKey,
  webStorageSeenKey,
  type TourOverlayOptions,
} from "../src/tour/onboarding";
import { tourOverlayConfig } from "../src/tour/overlay";
import { mainTourSteps, realtimeTourSteps } from "../src/tour/steps";

/** A press target inside the elements whose selectors it lists. */
const target = (...inside: string[]) => ({ closest: (s: string) => (inside.includes(s) ? {} : null) });
const envelopePress = { target: target("[data-envelope-control='true']") };
const mapPress = { target: target("#canvas-2d-map") };

function memoryStore(initial: Record<string, unknown> = {}, fail: { get?: boolean; set?: boolean } = {}) {
  const data = new Map(Object.entries(initial));
  const saves: number[] = [];
  const store = {
    get: async (key: string) => {
      if (fail.get) throw new Error("read");
      return data.get(key);
    },
    set: async (key: string, value: unknown) => {
      if (fail.set) throw new Error("write");
      data.set(key, value);
    },
    save: async () => void saves.push(1),
  } as unknown as SettingsStore;
  return { store, data, saves };
}

function setup(opts: { anchorsAfter?: number; segments?: number; storage?: Map<string, string> | null } = {}) {
  const started: TourOverlayOptions[] = [];
  const destroyed: number[] = [];
  let sleeps = 0;
  let now = 10_000;
  let segments = opts.segments ?? 10;
  let layout = "pca";
  const pointer: ((e: { target: unknown }) => void)[] = [];
  let menu: (() => void) | null = null;
  const storage = opts.storage === undefined ? new Map<string, string>() : opts.storage;
  const { store, data, saves } = memoryStore();
  let currentStore: SettingsStore | null = store;
  const confirm = vi.fn(async () => false);
  const root = createRoot((dispose) => {
    const [playMode, setPlayMode] = createSignal<PlayMode>("oneShot");
    const [audioRunning, setAudioRunning] = createSignal(true);
    return { dispose, playMode, setPlayMode, audioRunning, setAudioRunning };
  });
  const tour = makeOnboardingTour({
    createOverlay: (options) => {
      const index = started.length;
      started.push(options);
      return { drive: () => {}, destroy: () => void destroyed.push(index) };
    },
    hasElement: () => sleeps >= (opts.anchorsAfter ?? 0),
    sleep: async () => void sleeps++,
    now: () => now,
    playMode: root.playMode,
    audioRunning: root.audioRunning,
    totalSegments: () => segments,
    mapLayout: () => layout,
    onPointerDownCapture: (handler) => {
      pointer.push(handler);
      return () => pointer.splice(pointer.indexOf(handler), 1);
    },
    onRestartTourEvent: (handler) => {
      menu = handler;
      return () => (menu = null);
    },
    webStorage: () =>
      storage && {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
      },
    settingsStore: () => currentStore,
    confirm,
  });
  const press = (event: { target: unknown }) => pointer.forEach((h) => h(event));
  return {
    tour,
    started,
    destroyed,
    root,
    press,
    confirm,
    storage,
    data,
    saves,
    menu: () => menu?.(),
    titles: () => started.map((o) => o.steps[0].title),
    sleeps: () => sleeps,
    advance: (ms: number) => (now += ms),
    setSegments: (n: number) => (segments = n),
    setLayout: (l: string) => (layout = l),
    setStore: (s: SettingsStore | null) => (currentStore = s),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("starting a tour", () => {
  it("waits 120 ms steps for the anchors and gives up after 40 checks", async () => {
    const late = setup({ anchorsAfter: 3 });
    expect(await late.tour.runOnboardingTour()).toBe(true);
    expect(late.sleeps()).toBe(3);
    expect(late.started).toHaveLength(1);

    const never = setup({ anchorsAfter: Infinity });
    expect(await never.tour.runOnboardingTour()).toBe(false);
    expect(never.sleeps()).toBe(anchorChecks - 1);
    expect(never.started).toHaveLength(0);
  });

  it("keeps at most one tour: a later start destroys the one shown", async () => {
    const t = setup();
    await t.tour.runOnboardingTour();
    await t.tour.runOnboardingTour();
    expect(t.started).toHaveLength(2);
    expect(t.destroyed).toEqual([0]);
  });

  it("gives the main tour its nine steps and a close callback", async () => {
    const t = setup();
    await t.tour.runOnboardingTour();
    expect(t.started[0].steps.map((s) => s.anchor)).toEqual([
      "main-left-panel",
      "main-canvas-panel",
      "choose-file",
      "run-analysis",
      "analysis-presets",
      "waveform-overview",
      "waveform-actions",
      "transport-panel",
      "play-modes",
    ]);
    expect(t.started[0].onCloseClick).toBeTypeOf("function");
  });
});

describe("follow-up tours", () => {
  it("show nothing before the main tour has started", async () => {
    const t = setup();
    const dispose = t.tour.installTourTriggers();
    t.root.setPlayMode("cloud");
    t.press(envelopePress);
    t.press(mapPress);
    await flush();
    expect(t.started).toHaveLength(0);
    dispose();
  });

  it("show the realtime tour once per mode while audio runs, with the mode's texts", async () => {
    const t = setup();
    const dispose = t.tour.installTourTriggers();
    await t.tour.runOnboardingTour();
    t.root.setPlayMode("cloud");
    await flush();
    t.root.setPlayMode("oneShot");
    await flush();
    t.root.setPlayMode("cloud");
    await flush();
    expect(t.titles().slice(1)).toEqual(["7) Realtime Controls · Cloud", "7) Realtime Controls · One Shot"]);
    expect(t.started[1].steps.map((s) => s.title)).toEqual([
      "7) Realtime Controls · Cloud",
      "Cloud Density",
      "Cluster Iris",
    ]);
    // The realtime tour replaces the main tour still on screen.
    expect(t.destroyed).toContain(0);
    t.root.setAudioRunning(false);
    t.root.setPlayMode("oneLoop");
    await flush();
    expect(t.started).toHaveLength(3);
    dispose();
  });

  it("closing the main tour disarms; finishing it leaves the envelope tour once", async () => {
    const closed = setup();
    closed.tour.installTourTriggers();
    await closed.tour.runOnboardingTour();
    closed.started[0].onCloseClick!();
    closed.press(envelopePress);
    closed.press(mapPress);
    closed.root.setPlayMode("cloud");
    await flush();
    expect(closed.started).toHaveLength(1);

    const done = setup();
    done.tour.installTourTriggers();
    await done.tour.runOnboardingTour();
    done.press(envelopePress);
    done.press(envelopePress);
    await flush();
    expect(done.titles()).toEqual(["UI Overview", "Envelope Controls"]);
    expect(done.started[1].onCloseClick).toBeUndefined();
    // Re-armed within 900 ms of the last trigger: no envelope tour yet.
    done.advance(500);
    await done.tour.runOnboardingTour();
    done.press(envelopePress);
    await flush();
    expect(done.titles().at(-1)).toBe("UI Overview");
    done.advance(400);
    done.press(envelopePress);
    await flush();
    expect(done.titles().at(-1)).toBe("Envelope Controls");
  });

  it("needs segments, an envelope control or the map, and a pca layout", async () => {
    const t = setup({ segments: 0 });
    t.tour.installTourTriggers();
    await t.tour.runOnboardingTour();
    t.press(envelopePress);
    t.press(mapPress);
    t.press({ target: target(".somewhere-else") });
    t.press({ target: null });
    await flush();
    expect(t.started).toHaveLength(1);
    t.setSegments(3);
    t.setLayout("grid");
    t.press(mapPress);
    await flush();
    expect(t.started).toHaveLength(1);
    t.setLayout("pca");
    t.press(mapPress);
    t.press(mapPress);
    await flush();
    expect(t.titles()).toEqual(["UI Overview", "Map Interaction"]);
  });

  it("the menu event starts the main tour without reading or writing the marks", async () => {
    const t = setup({ storage: new Map([[webStorageSeenKey, "1"]]) });
    const dispose = t.tour.installTourTriggers();
    t.menu();
    await flush();
    expect(t.titles()).toEqual(["UI Overview"]);
    expect(t.data.size).toBe(0);
    dispose();
    t.menu();
    await flush();
    expect(t.started).toHaveLength(1);
  });
});

describe("the first-run offer", () => {
  it("asks on a first run; declining still writes both marks", async () => {
    const t = setup();
    await t.tour.offerOnboardingTour();
    expect(t.confirm).toHaveBeenCalledWith(offerMessage, { title: "Tarvix Onboarding", kind: "info" });
    expect(t.started).toHaveLength(0);
    expect(t.storage!.get(webStorageSeenKey)).toBe("1");
    expect(t.data.get(storeSeenKey)).toBe(true);
    expect(t.saves).toHaveLength(1);
    await t.tour.offerOnboardingTour();
    expect(t.confirm).toHaveBeenCalledTimes(1);
  });

  it("accepting starts the main tour before the marks are written", async () => {
    const t = setup();
    t.confirm.mockResolvedValueOnce(true);
    await t.tour.offerOnboardingTour();
    expect(t.titles()).toEqual(["UI Overview"]);
    expect(t.tour.tourFlags().armed).toBe(true);
  });

  it.each([
    ["web storage seen, store without the key", "1", {}, false],
    ["store holds the text true", null, { [storeSeenKey]: "true" }, true],
    ["store holds true", null, { [storeSeenKey]: true }, false],
  ])("%s", async (_name, web, stored, asks) => {
    const storage = new Map<string, string>(web ? [[webStorageSeenKey, web]] : []);
    const t = setup({ storage });
    const { store, data } = memoryStore(stored);
    t.setStore(store);
    await t.tour.offerOnboardingTour();
    expect(t.confirm).toHaveBeenCalledTimes(asks ? 1 : 0);
    if (!asks && web) expect(data.has(storeSeenKey)).toBe(false);
  });

  it("a failing dialog writes no marks; storage failures never block", async () => {
    const t = setup();
    t.confirm.mockRejectedValueOnce(new Error("no dialog"));
    await expect(t.tour.offerOnboardingTour()).rejects.toThrow("no dialog");
    expect(t.storage!.size).toBe(0);
    expect(t.data.size).toBe(0);

    const broken = setup({ storage: null });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.setStore(memoryStore({}, { get: true, set: true }).store);
    await broken.tour.offerOnboardingTour();
    expect(broken.confirm).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      "onboarding tour flag read failed",
      "onboarding tour flag save failed",
    ]);
    errors.mockRestore();
  });
});

describe("the overlay options", () => {
  it("gives every tour the shared options and wraps the close callback", () => {
    const calls: string[] = [];
    const config = tourOverlayConfig({ steps: mainTourSteps, onCloseClick: () => calls.push("close") }, () =>
      calls.push("destroy"),
    );
    expect(config).toMatchObject({
      showProgress: true,
      allowClose: true,
      animate: true,
      prevBtnText: "◀",
      nextBtnText: "▶",
      progressText: "{{current}} of {{total}}",
      overlayColor: "rgb(0,1,0,0.8)",
    });
    expect(config.steps![0]).toEqual({
      element: "[data-tour='main-left-panel']",
      popover: { title: "UI Overview", description: mainTourSteps[0].description, side: "right", align: "start" },
    });
    (config.onCloseClick as () => void)();
    expect(calls).toEqual(["close", "destroy"]);
    expect(tourOverlayConfig({ steps: realtimeTourSteps("oneLoop") }, () => {}).onCloseClick).toBeUndefined();
  });
});
