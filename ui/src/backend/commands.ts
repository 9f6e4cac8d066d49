/*
 * Typed wrappers of the back-end commands the interface sends. Argument keys
 * are camelCase as the command layer reads them; payload records keep the
 * back end's snake_case keys. Every call's arguments are checked against the
 * argument records generated from the back end's contract
 * (src/generated/contract.ts).
 */
import type { Invoke } from "../shell/facilities";
import type { CommandArgs, CommandName } from "../generated/contract";
import type {
  AnalysisParams,
  AnalysisResult,
  ExportSort,
  GridItem,
  LoopMode,
  MultiSourceSlot,
  OversamplingMode,
  Point,
  PrepareAudioResult,
  Segment,
  SpatialisationMode,
  TempoEstimatePayload,
  WindowTableInfo,
} from "./types";
import type { SessionLoadResult, SessionSavePayload } from "./sessionTypes";
import type { MidiCcBinding, MidiNoteArgs, MidiPort, MidiStatus, MidiTarget } from "./midiTypes";

/** The arguments of `C` as the back end reads them; commands without arguments take none. */
type CallArgs<C extends CommandName> = CommandArgs[C] extends Record<string, never> ? [] : [args: CommandArgs[C]];

/** What the commands that answer with a value answer; every other command answers null. */
interface Results {
  analyze_audio: AnalysisResult;
  compute_grid_points_batch: GridItem[];
  estimate_analysis_time: number;
  estimate_session_archive_size: number;
  estimate_tempo_for_audio: TempoEstimatePayload;
  get_output_sample_rate: number;
  get_waveform_overview: number[];
  get_window_generated_frames: string[];
  get_window_plot_frames: string[];
  get_window_thumbnail: string;
  load_session: SessionLoadResult;
  load_window_table: WindowTableInfo;
  midi_get_bindings: MidiCcBinding[];
  midi_list_inputs: MidiPort[];
  midi_list_outputs: MidiPort[];
  midi_status: MidiStatus;
  prepare_audio: PrepareAudioResult;
  resolve_window_preset_path: string;
  set_window_flat: WindowTableInfo;
}
type Answer<C extends CommandName> = C extends keyof Results ? Results[C] : null;

export function makeBackend(invoke: Invoke) {
  const call = <C extends CommandName>(cmd: C, ...args: CallArgs<C>) =>
    invoke(cmd, (args[0] ?? {}) as Record<string, unknown>) as Promise<Answer<C>>;

  const analysis = {
    analyzeAudio: (a: { path: string; params: AnalysisParams; preNormalize: boolean; loopLocked: boolean }) =>
      call("analyze_audio", a),
    prepareAudio: (a: { path: string; bins: number; preNormalize: boolean; outputSampleRateHz?: number | null }) => {
      const { outputSampleRateHz, ...rest } = a;
      // The key is left out while the output rate is unknown.
      const args = outputSampleRateHz == null ? rest : { ...rest, outputSampleRateHz };
      return call("prepare_audio", args);
    },
    getWaveformOverview: (a: { path: string; bins: number; preNormalize: boolean }) => call("get_waveform_overview", a),
    estimateTempoForAudio: (a: { path: string }) => call("estimate_tempo_for_audio", a),
    estimateAnalysisTime: (a: { path: string; params: AnalysisParams; preNormalize: boolean }) =>
      call("estimate_analysis_time", a),
    computeGridPointsBatch: (a: {
      items: GridItem[];
      overSample: number;
      extent: number;
      axis: number;
      jobId: number;
    }) => call("compute_grid_points_batch", a),
    cancelAnalysis: () => call("cancel_analysis"),
    clearRuntimeCaches: () => call("clear_runtime_caches"),
  };

  const audio = {
    getOutputSampleRate: () => call("get_output_sample_rate"),
    setOversamplingMode: (mode: OversamplingMode) => call("set_oversampling_mode", { mode }),
    setLimiterEnabled: (enabled: boolean) => call("set_limiter_enabled", { enabled }),
    setSourceSlotPoints: (slot: number, points: Point[]) => call("set_source_slot_points", { slot, points }),
    setLoopLevels: (levels: number[]) => call("set_loop_levels", { levels }),
    playSegmentOnce: (a: { slot: number; path: string; segment: Segment; gain?: number }) =>
      call("play_segment_once", a),
    startLoops: (a: {
      path: string;
      segments: Segment[];
      rms?: number[];
      points?: Point[];
      pans?: number[];
      loopMode: LoopMode;
    }) => call("start_loops", a),
    startMultiSourceLoops: (sources: MultiSourceSlot[], loopMode: LoopMode) =>
      call("start_multi_source_loops", { sources, loopMode }),
    stopLoops: () => call("stop_loops"),
    stopLooping: () => call("stop_looping"),
    setBpmAlign: (enabled: boolean) => call("set_bpm_align", { enabled }),
    setLoopOverlap: (enabled: boolean) => call("set_loop_overlap", { enabled }),
    setGlobalBpm: (bpm: number) => call("set_global_bpm", { bpm }),
    resyncBpmGrid: () => call("resync_bpm_grid"),
    setStereoWidth: (width: number) => call("set_stereo_width", { width }),
    setLoopMode: (loopMode: LoopMode) => call("set_loop_mode", { loopMode }),
    setSpatialisationMode: (mode: SpatialisationMode) => call("set_spatialisation_mode", { mode }),
    setLoopPans: (pans: number[]) => call("set_loop_pans", { pans }),
    startRecording: (outputPath: string) => call("start_recording", { outputPath }),
    stopRecording: () => call("stop_recording"),
    clearSourceSlot: (slot: number) => call("clear_source_slot", { slot }),
    loadSourceSlot: (a: {
      slot: number;
      path: string;
      segments: Segment[];
      rms: number[];
      points: Point[];
      pans: number[];
      loopMode: LoopMode;
      activate: boolean;
    }) => call("load_source_slot", a),
    setLayerRate: (slot: number, rate: number) => call("set_layer_rate", { slot, rate }),
  };

  const playback = {
    resolveWindowPresetPath: (preset: string) => call("resolve_window_preset_path", { preset }),
    getWindowPlotFrames: (path: string, width?: number, height?: number) =>
      call("get_window_plot_frames", { path, width, height }),
    setWindowFlat: () => call("set_window_flat"),
    getWindowGeneratedFrames: (kind: "flat" | "gaussian", width: number, height: number) =>
      call("get_window_generated_frames", { kind, width, height }),
    getWindowThumbnail: (path: string) => call("get_window_thumbnail", { path }),
    loadWindowTable: (path: string, morph?: number) =>
      call("load_window_table", morph === undefined ? { path } : { path, morph }),
    resetWindowTable: () => call("reset_window_table"),
    setWindowMorph: (morph: number) => call("set_window_morph", { morph }),
    setSegmentBurnFades: (enabled: boolean) => call("set_segment_burn_fades", { enabled }),
    setCloudMode: (enabled: boolean) => call("set_cloud_mode", { enabled }),
    setCloudDensity: (density: number) => call("set_cloud_density", { density }),
    setCloudCost: (cost: number) => call("set_cloud_cost", { cost }),
    setCloudIris: (iris: number) => call("set_cloud_iris", { iris }),
    setMaxSimultaneousGrains: (maxSimultaneousGrains: number) =>
      call("set_max_simultaneous_grains", { maxSimultaneousGrains }),
    setOutputAttenuation: (db: number) => call("set_output_attenuation", { db }),
    setWindowDuration: (secs: number) => call("set_window_duration", { secs }),
    setWindowDurationDeviation: (deviation: number) => call("set_window_duration_deviation", { deviation }),
    setWindowUseSegmentDuration: (enabled: boolean) => call("set_window_use_segment_duration", { enabled }),
    setDelayDiv: (div: number) => call("set_delay_div", { div }),
    setDelayTone: (tone: number) => call("set_delay_tone", { tone }),
    setDelayFeedback: (feedback: number) => call("set_delay_feedback", { feedback }),
    setDelayMix: (mix: number) => call("set_delay_mix", { mix }),
    setReverbSend: (send: number) => call("set_reverb_send", { send }),
    setReverbMix: (mix: number) => call("set_reverb_mix", { mix }),
  };

  const midi = {
    sendNotesReset: () => call("midi_send_notes_reset"),
    listInputs: () => call("midi_list_inputs"),
    listOutputs: () => call("midi_list_outputs"),
    status: () => call("midi_status"),
    getBindings: () => call("midi_get_bindings"),
    startInput: (inputId: string) => call("midi_start_input", { inputId }),
    stopInput: () => call("midi_stop_input"),
    startOutput: (outputId: string) => call("midi_start_output", { outputId }),
    stopOutput: () => call("midi_stop_output"),
    setInputChannel: (channel: number) => call("midi_set_input_channel", { channel }),
    beginLearn: (target: MidiTarget, pairXy: boolean) => call("midi_begin_learn", { target, pairXy }),
    sendNote: (a: MidiNoteArgs) => call("midi_send_note", a),
    sendXyFromNorm: (x: number, y: number) => call("midi_send_xy_from_norm", { x, y }),
  };

  const exporting = {
    exportWav: (a: {
      path: string;
      outputPath: string;
      analysis: AnalysisResult;
      sort: ExportSort;
      reverse: boolean;
    }) => call("export_wav", a),
  };

  const session = {
    estimateSessionArchiveSize: (payload: SessionSavePayload) => call("estimate_session_archive_size", { payload }),
    saveSession: (path: string, payload: SessionSavePayload) => call("save_session", { path, payload }),
    loadSession: (path: string) => call("load_session", { path }),
  };

  return { analysis, audio, playback, midi, exporting, session };
}

export type Backend = ReturnType<typeof makeBackend>;
