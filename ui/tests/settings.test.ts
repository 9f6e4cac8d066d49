import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildFeatures } from "../src/app/commonInput";
import { createPersistence } from "../src/app/persistence";
import { sessionFeatureDeps, sessionResetFeatureDeps } from "../src/app/featureFactories";
import { TestFeatures } from "./support/features";
import { makeSessionHandlers } from "../src/sessions/handlers";
import {
  dropIgnoredStatus,
  dropUnresolvedStatus,
  installFileDrop,
  isSupportedAudioPath,
  pathFromDrop,
  pathFromUriList,
} from "../src/settings/fileDrop";
import { makeResizeWindow } from "../src/settings/window";
import { makeWebviewZoom } from "../src/settings/zoom";
import type { Listen, SettingsStore } from "../src/shell";
import { createAppSignals } from "../src/state/appSignals";
import { defaultAnalysisParams } from "../src/state/constants";
import type { SourceSlot } from "../src/state/types";
import { testCommonInput } from "./support/commonInput";
import { testSourceSlotHandlers } from "./support/sourceSlots";

function fakeStore(initial: Record<string, unknown> = {}) {
  const data = { ...initial };
  const writes: [string, unknown][] = [];
  let fail: string | null = null;
  const store: SettingsStore = {
    path: "tarvix-settings.json",
    get: async <T>(key: string) => data[key] as T | undefined,
    set: async (key, value) => {
      if (fail) throw fail;
      writes.push([key, JSON.parse(JSON.stringify(value))]);
      data[key] = value;
    },
    delete: async () => true,
    has: async (key) => key in data,
    keys: async () => Object.keys(data),
    save: async () => {},
  };
  return { store, writes, failWith: (why: string | null) => (fail = why) };
}

/** The session handler group over a fake store, with the root's persistence state. */
function setupPersistence() {
  const persistence = createPersistence();
  return createRoot(() => {
    const appSignals = createAppSignals();
    const features = new TestFeatures();
    const common = testCommonInput({ appSignals, features, persistence });
    const setParamText = vi.fn();
    buildFeatures(common, features, [
      () => ({ setParamText }),
      (c, f) =>
        makeSessionHandlers(c, { nextFrame: async () => {}, ...sessionFeatureDeps(f) }, sessionResetFeatureDeps(f)),
    ]);
    return {
      appSignals,
      setParamText,
      call: (name: string, ...args: unknown[]) => features.callByName(name, ...args),
      restore: (s: SettingsStore) => features.call("restorePersistedSettings", s),
      open: (s: SettingsStore | null) => persistence.setSettingsStore(s),
      markDone: () => persistence.setSettingsRestoreDone(true),
    };
  });
}

describe("persisted settings", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const params = (window_size: number) => ({ ...defaultAnalysisParams, window_size });

  it("three changes within 300 ms write once, with the last record", async () => {
    const t = setupPersistence();
    const f = fakeStore();
    t.open(f.store);
    t.markDone();
    for (const w of [256, 512, 1024 + 1]) {
      t.appSignals.analysis.setParams(params(w));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(f.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(f.writes).toEqual([["settings", { last_audio_path: null, analysis_params: params(1025) }]]);
  });

  it("the same value again writes nothing", async () => {
    const t = setupPersistence();
    const f = fakeStore();
    t.open(f.store);
    t.markDone();
    t.appSignals.analysis.setAudioPath("/a.wav");
    await vi.advanceTimersByTimeAsync(400);
    t.appSignals.analysis.setAudioPath("/a.wav");
    t.call("schedulePersistedSettingsSave", t.call("buildPersistedSettings"));
    await vi.advanceTimersByTimeAsync(400);
    expect(f.writes).toHaveLength(1);
  });

  it("nothing is written before the restore is done or without a store", async () => {
    const t = setupPersistence();
    const f = fakeStore();
    t.appSignals.analysis.setAudioPath("/a.wav");
    await vi.advanceTimersByTimeAsync(400);
    t.open(f.store);
    t.appSignals.analysis.setAudioPath("/b.wav");
    await vi.advanceTimersByTimeAsync(400);
    expect(f.writes).toEqual([]);
    t.markDone();
    t.appSignals.analysis.setAudioPath("/c.wav");
    await vi.advanceTimersByTimeAsync(400);
    expect(f.writes.map(([, v]) => (v as { last_audio_path: string }).last_audio_path)).toEqual(["/c.wav"]);
  });

  it("a failed write is logged and the same values are not written again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = setupPersistence();
    const f = fakeStore();
    t.open(f.store);
    t.markDone();
    f.failWith("disk full");
    t.appSignals.analysis.setAudioPath("/a.wav");
    await vi.advanceTimersByTimeAsync(400);
    expect(error).toHaveBeenCalledWith("Settings save failed:", "disk full");
    f.failWith(null);
    t.appSignals.analysis.setAudioPath("/a.wav");
    await vi.advanceTimersByTimeAsync(400);
    expect(f.writes).toEqual([]);
    error.mockRestore();
  });

  it.each([
    ["no key", {}, null, defaultAnalysisParams.window_size],
    ["not an object", { settings: 3 }, null, defaultAnalysisParams.window_size],
    [
      "an empty path",
      { settings: { last_audio_path: "", analysis_params: { ...defaultAnalysisParams, hop_size: 128 } } },
      null,
      1024,
    ],
    [
      "a path and parameters",
      { settings: { last_audio_path: "/x.wav", analysis_params: { fft_size: 512, window_size: 4096 } } },
      "/x.wav",
      512,
    ],
  ])("restoring %s", async (_, data, path, windowSize) => {
    const t = setupPersistence();
    await t.restore(fakeStore(data).store);
    expect(t.appSignals.analysis.audioPath()).toBe(path);
    expect(t.appSignals.analysis.params().window_size).toBe(windowSize);
    expect(t.setParamText).toHaveBeenCalledTimes(
      typeof (data as { settings?: { analysis_params?: unknown } }).settings?.analysis_params === "object" ? 1 : 0,
    );
  });
});

describe("web-view zoom", () => {
  it("steps by 0.1, stops at 2 and resets to 1", async () => {
    const statuses: string[] = [];
    const sent: number[] = [];
    const z = makeWebviewZoom({ setZoom: async (f) => void sent.push(f), setStatus: (s) => statuses.push(s) });
    for (let i = 0; i < 3; i++) await z.zoomWebviewIn();
    expect(statuses).toEqual(["Zoom 110%.", "Zoom 120%.", "Zoom 130%."]);
    for (let i = 0; i < 15; i++) await z.zoomWebviewIn();
    expect(statuses.at(-1)).toBe("Zoom 200%.");
    expect(statuses.at(-2)).toBe("Zoom 200%.");
    await z.resetWebviewZoom();
    expect(statuses.at(-1)).toBe("Zoom 100%.");
    for (let i = 0; i < 6; i++) await z.zoomWebviewOut();
    expect(z.webviewZoom()).toBe(0.6);
    expect(sent.slice(0, 3)).toEqual([1.1, 1.2, 1.3]);
  });

  it("a failure keeps the factor and shows nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const statuses: string[] = [];
    const z = makeWebviewZoom({
      setZoom: async () => Promise.reject("no web view"),
      setStatus: (s) => statuses.push(s),
    });
    await z.zoomWebviewIn();
    expect([z.webviewZoom(), statuses]).toEqual([1, []]);
    error.mockRestore();
  });

  it("a failed resize is logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await makeResizeWindow(() => ({ setSize: async () => Promise.reject("denied") }) as never)(800, 600);
    expect(error).toHaveBeenCalledWith("Failed to resize window:", "denied");
    error.mockRestore();
  });
});

describe("dropped paths", () => {
  it.each([
    ["#a comment\nfile:///home/me/My%20Song.wav\n", "/home/me/My Song.wav"],
    ["\n  \nfile:///a/b.flac\r\nfile:///c.wav", "/a/b.flac"],
    ["https://example.org/x.wav", null],
    ["# only a comment", null],
    ["file:///bad%E0%A4%A.wav", "/bad%E0%A4%A.wav"],
  ])("the URI list %j names %j", (list, path) => expect(pathFromUriList(list)).toBe(path));

  it("prefers the first file's own path", () => {
    expect(pathFromDrop({ files: [{ path: "/own.wav" }], getData: () => "file:///list.wav" })).toBe("/own.wav");
    expect(pathFromDrop({ files: [{ path: "" }], getData: () => "file:///list.wav" })).toBe("/list.wav");
  });

  it.each([
    ["/a/LOUD.WAV", true],
    ["/a/b.AiFf", true],
    ["/a/b.aif", true],
    ["/a/b.flac", true],
    ["/a/b.mp3", false],
    ["/a/wav", false],
  ])("%s is supported: %s", (path, ok) => expect(isSupportedAudioPath(path)).toBe(ok));
});

function setupDrop(slotsFilled: number[]) {
  return createRoot(() => {
    const appSignals = createAppSignals();
    const features = new TestFeatures();
    const common = testCommonInput({ appSignals, features });
    buildFeatures(common, features, [testSourceSlotHandlers]);
    const slot = (n: number): SourceSlot => ({
      path: `/s${n}.wav`,
      filename: `s${n}.wav`,
      analysis: { segments: [], features: [], points: [], positions: [], novelty: [], rms: [] },
      overview: [],
    });
    appSignals.sources.setSourceSlots([0, 1, 2, 3].map((i) => (slotsFilled.includes(i) ? slot(i) : null)));
    const loads: [string, number][] = [];
    const target = new EventTarget();
    const natives = new Map<string, (payload: unknown) => void>();
    const listen: Listen = async (name, cb) => {
      natives.set(name, cb);
      return () => natives.delete(name);
    };
    let timer: ReturnType<typeof setTimeout> | null = null;
    const drop = installFileDrop(
      {
        busy: appSignals.analysis.busy,
        setDropTargetActive: appSignals.map.setDropTargetActive,
        setStatus: appSignals.analysis.setStatus,
        claimNextSourceSlot: features.late("claimNextSourceSlot"),
        loadSelectionIntoSlot: (path, s) => void loads.push([path, s]),
        getOverlayClearTimer: () => timer,
        setOverlayClearTimer: (t) => (timer = t),
      },
      { listen, target: target as unknown as Window },
    );
    const fire = (type: string, data: Record<string, unknown> = { types: ["Files"] }) => {
      const e = new Event(type, { cancelable: true });
      Object.assign(e, { dataTransfer: data });
      target.dispatchEvent(e);
      return e;
    };
    return { appSignals, loads, drop, fire, natives };
  });
}

describe("file drop", () => {
  const fileDrop = (path: string) => ({ types: ["Files"], files: [{ path }], getData: () => "" });

  it("with slots 1 and 3 filled a drop goes to slot 2 and the next slot becomes 3", () => {
    const t = setupDrop([0, 2]);
    const e = t.fire("drop", fileDrop("/in/new.WAV"));
    expect(e.defaultPrevented).toBe(true);
    expect(t.loads).toEqual([["/in/new.WAV", 1]]);
    expect(t.appSignals.sources.nextSourceSlot()).toBe(2);
  });

  it.each([
    ["an mp3", fileDrop("/in/a.mp3"), dropIgnoredStatus],
    [
      "a web address",
      { types: ["Files"], files: [], getData: () => "https://example.org/a.wav" },
      dropUnresolvedStatus,
    ],
  ])("%s shows its status and loads nothing", (_, data, status) => {
    const t = setupDrop([]);
    t.fire("drop", data);
    expect(t.loads).toEqual([]);
    expect(t.appSignals.analysis.status()).toBe(status);
  });

  it("a drop while busy does nothing, native or not", () => {
    const t = setupDrop([]);
    t.appSignals.analysis.setBusy(true);
    t.fire("drop", fileDrop("/in/a.wav"));
    t.natives.get("drag-drop")!({ paths: ["/in/a.wav"] });
    expect([t.loads, t.appSignals.analysis.status()]).toEqual([[], ""]);
  });

  it("native notifications show the overlay and drop the first path", async () => {
    const t = setupDrop([]);
    await Promise.resolve();
    t.natives.get("drag-enter")!({ paths: [] });
    expect(t.appSignals.map.dropTargetActive()).toBe(true);
    t.natives.get("drag-drop")!({ paths: ["/n/first.flac", "/n/second.wav"] });
    expect(t.appSignals.map.dropTargetActive()).toBe(false);
    expect(t.loads).toEqual([["/n/first.flac", 0]]);
    t.natives.get("drag-drop")!({ paths: [] });
    expect(t.appSignals.analysis.status()).toBe(dropUnresolvedStatus);
    t.drop.cleanupNativeDrop();
    await Promise.resolve();
    expect(t.natives.size).toBe(0);
  });

  it("nested enters keep the overlay; the last leave clears it after 40 ms", async () => {
    vi.useFakeTimers();
    const t = setupDrop([]);
    t.fire("dragenter");
    t.fire("dragenter");
    t.fire("dragleave");
    await vi.advanceTimersByTimeAsync(100);
    expect(t.appSignals.map.dropTargetActive()).toBe(true);
    t.fire("dragleave");
    await vi.advanceTimersByTimeAsync(30);
    expect(t.appSignals.map.dropTargetActive()).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(t.appSignals.map.dropTargetActive()).toBe(false);
    // A drag without files does not count.
    t.fire("dragenter", { types: ["text/plain"] });
    expect(t.appSignals.map.dropTargetActive()).toBe(false);
    vi.useRealTimers();
  });
});
