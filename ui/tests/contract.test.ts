/// <reference types="node" />
/*
 * The back-end wrappers against the command contract that the back end
 * prints (`tarvix-cli commands --json`, written by the build as
 * build/commands.json): every wrapper names a command that exists, sends
 * only keys that command reads, every required key, and values of the kind
 * each key's type accepts.
 */
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { makeBackend, type Backend } from "../src/backend/commands";
import { defaultAnalysisParams } from "../src/state/constants";
import { initialViewport } from "../src/map/viewport";
import { buildSessionPayload } from "../src/sessions/payload";
import { buildSessionSettings } from "../src/sessions/settingsRecord";
import { createAppSignals } from "../src/state/appSignals";
import { generateContract, generatedPath } from "../scripts/contract.mjs";

interface ContractArg {
  key: string;
  type: string;
  optional: boolean;
}
interface ContractCommand {
  name: string;
  args: ContractArg[];
}
interface Contract {
  commands: ContractCommand[];
}

const contractPath =
  process.env.TARVIX_COMMANDS_JSON ?? fileURLToPath(new URL("../../build/commands.json", import.meta.url));
// Under CTest the file is required; a bare `npm test` before any build
// skips the check.
const required = process.env.TARVIX_COMMANDS_JSON !== undefined;
const available = existsSync(contractPath);

const seg = { start: 0, end: 100 };

function sessionPayload() {
  const signals = createAppSignals();
  return buildSessionPayload(signals, buildSessionSettings(signals, initialViewport));
}

// One call of every wrapper, with every argument it takes.
const calls: Record<string, (b: Backend) => Promise<unknown>> = {
  "analysis.analyzeAudio": (b) =>
    b.analysis.analyzeAudio({ path: "a.wav", params: defaultAnalysisParams, preNormalize: true, loopLocked: false }),
  "analysis.prepareAudio": (b) =>
    b.analysis.prepareAudio({ path: "a.wav", bins: 2048, preNormalize: true, outputSampleRateHz: 48000 }),
  "analysis.getWaveformOverview": (b) =>
    b.analysis.getWaveformOverview({ path: "a.wav", bins: 512, preNormalize: false }),
  "analysis.estimateTempoForAudio": (b) => b.analysis.estimateTempoForAudio({ path: "a.wav" }),
  "analysis.estimateAnalysisTime": (b) =>
    b.analysis.estimateAnalysisTime({ path: "a", params: defaultAnalysisParams, preNormalize: true }),
  "analysis.computeGridPointsBatch": (b) =>
    b.analysis.computeGridPointsBatch({
      items: [{ slot: 0, points: [[0, 1]] }],
      overSample: 2,
      extent: 0,
      axis: 0,
      jobId: 3,
    }),
  "analysis.cancelAnalysis": (b) => b.analysis.cancelAnalysis(),
  "analysis.clearRuntimeCaches": (b) => b.analysis.clearRuntimeCaches(),
  "audio.getOutputSampleRate": (b) => b.audio.getOutputSampleRate(),
  "audio.setOversamplingMode": (b) => b.audio.setOversamplingMode("auto"),
  "audio.setLimiterEnabled": (b) => b.audio.setLimiterEnabled(true),
  "audio.setSourceSlotPoints": (b) => b.audio.setSourceSlotPoints(1, [[0.5, 0.5]]),
  "audio.setLoopLevels": (b) => b.audio.setLoopLevels([1, 0.5]),
  "audio.playSegmentOnce": (b) => b.audio.playSegmentOnce({ slot: 1, path: "a", segment: seg, gain: 0.5 }),
  "audio.startLoops": (b) =>
    b.audio.startLoops({ path: "a", segments: [seg], rms: [1], points: [[0, 0]], pans: [0], loopMode: "forward" }),
  "audio.startMultiSourceLoops": (b) =>
    b.audio.startMultiSourceLoops(
      [{ slot: 0, path: "a", segments: [seg], rms: [1], points: [[0, 0]], pans: [0] }],
      "pingpong",
    ),
  "audio.stopLoops": (b) => b.audio.stopLoops(),
  "audio.stopLooping": (b) => b.audio.stopLooping(),
  "audio.setBpmAlign": (b) => b.audio.setBpmAlign(false),
  "audio.setLoopOverlap": (b) => b.audio.setLoopOverlap(true),
  "audio.setGlobalBpm": (b) => b.audio.setGlobalBpm(120),
  "audio.resyncBpmGrid": (b) => b.audio.resyncBpmGrid(),
  "audio.setStereoWidth": (b) => b.audio.setStereoWidth(0.8),
  "audio.setLoopMode": (b) => b.audio.setLoopMode("forward"),
  "audio.setSpatialisationMode": (b) => b.audio.setSpatialisationMode("xPos"),
  "audio.setLoopPans": (b) => b.audio.setLoopPans([-1, 1]),
  "audio.startRecording": (b) => b.audio.startRecording("/tmp/r.wav"),
  "audio.stopRecording": (b) => b.audio.stopRecording(),
  "audio.clearSourceSlot": (b) => b.audio.clearSourceSlot(2),
  "audio.loadSourceSlot": (b) =>
    b.audio.loadSourceSlot({
      slot: 0,
      path: "a",
      segments: [seg],
      rms: [1],
      points: [[0, 0]],
      pans: [0],
      loopMode: "forward",
      activate: false,
    }),
  "audio.setLayerRate": (b) => b.audio.setLayerRate(2, 0.5),
  "playback.resolveWindowPresetPath": (b) => b.playback.resolveWindowPresetPath("factory_flat.wt"),
  "playback.getWindowPlotFrames": (b) => b.playback.getWindowPlotFrames("/p.wt", 160, 120),
  "playback.setWindowFlat": (b) => b.playback.setWindowFlat(),
  "playback.getWindowGeneratedFrames": (b) => b.playback.getWindowGeneratedFrames("flat", 84, 84),
  "playback.getWindowThumbnail": (b) => b.playback.getWindowThumbnail("/p.wt"),
  "playback.loadWindowTable": (b) => b.playback.loadWindowTable("/w.wt", 0.3),
  "playback.resetWindowTable": (b) => b.playback.resetWindowTable(),
  "playback.setWindowMorph": (b) => b.playback.setWindowMorph(0.5),
  "playback.setSegmentBurnFades": (b) => b.playback.setSegmentBurnFades(true),
  "playback.setCloudMode": (b) => b.playback.setCloudMode(true),
  "playback.setCloudDensity": (b) => b.playback.setCloudDensity(0.5),
  "playback.setCloudCost": (b) => b.playback.setCloudCost(3),
  "playback.setCloudIris": (b) => b.playback.setCloudIris(0.2),
  "playback.setMaxSimultaneousGrains": (b) => b.playback.setMaxSimultaneousGrains(96),
  "playback.setOutputAttenuation": (b) => b.playback.setOutputAttenuation(-6),
  "playback.setWindowDuration": (b) => b.playback.setWindowDuration(0.5),
  "playback.setWindowDurationDeviation": (b) => b.playback.setWindowDurationDeviation(0.1),
  "playback.setWindowUseSegmentDuration": (b) => b.playback.setWindowUseSegmentDuration(false),
  "playback.setDelayDiv": (b) => b.playback.setDelayDiv(4),
  "playback.setDelayTone": (b) => b.playback.setDelayTone(0.5),
  "playback.setDelayFeedback": (b) => b.playback.setDelayFeedback(0.3),
  "playback.setDelayMix": (b) => b.playback.setDelayMix(0.2),
  "playback.setReverbSend": (b) => b.playback.setReverbSend(0.2),
  "playback.setReverbMix": (b) => b.playback.setReverbMix(0.1),
  "midi.sendNotesReset": (b) => b.midi.sendNotesReset(),
  "exporting.exportWav": (b) =>
    b.exporting.exportWav({
      path: "a.wav",
      outputPath: "/tmp/a__custom__markers-1.wav",
      analysis: { segments: [seg], features: [], points: [[0, 0]], positions: [0], novelty: [], rms: [1] },
      sort: "custom",
      reverse: false,
    }),
  "session.estimateSessionArchiveSize": (b) => b.session.estimateSessionArchiveSize(sessionPayload()),
  "session.saveSession": (b) => b.session.saveSession("/tmp/x.zaz", sessionPayload()),
  "session.loadSession": (b) => b.session.loadSession("/tmp/x.zaz"),
  "midi.listInputs": (b) => b.midi.listInputs(),
  "midi.listOutputs": (b) => b.midi.listOutputs(),
  "midi.status": (b) => b.midi.status(),
  "midi.getBindings": (b) => b.midi.getBindings(),
  "midi.startInput": (b) => b.midi.startInput("virtual:tarvix-midi-in"),
  "midi.stopInput": (b) => b.midi.stopInput(),
  "midi.startOutput": (b) => b.midi.startOutput("3"),
  "midi.stopOutput": (b) => b.midi.stopOutput(),
  "midi.setInputChannel": (b) => b.midi.setInputChannel(16),
  "midi.beginLearn": (b) => b.midi.beginLearn({ kind: "layer_rate", slot: 2 }, false),
  "midi.sendNote": (b) => b.midi.sendNote({ note: 60, velocity: 100, channel: 9, noteOn: false }),
  "midi.sendXyFromNorm": (b) => b.midi.sendXyFromNorm(0.5, 0.25),
};

const integerRange: Record<string, number> = { u8: 255, u16: 65535, u32: 4294967295, u64: Number.MAX_SAFE_INTEGER };

/** Why `value` cannot be read as `type`, or null when it can. Record types are left to their readers. */
function kindError(type: string, value: unknown): string | null {
  if (type === "text") return typeof value === "string" ? null : "expected a string";
  if (type === "boolean") return typeof value === "boolean" ? null : "expected a boolean";
  if (type === "f32" || type === "f64") return typeof value === "number" ? null : "expected a number";
  if (type in integerRange)
    return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= integerRange[type]
      ? null
      : `expected an integer within ${type}`;
  if (type === "point")
    return Array.isArray(value) && value.length === 2 && value.every((v) => typeof v === "number")
      ? null
      : "expected [x, y]";
  if (type === "point list") {
    if (!Array.isArray(value)) return "expected a list of points";
    return value.map((p) => kindError("point", p)).find((e) => e !== null) ?? null;
  }
  if (type.startsWith("list of ")) {
    if (!Array.isArray(value)) return "expected a list";
    return value.map((v) => kindError(type.slice("list of ".length), v)).find((e) => e !== null) ?? null;
  }
  if (type === "json") return null;
  // A record: an object, or an array of its fields in order.
  return value !== null && typeof value === "object" ? null : `expected a ${type} record`;
}

/** Every way `args` breaks the contract of `command`. */
function contractErrors(contract: ContractCommand[], command: string, args: Record<string, unknown>): string[] {
  const entry = contract.find((c) => c.name === command);
  if (!entry) return [`no back-end command ${command}`];
  const errors: string[] = [];
  for (const key of Object.keys(args))
    if (!entry.args.some((a) => a.key === key)) errors.push(`${command}: the back end does not read key ${key}`);
  for (const a of entry.args) {
    const value = args[a.key];
    if (value === undefined || value === null) {
      if (!a.optional) errors.push(`${command}: required key ${a.key} missing`);
      continue;
    }
    const wrong = kindError(a.type, value);
    if (wrong) errors.push(`${command}: key ${a.key} (${a.type}): ${wrong}, got ${JSON.stringify(value)}`);
  }
  return errors;
}

function record(call: (b: Backend) => Promise<unknown>) {
  const sent: [string, Record<string, unknown>][] = [];
  // As the transports do: the arguments travel as JSON.
  const backend = makeBackend(async (c, a) => {
    sent.push([c, JSON.parse(JSON.stringify(a ?? {}))]);
    return null;
  });
  return call(backend).then(() => sent);
}

describe.skipIf(!available && !required)("back-end wrappers keep the back end's command contract", () => {
  const contract = (): ContractCommand[] => {
    if (!available) throw new Error(`${contractPath} is missing: build tarvix-cli (it writes commands.json)`);
    return (JSON.parse(readFileSync(contractPath, "utf8")) as Contract).commands;
  };

  it("has the generated argument types and parameter table of this contract", () => {
    if (!available) throw new Error(`${contractPath} is missing: build tarvix-cli (it writes commands.json)`);
    const fresh = generateContract(JSON.parse(readFileSync(contractPath, "utf8")));
    // Stale: run `node scripts/contract.mjs` in ui/ (the build does it too).
    expect(readFileSync(generatedPath, "utf8")).toBe(fresh);
  });

  it("has a call for every wrapper", () => {
    const backend = makeBackend(async () => null) as unknown as Record<string, Record<string, unknown>>;
    const wrappers = Object.entries(backend).flatMap(([group, fns]) =>
      Object.keys(fns).map((name) => `${group}.${name}`),
    );
    expect(wrappers.sort()).toEqual(Object.keys(calls).sort());
  });

  it.each(Object.entries(calls))("%s", async (_name, call) => {
    const sent = await record(call);
    expect(sent).toHaveLength(1);
    const [command, args] = sent[0];
    expect(contractErrors(contract(), command, args)).toEqual([]);
  });

  it("reports a wrong key, a missing key and an unknown command", () => {
    const table = contract();
    expect(contractErrors(table, "set_layer_rate", { slot: 1, speed: 2 })).toEqual([
      "set_layer_rate: the back end does not read key speed",
      "set_layer_rate: required key rate missing",
    ]);
    expect(contractErrors(table, "set_layer_rate", { slot: 1.5, rate: 2 })).toEqual([
      "set_layer_rate: key slot (u8): expected an integer within u8, got 1.5",
    ]);
    expect(contractErrors(table, "set_layer_rates", {})).toEqual(["no back-end command set_layer_rates"]);
  });
});

describe("wrappers that leave optional keys out", () => {
  it.each<[string, (b: Backend) => Promise<unknown>, Record<string, unknown>]>([
    [
      "prepare, rate unknown",
      (b) => b.analysis.prepareAudio({ path: "a.wav", bins: 1024, preNormalize: false, outputSampleRateHz: null }),
      { path: "a.wav", bins: 1024, preNormalize: false },
    ],
    ["table without morph", (b) => b.playback.loadWindowTable("/w.wt"), { path: "/w.wt" }],
    ["plot frames without size", (b) => b.playback.getWindowPlotFrames("/p.wt"), { path: "/p.wt" }],
  ])("%s", async (_name, call, args) => {
    const sent = await record(call);
    expect(sent.map(([, a]) => a)).toEqual([args]);
  });
});

describe("the contract generator", () => {
  const fixture = {
    slotCount: 4,
    parameters: {
      delayMix: { min: 0.0, max: 1.0, default: 0.0 },
      windowDuration: { min: 0.01, max: null, default: 0.5 },
    },
    commands: [
      { name: "stop_loops", args: [] },
      {
        name: "start_loops",
        args: [
          { key: "segments", type: "list of Segment", optional: false },
          { key: "points", type: "point list", optional: true },
          { key: "rms", type: "list of f32", optional: true },
          { key: "loopMode", type: "text", optional: false },
        ],
      },
      { name: "compute_meta_map", args: [{ key: "sources", type: "list of MetaSourceInput", optional: false }] },
      { name: "midi_begin_learn", args: [{ key: "target", type: "MidiTarget", optional: false }] },
    ],
  };
  const text = generateContract(fixture);

  it.each([
    ["no arguments", "  stop_loops: NoArgs;"],
    [
      "lists, optional keys and points",
      "  start_loops: { segments: Segment[]; points?: Point[]; rms?: number[]; loopMode: string };",
    ],
    ["a record the interface has no type for", "  compute_meta_map: { sources: unknown[] };"],
    ["a record of another module", "  midi_begin_learn: { target: MidiTarget };"],
    ["the slot count", "export const slotCount = 4;"],
    ["a range", "  delayMix: range(0, 1, 0),"],
    ["an open end", "  windowDuration: openRange(0.01, 0.5),"],
    ["imports only what it names", 'import type { Point, Segment } from "../backend/types";'],
  ])("writes %s", (_what, line) => {
    expect(text.split("\n")).toContain(line);
  });

  it("sorts the commands, so the table order of the back end does not matter", () => {
    const table = text.slice(text.indexOf("export interface CommandArgs"));
    const names = [...table.matchAll(/^ {2}(\w+): (?:NoArgs|\{)/gm)].map((m) => m[1]);
    expect(names).toEqual(["compute_meta_map", "midi_begin_learn", "start_loops", "stop_loops"]);
  });
});
