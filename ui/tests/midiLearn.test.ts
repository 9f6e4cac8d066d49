import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cursorStyleId, learnWindowMs, listeningClass } from "../src/midi/learn";
import { fakeElement, makeMidiHarness, type MidiHarness } from "./support/midiHarness";

type Key = {
  key?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  repeat?: boolean;
};

function keyEvent(k: Key = {}, target: unknown = null) {
  let prevented = false;
  let stopped = false;
  return {
    key: "l",
    ctrlKey: true,
    altKey: false,
    metaKey: false,
    shiftKey: false,
    repeat: false,
    ...k,
    target,
    get defaultPrevented() {
      return prevented;
    },
    preventDefault: () => (prevented = true),
    stopPropagation: () => (stopped = true),
    stopped: () => stopped,
  } as unknown as KeyboardEvent & { stopped(): boolean };
}

/** The realtime panel's density control with a child under the pointer. */
function overDensity(m: MidiHarness) {
  const control = fakeElement("div", { "data-midi-target": "cloud_density" });
  m.page.underPointer = fakeElement("span", {}, control);
  // A pointer move records the position the target is read from.
  learnListeners(m).pointermove({ clientX: 300, clientY: 200 });
}

function learnListeners(m: MidiHarness) {
  const map: Record<string, (e: unknown) => void> = {};
  m.learn.installMidiLearnListeners({
    addEventListener: (type: string, fn: (e: unknown) => void) => (map[type] = fn),
    removeEventListener: () => {},
  } as never);
  return map;
}

describe("the learn shortcut", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("arms learn for the control under the pointer and consumes the key", async () => {
    const m = makeMidiHarness();
    overDensity(m);
    const e = keyEvent({ key: "L", shiftKey: true });
    expect(m.learn.handleMidiLearnShortcut(e)).toBe(true);
    expect(e.defaultPrevented).toBe(true);
    expect(e.stopped()).toBe(true);
    expect(m.state.midiLearnActive()).toBe(true);
    expect(m.state.learnBadge()).toEqual([300, 200]);
    expect(m.page.documentElement.el.classList.has(listeningClass)).toBe(true);
    expect(m.page.getElementById(cursorStyleId)).not.toBeNull();
    expect(m.page.underPointer!.style.getPropertyValue("cursor")).toBe("progress");
    await vi.advanceTimersByTimeAsync(0);
    expect(m.of("midi_begin_learn")).toEqual([{ target: { kind: "cloud_density" }, pairXy: false }]);
    expect(m.status()).toBe("MIDI Learn armed for Cloud Density. Move a control within 2.5s.");
    // Listening ends after the learn window, restoring the cursors.
    await vi.advanceTimersByTimeAsync(learnWindowMs - 1);
    expect(m.state.midiLearnActive()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.state.midiLearnActive()).toBe(false);
    expect(m.state.learnBadge()).toBeNull();
    expect(m.page.documentElement.el.classList.has(listeningClass)).toBe(false);
    expect(m.page.underPointer!.style.getPropertyValue("cursor")).toBe("");
  });

  it("arms the third layer dial as layer_rate slot 2", async () => {
    const m = makeMidiHarness();
    m.page.underPointer = fakeElement("button", { "data-midi-target": "layer_rate:2" });
    learnListeners(m).pointerdown({ clientX: 5, clientY: 5 });
    m.learn.handleMidiLearnShortcut(keyEvent());
    await vi.advanceTimersByTimeAsync(0);
    expect(m.of("midi_begin_learn")).toEqual([{ target: { kind: "layer_rate", slot: 2 }, pairXy: false }]);
    expect(m.status()).toBe("MIDI Learn armed for Layer 3 Rate. Move a control within 2.5s.");
  });

  it.each([
    ["Ctrl+Alt+L", { altKey: true }],
    ["Super+Ctrl+L", { metaKey: true }],
    ["L without Ctrl", { ctrlKey: false }],
    ["a repeat", { repeat: true }],
    ["Ctrl+K", { key: "k" }],
  ])("%s does nothing", async (_name, k) => {
    const m = makeMidiHarness();
    overDensity(m);
    const e = keyEvent(k);
    expect(m.learn.handleMidiLearnShortcut(e)).toBe(false);
    expect(e.defaultPrevented).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.sent).toEqual([]);
  });

  it("leaves keys typed into fields and keys already consumed alone", async () => {
    const m = makeMidiHarness();
    overDensity(m);
    expect(m.learn.handleMidiLearnShortcut(keyEvent({}, fakeElement("input", { type: "text" })))).toBe(false);
    m.page.activeElement = fakeElement("textarea");
    expect(m.learn.handleMidiLearnShortcut(keyEvent())).toBe(false);
    m.page.activeElement = null;
    const consumed = keyEvent();
    consumed.preventDefault();
    expect(m.learn.handleMidiLearnShortcut(consumed)).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.sent).toEqual([]);
  });

  it("switches listening off over empty space, sending nothing", async () => {
    const m = makeMidiHarness();
    overDensity(m);
    m.learn.handleMidiLearnShortcut(keyEvent());
    m.page.underPointer = fakeElement("div");
    m.clear();
    expect(m.learn.handleMidiLearnShortcut(keyEvent())).toBe(true);
    expect(m.state.midiLearnActive()).toBe(false);
    await vi.advanceTimersByTimeAsync(learnWindowMs);
    expect(m.sent).toEqual([]);
  });

  it("shows a failed learn start and stops listening", async () => {
    const m = makeMidiHarness({
      answers: { midi_begin_learn: new Error("MIDI input is not running. Start an input before learn.") },
    });
    overDensity(m);
    m.learn.handleMidiLearnShortcut(keyEvent());
    await vi.advanceTimersByTimeAsync(0);
    expect(m.status()).toBe("MIDI Learn failed: MIDI input is not running. Start an input before learn.");
    expect(m.state.midiLearnActive()).toBe(false);
  });

  it("restarts the window when pressed again while listening", async () => {
    const m = makeMidiHarness();
    overDensity(m);
    m.learn.handleMidiLearnShortcut(keyEvent());
    await vi.advanceTimersByTimeAsync(2000);
    m.learn.handleMidiLearnShortcut(keyEvent());
    await vi.advanceTimersByTimeAsync(2000);
    expect(m.state.midiLearnActive()).toBe(true);
    expect(m.of("midi_begin_learn")).toHaveLength(2);
  });
});

describe("learn results and hints", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows a capture, refreshes, and then shows the binding on a right-click", async () => {
    const m = makeMidiHarness();
    const listeners = learnListeners(m);
    await m.learn.beginMidiLearn({ kind: "cloud_iris" }, false);
    m.answers.midi_get_bindings = [
      { cc: 21, channel: 0, target: { kind: "cloud_iris" }, min: null, max: null, invert: false },
    ];
    m.clear();
    m.learn.handleMidiLearnResult({ state: "captured", target: { kind: "cloud_iris" }, cc: 21, channel: 0 });
    expect(m.state.midiLearnActive()).toBe(false);
    expect(m.status()).toBe("MIDI learned: Cloud Iris -> CC 21 (Ch 1)");
    await vi.advanceTimersByTimeAsync(0);
    expect(m.names()).toContain("midi_get_bindings");

    let prevented = false;
    const iris = fakeElement("div", { "data-midi-target": "cloud_iris" });
    listeners.contextmenu({
      target: fakeElement("span", {}, iris),
      clientX: 100,
      clientY: 50,
      preventDefault: () => (prevented = true),
    });
    expect(prevented).toBe(true);
    expect(m.state.bindingHint()).toEqual({ x: 114, y: 64, label: "Cloud Iris", binding: "CC 21 (Ch 1)" });
    // Any key hides it; so does the end of its time.
    listeners.keydown(keyEvent({ key: "a", ctrlKey: false }));
    expect(m.state.bindingHint()).toBeNull();
    listeners.contextmenu({ target: iris, clientX: 1, clientY: 1, preventDefault: () => {} });
    await vi.advanceTimersByTimeAsync(2400);
    expect(m.state.bindingHint()).toBeNull();
  });

  it("leaves a right-click outside learnable controls alone", () => {
    const m = makeMidiHarness();
    let prevented = false;
    learnListeners(m).contextmenu({
      target: fakeElement("div"),
      clientX: 1,
      clientY: 1,
      preventDefault: () => (prevented = true),
    });
    expect(prevented).toBe(false);
    expect(m.state.bindingHint()).toBeNull();
  });

  it("shows a timeout with the target's label", () => {
    const m = makeMidiHarness();
    m.learn.handleMidiLearnResult({ state: "timeout", target: { kind: "layer_rate", slot: 0 } });
    expect(m.status()).toBe("MIDI Learn timed out: Layer 1 Rate.");
  });

  it("learns the map axes from the menu with pairing, logging a failure only", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const m = makeMidiHarness({
      answers: {
        midi_begin_learn: (a: { target: { kind: string } }) =>
          a.target.kind === "xy_y" ? new Error("no input") : null,
      } as never,
    });
    await m.learn.beginMidiLearnXyX();
    expect(m.state.learnBadge()).toEqual([28, 28]);
    await m.learn.beginMidiLearnXyY();
    expect(m.of("midi_begin_learn")).toEqual([
      { target: { kind: "xy_x" }, pairXy: true },
      { target: { kind: "xy_y" }, pairXy: true },
    ]);
    expect(m.status()).toBe("MIDI Learn armed for PCA Map X. Move a control within 2.5s.");
    expect(error).toHaveBeenCalled();
    expect(m.state.midiLearnActive()).toBe(false);
    error.mockRestore();
  });
});
