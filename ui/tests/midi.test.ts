import { createEffect, createRoot, createSignal, on } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MidiCcBinding } from "../src/backend/midiTypes";
import { createActivityLight } from "../src/midi/activity";
import { channelChoice, inputChannelHint, learnHint, portHint } from "../src/midi/menuText";
import { midiStoreKeys } from "../src/midi/ports";
import { bindingText, midiTargetFromAttribute, midiTargetLabel, targetBindingText } from "../src/midi/targets";
import { rateToDial } from "../src/state/helpers";
import type { Postcard } from "../src/state/types";
import { makeSlot } from "./support/harness";
import { fakeStore, makeMidiHarness, runningStatus, virtualIn, virtualOut } from "./support/midiHarness";

const binding = (b: Partial<MidiCcBinding> & Pick<MidiCcBinding, "cc" | "target">): MidiCcBinding => ({
  channel: null,
  min: null,
  max: null,
  invert: false,
  ...b,
});

describe("learnable controls", () => {
  it.each([
    ["cloud_density", { kind: "cloud_density" }, "Cloud Density"],
    ["cloud_iris", { kind: "cloud_iris" }, "Cloud Iris"],
    ["output_attenuation_db", { kind: "output_attenuation_db" }, "Output Attenuation"],
    ["stereo_width", { kind: "stereo_width" }, "Stereo Width"],
    ["layer_rate:0", { kind: "layer_rate", slot: 0 }, "Layer 1 Rate"],
    ["layer_rate:2", { kind: "layer_rate", slot: 2 }, "Layer 3 Rate"],
  ])("%s targets %j labelled %s", (attr, target, label) => {
    expect(midiTargetFromAttribute(attr)).toEqual(target);
    expect(midiTargetLabel(midiTargetFromAttribute(attr)!)).toBe(label);
  });

  it.each([
    "layer_rate:x",
    "layer_rate:4",
    "layer_rate:",
    "layer_rate:1.0",
    "layer_rate:-1",
    "xy_x",
    "density",
    "",
    null,
  ])("%j targets nothing", (attr) => expect(midiTargetFromAttribute(attr)).toBeNull());

  it("labels the map axes and falls back to Stereo Width for an unknown kind", () => {
    expect(midiTargetLabel({ kind: "xy_x" })).toBe("PCA Map X");
    expect(midiTargetLabel({ kind: "xy_y" })).toBe("PCA Map Y");
    expect(midiTargetLabel({ kind: "other" } as never)).toBe("Stereo Width");
  });

  it("writes binding texts per target key", () => {
    const list = [
      binding({ cc: 21, channel: 0, target: { kind: "cloud_iris" } }),
      binding({ cc: 7, target: { kind: "layer_rate", slot: 1 } }),
      binding({ cc: 8, channel: 15, target: { kind: "layer_rate", slot: 1 } }),
    ];
    expect(bindingText(list[0])).toBe("CC 21 (Ch 1)");
    expect(targetBindingText({ kind: "cloud_iris" }, list)).toBe("CC 21 (Ch 1)");
    expect(targetBindingText({ kind: "layer_rate", slot: 1 }, list)).toBe("CC 7 (Any Ch), CC 8 (Ch 16)");
    expect(targetBindingText({ kind: "layer_rate", slot: 2 }, list)).toBe("Unbound");
  });
});

describe("menu texts", () => {
  it("names the chosen port", () => {
    expect(portHint(null, [virtualIn])).toBe("None");
    expect(portHint(virtualIn.id, [virtualIn])).toBe("Tarvix Midi In");
    expect(portHint("7", [virtualIn])).toBe("Unknown");
  });
  it("shows channels and learn states", () => {
    expect(inputChannelHint(0)).toBe("OMNI");
    expect(inputChannelHint(10)).toBe("Ch 10");
    expect(learnHint(true, 20)).toBe("…");
    expect(learnHint(false, 20)).toBe("CC 20");
    expect(learnHint(false, null)).toBe("Unbound");
  });
  it.each([
    ["0", 0, 16, 0],
    ["16", 0, 16, 16],
    ["17", 0, 16, null],
    ["2.5", 0, 16, null],
    ["", 0, 16, null],
    ["0", 1, 16, null],
    ["16", 1, 16, 16],
  ])("radio value %j within %i..%i is %j", (v, lo, hi, want) => expect(channelChoice(v, lo, hi)).toBe(want));
});

describe("refreshing", () => {
  it("shows the ports the back end opened as chosen and enables output", async () => {
    const m = makeMidiHarness();
    await m.ports.refreshMidiInputs();
    expect(m.state.selectedMidiInputId()).toBe(virtualIn.id);
    expect(m.state.selectedMidiOutputId()).toBe(virtualOut.id);
    expect(m.state.selectedMidiInputChannel()).toBe(1);
    expect(m.runtime.midiOut.enabled).toBe(true);
    expect(m.names()).toEqual(["midi_list_inputs", "midi_list_outputs", "midi_status", "midi_get_bindings"]);
  });

  it("puts an active port missing from its list in front", async () => {
    const m = makeMidiHarness({ answers: { midi_list_inputs: [{ id: "0", name: "Pad" }] } });
    await m.ports.refreshMidiInputs();
    expect(m.state.midiInputs()).toEqual([virtualIn, { id: "0", name: "Pad" }]);
  });

  it("keeps the old lists and warns for each failed request", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const m = makeMidiHarness();
    await m.ports.refreshMidiInputs();
    m.answers.midi_list_inputs = new Error("no client");
    m.answers.midi_get_bindings = new Error("gone");
    m.answers.midi_status = { ...runningStatus, active_input: null, output_running: false };
    m.runtime.midiOut.lastPinNorm = [0.5, 0.5];
    await m.ports.refreshMidiInputs();
    expect(m.state.midiInputs()).toEqual([virtualIn]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["midi input refresh failed", "midi bindings refresh failed"]);
    // No active input in the status: the chosen one stays.
    expect(m.state.selectedMidiInputId()).toBe(virtualIn.id);
    expect(m.runtime.midiOut.enabled).toBe(false);
    expect(m.runtime.midiOut.lastPinNorm).toBeNull();
    warn.mockRestore();
  });

  it("lets a newer refresh win over an older one still under way", async () => {
    let release: (v: unknown) => void = () => {};
    const m = makeMidiHarness({
      answers: { midi_list_inputs: () => new Promise((r) => (release = r)) },
    });
    const first = m.ports.refreshMidiInputs();
    m.answers.midi_list_inputs = [{ id: "2", name: "New" }];
    await m.ports.refreshMidiInputs();
    release([{ id: "1", name: "Old" }]);
    await first;
    expect(m.state.midiInputs().map((p) => p.name)).toEqual(["Tarvix Midi In", "New"]);
  });
});

describe("choosing ports", () => {
  it("connects an input by name or id", async () => {
    const m = makeMidiHarness({ answers: { midi_list_inputs: [virtualIn, { id: "1", name: "Pad" }] } });
    await m.ports.refreshMidiInputs();
    await m.ports.selectMidiInput("1");
    expect(m.of("midi_start_input")).toEqual([{ inputId: "1" }]);
    expect(m.status()).toBe("MIDI input connected: Pad.");
    await m.ports.selectMidiInput("9");
    expect(m.status()).toBe("MIDI input connected: Port 9.");
    await m.ports.selectMidiInput(null);
    expect(m.state.selectedMidiInputId()).toBeNull();
    expect(m.status()).toBe("MIDI input disconnected.");
  });

  it("reports a failed input start and refreshes", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const m = makeMidiHarness({ answers: { midi_start_input: new Error("No MIDI input matching 'x'.") } });
    await m.ports.refreshMidiInputs();
    m.clear();
    await m.ports.selectMidiInput(virtualIn.id);
    expect(m.status()).toBe("MIDI input failed: Tarvix Midi In.");
    expect(warn).toHaveBeenCalledWith("midi input start failed", expect.anything());
    expect(m.names()).toContain("midi_list_inputs");
    warn.mockRestore();
  });

  it("shows a stored port that no longer exists as chosen but unavailable, and sends no notes", async () => {
    const s = fakeStore();
    const m2 = makeMidiHarness({
      store: s.store,
      answers: { midi_status: { ...runningStatus, output_running: false, active_output: null } },
    });
    await m2.ports.selectMidiOutput("Gone Synth");
    expect(m2.state.selectedMidiOutputId()).toBe("Gone Synth");
    expect(m2.status()).toBe("MIDI output unavailable: Gone Synth.");
    expect(s.data.get(midiStoreKeys.outputId)).toBe("Gone Synth");
    m2.output.sendOneShotMidiNote(0, 3, 100);
    expect(m2.of("midi_send_note")).toEqual([]);
  });

  it("stores the output the status reports and names it", async () => {
    const s = fakeStore();
    const m = makeMidiHarness({ store: s.store });
    await m.ports.refreshMidiInputs();
    await m.ports.selectMidiOutput("Tarvix Midi Out");
    expect(m.state.selectedMidiOutputId()).toBe(virtualOut.id);
    expect(s.data.get(midiStoreKeys.outputId)).toBe(virtualOut.id);
    expect(m.status()).toBe("MIDI output connected: Tarvix Midi Out.");
    await m.ports.selectMidiOutput(null);
    expect(s.data.get(midiStoreKeys.outputId)).toBeNull();
    expect(m.runtime.midiOut.enabled).toBe(false);
    expect(m.status()).toBe("MIDI output disconnected.");
  });

  it("reports a failed output start", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const m = makeMidiHarness({
      answers: {
        midi_start_output: new Error("boom"),
        midi_status: { ...runningStatus, output_running: false, active_output: null },
      },
    });
    m.runtime.midiOut.enabled = true;
    await m.ports.selectMidiOutput("3");
    expect(m.runtime.midiOut.enabled).toBe(false);
    expect(m.names().slice(1)).toEqual(["midi_list_inputs", "midi_list_outputs", "midi_status", "midi_get_bindings"]);
    expect(m.status()).toBe("MIDI output failed: 3.");
    expect(warn).toHaveBeenCalledWith("midi output start failed", "boom");
    warn.mockRestore();
  });
});

describe("channels", () => {
  it.each([
    [0, 16, 0],
    [10, 9, 10],
    [1, 0, 1],
    [16.4, 15, 16],
    [40, 15, 16],
    [-2, 16, 0],
  ])("input channel %d sends %d and stores %d", async (v, wire, stored) => {
    const s = fakeStore();
    const m = makeMidiHarness({ store: s.store });
    await m.ports.selectMidiInputChannel(v);
    expect(m.of("midi_set_input_channel")).toEqual([{ channel: wire }]);
    expect(m.state.selectedMidiInputChannel()).toBe(stored);
    expect(s.data.get(midiStoreKeys.inputChannel)).toBe(stored);
  });

  it("keeps a failed input channel shown and stored", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = fakeStore();
    const m = makeMidiHarness({ store: s.store, answers: { midi_set_input_channel: new Error("x") } });
    await m.ports.selectMidiInputChannel(3);
    expect(m.state.selectedMidiInputChannel()).toBe(3);
    expect(s.data.get(midiStoreKeys.inputChannel)).toBe(3);
    expect(warn).toHaveBeenCalledWith("midi input channel set failed", "x");
    warn.mockRestore();
  });

  it("sends notes on the output channel minus one, and nothing is stored when asked not to", async () => {
    const s = fakeStore();
    const m = makeMidiHarness({ store: s.store });
    await m.ports.selectMidiOutputChannel(16, { persist: false });
    expect(s.data.has(midiStoreKeys.outputChannel)).toBe(false);
    m.runtime.midiOut.enabled = true;
    m.output.sendOneShotMidiNote(0, 50, 90);
    expect(m.of("midi_send_note")).toEqual([{ note: 38, velocity: 90, channel: 15, noteOn: true }]);
    await m.ports.selectMidiOutputChannel(0);
    expect(m.state.selectedMidiOutputChannel()).toBe(1);
    expect(s.data.get(midiStoreKeys.outputChannel)).toBe(1);
  });

  it("restores the stored output and channels without storing them again", async () => {
    const s = fakeStore({
      [midiStoreKeys.outputId]: virtualOut.id,
      [midiStoreKeys.inputChannel]: 0,
      [midiStoreKeys.outputChannel]: 4,
    });
    const m = makeMidiHarness({ store: s.store });
    await m.ports.restoreMidiSelections();
    expect(m.of("midi_start_output")).toEqual([{ outputId: virtualOut.id }]);
    expect(m.of("midi_set_input_channel")).toEqual([{ channel: 16 }]);
    expect(m.state.selectedMidiInputChannel()).toBe(0);
    expect(m.state.selectedMidiOutputChannel()).toBe(4);
    expect(s.saves()).toBe(0);
  });
});

describe("incoming events", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("applies two parameter updates of one frame once, with the second value", () => {
    const m = makeMidiHarness();
    const seen: number[] = [];
    const t = m.appSignals.transport;
    createRoot(() => createEffect(on(t.cloudDensity, (v) => seen.push(v), { defer: true })));
    m.inbound.handleMidiParamUpdate({ target: { kind: "cloud_density" }, value: 0.2 });
    m.inbound.handleMidiParamUpdate({ target: { kind: "cloud_density" }, value: 0.7 });
    expect(t.cloudDensity()).toBe(0.33);
    expect(m.pendingFrames()).toBe(1);
    m.runFrames();
    expect(seen).toEqual([0.7]);
    expect(t.cloudDensity()).toBe(0.7);
  });

  it("clamps each target and moves only that layer's dial", () => {
    const m = makeMidiHarness();
    const { transport: t, sources } = m.appSignals;
    m.inbound.handleMidiParamUpdate({ target: { kind: "output_attenuation_db" }, value: -40 });
    m.inbound.handleMidiParamUpdate({ target: { kind: "stereo_width" }, value: 3 });
    m.inbound.handleMidiParamUpdate({ target: { kind: "cloud_iris" }, value: 0.5 });
    m.inbound.handleMidiParamUpdate({ target: { kind: "layer_rate", slot: 2 }, value: 2 });
    m.inbound.handleMidiParamUpdate({ target: { kind: "layer_rate", slot: 7 }, value: 2 });
    m.inbound.handleMidiParamUpdate({ target: { kind: "cloud_density" }, value: null });
    m.runFrames();
    expect([t.outputAttenDb(), t.stereoWidth(), t.cloudIris(), t.cloudDensity()]).toEqual([-24, 2, 0.5, 0.33]);
    expect(sources.layerRateDials()).toEqual([0.5, 0.5, rateToDial(2), 0.5]);
    expect(m.sent).toEqual([]);
  });

  it("moves the pin to a MIDI XY position without loop smoothing", () => {
    const m = makeMidiHarness();
    m.inbound.handleMidiXy({ x: 0.25, y: 2 });
    m.inbound.handleMidiXy({});
    expect(m.pins).toEqual([
      { position: [262, 1048], width: 1048, height: 1048, options: { disableLoopSmoothing: true } },
      { position: [524, 524], width: 1048, height: 1048, options: { disableLoopSmoothing: true } },
    ]);
    m.view.width = 0;
    m.inbound.handleMidiXy({ x: 0.5, y: 0.5 });
    expect(m.pins).toHaveLength(2);
  });

  it("moves the pin onto a note's segment and ignores notes past the slot's segments", () => {
    const m = makeMidiHarness();
    const points = Array.from({ length: 40 }, (_, i): [number, number] => [-1 + i / 20, 0]);
    m.appSignals.sources.setSourceSlots([null, makeSlot("a.wav", points), null, null]);
    m.inbound.handleMidiNoteSegmentTrigger({ slot: 1, note: 70, velocity: 100, channel: 0 });
    m.inbound.handleMidiNoteSegmentTrigger({ slot: 0, note: 5, velocity: 100, channel: 0 });
    m.inbound.handleMidiNoteSegmentTrigger({ slot: 4, note: 5, velocity: 100, channel: 0 });
    m.inbound.handleMidiNoteSegmentTrigger({ slot: 1, note: 5.5, velocity: 100, channel: 0 });
    expect(m.pins).toEqual([]);
    m.inbound.handleMidiNoteSegmentTrigger({ slot: 1, note: 5, velocity: 100, channel: 0 });
    // Point 5 is (-0.75, 0): 24 + 0.125 * 1000 across, the middle down.
    expect(m.pins).toEqual([
      { position: [149, 524], width: 1048, height: 1048, options: { disableLoopSmoothing: true } },
    ]);
  });

  it("recalls postcard slots 1..8 and ignores slot 9", async () => {
    const m = makeMidiHarness();
    const cards = ["new", "old"].map((id) => ({ id, label: id, timestamp: 0 }) as Postcard);
    m.appSignals.postcards.setPostcards(cards);
    m.inbound.handleMidiPostcardRecall({ slot: 9 });
    m.inbound.handleMidiPostcardRecall({ slot: 3 });
    m.inbound.handleMidiPostcardRecall({ slot: 1 });
    await vi.runAllTimersAsync();
    expect(m.recalled).toEqual(["new"]);
  });

  it("applies clock tempo unless a near value came within 120 ms", async () => {
    const m = makeMidiHarness();
    await m.ports.refreshMidiInputs();
    m.clear();
    m.inbound.handleMidiClockBpm({ bpm: 120.0 });
    m.advance(50);
    m.inbound.handleMidiClockBpm({ bpm: 120.1 });
    m.advance(50);
    m.inbound.handleMidiClockBpm({ bpm: 120.5 });
    expect(m.of("set_global_bpm")).toEqual([{ bpm: 120 }, { bpm: 120.5 }]);
    expect(m.appSignals.map.gridBpm()).toBe(120.5);
    expect(m.state.extMidiClockActive()).toBe(true);
    m.advance(200);
    m.inbound.handleMidiClockBpm({ bpm: 120.6 });
    m.inbound.handleMidiClockBpm({ bpm: 9000 });
    expect(m.of("set_global_bpm").slice(2)).toEqual([{ bpm: 120.6 }, { bpm: 480 }]);
    vi.advanceTimersByTime(349);
    expect(m.state.extMidiClockActive()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(m.state.extMidiClockActive()).toBe(false);
  });

  it("ignores clock with no input chosen or a tempo that is not a number", () => {
    const m = makeMidiHarness();
    m.inbound.handleMidiClockBpm({ bpm: 100 });
    m.state.setSelectedMidiInputId("0");
    m.inbound.handleMidiClockBpm({ bpm: null });
    m.inbound.handleMidiClockBpm(null);
    expect(m.of("set_global_bpm")).toEqual([]);
    expect(m.appSignals.map.gridBpm()).toBe(140);
  });

  it("counts activity per direction with its port chosen; XY output only with a binding and a recent pin move", () => {
    const m = makeMidiHarness();
    const out = { direction: "out", source: "xy_cc", at_ms: 1 };
    m.inbound.handleMidiActivity({ direction: "in", source: "cc", at_ms: 1 });
    expect(m.state.midiActivityInTick()).toBe(0);
    m.state.setSelectedMidiInputId("0");
    m.inbound.handleMidiActivity({ direction: "in", source: "cc", at_ms: 1 });
    expect(m.state.midiActivityInTick()).toBe(1);
    m.state.setSelectedMidiOutputId("0");
    m.runtime.midiOut.enabled = true;
    m.inbound.handleMidiActivity({ direction: "out", source: "note_on", at_ms: 1 });
    expect(m.state.midiActivityOutTick()).toBe(1);
    m.inbound.handleMidiActivity(out);
    expect(m.state.midiActivityOutTick()).toBe(1);
    m.state.setBindings([binding({ cc: 20, target: { kind: "xy_x" } })]);
    m.runtime.midiOut.lastPinMoveTs = 1000 - 121;
    m.inbound.handleMidiActivity(out);
    expect(m.state.midiActivityOutTick()).toBe(1);
    m.runtime.midiOut.lastPinMoveTs = 1000 - 100;
    m.inbound.handleMidiActivity(out);
    expect(m.state.midiActivityOutTick()).toBe(2);
  });
});

describe("output", () => {
  const xyBound = [binding({ cc: 20, target: { kind: "xy_x" } }), binding({ cc: 21, target: { kind: "xy_y" } })];

  it("sends the pin at most every 16 ms and only after a move of one step", () => {
    const m = makeMidiHarness();
    m.runtime.midiOut.enabled = true;
    m.state.setBindings(xyBound);
    m.output.sendMidiXyForPin([500, 250], 1000, 1000);
    m.advance(20);
    m.output.sendMidiXyForPin([503, 250], 1000, 1000); // less than 1/127
    m.advance(20);
    m.output.sendMidiXyForPin([600, 250], 1000, 1000);
    m.advance(5);
    m.output.sendMidiXyForPin([700, 250], 1000, 1000); // within 16 ms
    m.advance(16);
    m.output.sendMidiXyForPin([2000, -5], 1000, 1000);
    expect(m.of("midi_send_xy_from_norm")).toEqual([
      { x: 0.5, y: 0.25 },
      { x: 0.6, y: 0.25 },
      { x: 1, y: 0 },
    ]);
  });

  it("sends no XY without an XY binding or a running output, but remembers the pin move", () => {
    const m = makeMidiHarness();
    m.runtime.midiOut.enabled = true;
    m.output.sendMidiXyForPin([500, 500], 1000, 1000);
    expect(m.runtime.midiOut.lastPinNorm).toEqual([0.5, 0.5]);
    expect(m.runtime.midiOut.lastPinMoveTs).toBe(1000);
    m.runtime.midiOut.enabled = false;
    m.state.setBindings(xyBound);
    m.output.sendMidiXyForPin([100, 500], 1000, 1000);
    expect(m.sent).toEqual([]);
  });

  it.each([
    ["No MIDI Learn binding found for XY CC output.", [0.5, 0.5], false],
    ["Failed to send MIDI XY CC: gone", null, true],
  ])("after the failure %j the last sent position is %j", async (error, kept, warned) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const m = makeMidiHarness({ answers: { midi_send_xy_from_norm: new Error(error) } });
    m.runtime.midiOut.enabled = true;
    m.state.setBindings(xyBound);
    m.output.sendMidiXyForPin([500, 500], 1000, 1000);
    await m.flush();
    expect(m.runtime.midiOut.lastXySentNorm).toEqual(kept);
    expect(warn.mock.calls.length > 0).toBe(warned);
    warn.mockRestore();
  });

  it("releases the held note before the next one and follows the reported loop segment once", () => {
    const m = makeMidiHarness();
    m.runtime.midiOut.enabled = true;
    m.output.sendOneShotMidiNote(0, 2, 100);
    m.output.sendOneShotMidiNote(1, 49, 60.6);
    const slots = [
      makeSlot(
        "a.wav",
        [
          [0, 0],
          [1, 1],
        ],
        { rms: [0.25, 1] },
      ),
      null,
      null,
      null,
    ];
    const refs = [
      { slot: 0, index: 0, point: [0, 0] as [number, number], position: 0, rms: 0.25 },
      { slot: 0, index: 1, point: [1, 1] as [number, number], position: 0.5, rms: 1 },
    ];
    m.output.followLoopSegment(1, refs, slots);
    m.output.followLoopSegment(1, refs, slots);
    m.output.followLoopSegment(-1, refs, slots);
    m.output.releaseHeldNote();
    expect(m.of("midi_send_note")).toEqual([
      { note: 38, velocity: 100, channel: 0, noteOn: true },
      { note: 38, velocity: 0, channel: 0, noteOn: false },
      { note: 37, velocity: 61, channel: 0, noteOn: true },
      { note: 37, velocity: 0, channel: 0, noteOn: false },
      { note: 37, velocity: 127, channel: 0, noteOn: true },
      { note: 37, velocity: 0, channel: 0, noteOn: false },
    ]);
    expect(m.runtime.midiOut.activeNote).toBeNull();
  });
});

describe("activity lights", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("light at each new count and go out 25 ms after the last; off with no port chosen", () => {
    const [count, setCount] = createSignal(0);
    const [chosen, setChosen] = createSignal(true);
    const lit = createRoot(() => createActivityLight(count, chosen));
    expect(lit()).toBe(false);
    setCount(1);
    expect(lit()).toBe(true);
    vi.advanceTimersByTime(20);
    setCount(2);
    vi.advanceTimersByTime(20);
    expect(lit()).toBe(true);
    vi.advanceTimersByTime(5);
    expect(lit()).toBe(false);
    setCount(3);
    setChosen(false);
    expect(lit()).toBe(false);
    setCount(4);
    expect(lit()).toBe(false);
  });
});
