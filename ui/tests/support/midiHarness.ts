/* The MIDI handlers over a recording back end with scripted answers, a fake page and a fake store. */
import { createRoot } from "solid-js";
import { makeBackend } from "../../src/backend/commands";
import type { Point } from "../../src/backend/types";
import { makeMidiInbound } from "../../src/midi/inbound";
import { makeMidiLearn } from "../../src/midi/learn";
import { makeMidiOutput } from "../../src/midi/output";
import { makeMidiPortHandlers } from "../../src/midi/ports";
import { createMidiState } from "../../src/midi/state";
import { computeMapBounds } from "../../src/map/geometry";
import { createAppSignals } from "../../src/state/appSignals";
import { rateToDial } from "../../src/state/helpers";
import { buildAllMapPointRefs } from "../../src/state/mapPointRefs";
import { createRuntime } from "../../src/state/runtime";
import type { SettingsStore } from "../../src/shell/facilities";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export const virtualIn = { id: "virtual:tarvix-midi-in", name: "Tarvix Midi In" };
export const virtualOut = { id: "virtual:tarvix-midi-out", name: "Tarvix Midi Out" };

/** A status with both virtual ports open. */
export const runningStatus = {
  running: true,
  active_input: virtualIn,
  output_running: true,
  active_output: virtualOut,
  binding_count: 0,
};

function fakeStyle() {
  const props = new Map<string, [string, string]>();
  return {
    setProperty: (k: string, v: string, p = "") => void props.set(k, [v, p]),
    removeProperty: (k: string) => void props.delete(k),
    getPropertyValue: (k: string) => props.get(k)?.[0] ?? "",
    getPropertyPriority: (k: string) => props.get(k)?.[1] ?? "",
  };
}

export interface FakeElement {
  tagName: string;
  attrs: Record<string, string>;
  isContentEditable?: boolean;
  parent?: FakeElement;
  style: ReturnType<typeof fakeStyle>;
  classList: Set<string>;
  getAttribute(name: string): string | null;
  closest(selector: string): FakeElement | null;
}

/** An element; `closest` understands only "[attribute]". */
export function fakeElement(tagName: string, attrs: Record<string, string> = {}, parent?: FakeElement): FakeElement {
  const el: FakeElement = {
    tagName: tagName.toUpperCase(),
    attrs,
    parent,
    style: fakeStyle(),
    classList: new Set(),
    getAttribute: (name) => attrs[name] ?? null,
    closest(selector) {
      const name = /^\[([^\]]+)\]$/.exec(selector)?.[1];
      for (let e: FakeElement | undefined = el; e; e = e.parent) if (name && name in e.attrs) return e;
      return null;
    },
  };
  return el;
}

export function fakeDocument() {
  const ids = new Map<string, unknown>();
  const root = fakeElement("html");
  const body = fakeElement("body", {}, root);
  const classes = (el: FakeElement) => ({
    add: (c: string) => void el.classList.add(c),
    remove: (c: string) => void el.classList.delete(c),
  });
  const page = {
    underPointer: null as FakeElement | null,
    activeElement: body as unknown,
    documentElement: { style: root.style, classList: classes(root), el: root },
    body: { style: body.style, classList: classes(body), el: body },
    head: { appendChild: (s: { id: string }) => ids.set(s.id, s) },
    getElementById: (id: string) => ids.get(id) ?? null,
    createElement: () => ({ id: "", textContent: "" }),
    elementFromPoint: () => page.underPointer,
  };
  return page;
}

export function fakeStore(initial: Record<string, unknown> = {}) {
  const data = new Map(Object.entries(initial));
  let saves = 0;
  const store: SettingsStore = {
    path: "tarvix-settings.json",
    get: async <T>(key: string) => data.get(key) as T | undefined,
    set: async (key, value) => void data.set(key, value),
    delete: async (key) => data.delete(key),
    has: async (key) => data.has(key),
    keys: async () => [...data.keys()],
    save: async () => void saves++,
  };
  return { store, data, saves: () => saves };
}

export function makeMidiHarness(opts: { answers?: Record<string, Answer>; store?: SettingsStore | null } = {}) {
  const sent: [string, Record<string, unknown>][] = [];
  const answers: Record<string, Answer> = {
    midi_list_inputs: [virtualIn],
    midi_list_outputs: [virtualOut],
    midi_status: runningStatus,
    midi_get_bindings: [],
    ...opts.answers,
  };
  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    const a = JSON.parse(JSON.stringify(args ?? {}));
    sent.push([cmd, a]);
    const answer = answers[cmd];
    const value = typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(a) : answer;
    if (value instanceof Error) throw value.message;
    return value ?? null;
  };
  let now = 1000;
  let nextFrame = 1;
  const frames = new Map<number, () => void>();
  const requestFrame = (cb: () => void) => {
    const h = nextFrame++;
    frames.set(h, cb);
    return h;
  };
  const pins: { position: Point; width: number; height: number; options: unknown }[] = [];
  const recalled: string[] = [];
  const page = fakeDocument();
  const view = { width: 1048, height: 1048 };
  const backend = makeBackend(invoke);
  const runtime = createRuntime();
  const store = opts.store ?? null;

  return createRoot((dispose) => {
    const appSignals = createAppSignals();
    const state = createMidiState();
    const setStatus = (t: string) => appSignals.analysis.setStatus(t);
    const ports = makeMidiPortHandlers({ backend, runtime, state, setStatus, store: () => store });
    const learn = makeMidiLearn({
      backend,
      state,
      setStatus,
      refreshMidiInputs: ports.refreshMidiInputs,
      document: page as unknown as Document,
    });
    const allMapPointRefs = () => buildAllMapPointRefs(appSignals.sources.sourceSlots(), null, null);
    const inbound = makeMidiInbound({
      appSignals,
      runtime,
      backend,
      state,
      rateToDial,
      updatePin: (position, width, height, options) => pins.push({ position, width, height, options }),
      viewSize: () => view,
      // The analysis square anchors the map.
      mapBounds: () =>
        computeMapBounds([
          [-1, -1],
          [1, 1],
        ]),
      allMapPointRefs,
      recallPostcard: (id: string) => recalled.push(id),
      now: () => now,
      requestFrame,
    });
    const output = makeMidiOutput({ backend, runtime, state, now: () => now });
    return {
      appSignals,
      state,
      runtime,
      ports,
      learn,
      inbound,
      output,
      page,
      view,
      pins,
      recalled,
      answers,
      sent,
      names: () => sent.map(([c]) => c),
      of: (cmd: string) => sent.filter(([c]) => c === cmd).map(([, a]) => a),
      clear: () => sent.splice(0),
      advance: (ms: number) => (now += ms),
      runFrames: () => {
        const due = [...frames.values()];
        frames.clear();
        for (const cb of due) cb();
      },
      pendingFrames: () => frames.size,
      status: () => appSignals.analysis.status(),
      flush: async () => {
        for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
      },
      dispose,
    };
  });
}

export type MidiHarness = ReturnType<typeof makeMidiHarness>;
