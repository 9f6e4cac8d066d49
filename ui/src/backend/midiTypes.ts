/* The MIDI records exchanged with the back end (snake_case keys, as the back end writes them). */

export type MidiTargetKind =
  "output_attenuation_db" | "cloud_density" | "cloud_iris" | "stereo_width" | "layer_rate" | "xy_x" | "xy_y";

export type MidiTarget = { kind: "layer_rate"; slot: number } | { kind: Exclude<MidiTargetKind, "layer_rate"> };

export interface MidiPort {
  id: string;
  name: string;
}

export interface MidiCcBinding {
  cc: number;
  channel: number | null;
  target: MidiTarget;
  min: number | null;
  max: number | null;
  invert: boolean;
}

export interface MidiStatus {
  running: boolean;
  active_input: MidiPort | null;
  output_running: boolean;
  active_output: MidiPort | null;
  binding_count: number;
}

export type MidiLearnResult =
  { state: "captured"; target: MidiTarget; cc: number; channel: number } | { state: "timeout"; target: MidiTarget };

export type MidiNoteArgs = {
  note: number;
  velocity: number;
  channel: number;
  noteOn: boolean;
};
