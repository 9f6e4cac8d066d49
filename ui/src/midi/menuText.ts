/* Texts and choices of the MIDI menus. */
import type { MidiPort } from "../backend/midiTypes";

/** The chosen port's name, "None" with none chosen, "Unknown" for an id not listed. */
export function portHint(selected: string | null, ports: readonly MidiPort[]): string {
  if (selected === null) return "None";
  return ports.find((p) => String(p.id) === selected)?.name ?? "Unknown";
}

export const inputChannelHint = (channel: number): string => (channel === 0 ? "OMNI" : `Ch ${channel}`);

export function learnHint(listening: boolean, cc: number | null): string {
  if (listening) return "…";
  return cc === null ? "Unbound" : `CC ${cc}`;
}

export const noPortValue = "none";

export const portChoices = (ports: readonly MidiPort[]): [string, string][] => [
  [noPortValue, "None"],
  ...ports.map((p): [string, string] => [String(p.id), p.name]),
];

export const inputChannelChoices: [string, string][] = [
  ["0", "OMNI"],
  ...Array.from({ length: 16 }, (_, i): [string, string] => [String(i + 1), `Ch ${i + 1}`]),
];
export const outputChannelChoices: [string, string][] = inputChannelChoices.slice(1);

/** A radio value as a channel within lo..hi, or null for anything else. */
export function channelChoice(value: string, lo: number, hi: number): number | null {
  const n = Number(value);
  return value.trim() !== "" && Number.isInteger(n) && n >= lo && n <= hi ? n : null;
}
