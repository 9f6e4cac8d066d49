/* Learnable controls: the data-midi-target values, their targets, labels and binding texts. */
import type { MidiCcBinding, MidiTarget } from "../backend/midiTypes";

export const midiTargetAttribute = "data-midi-target";
export const midiLearnTitle = "Hover and press ⌘L (Ctrl+L) to MIDI learn.";

const plainKinds = ["cloud_density", "cloud_iris", "output_attenuation_db", "stereo_width"] as const;
const layerRatePrefix = "layer_rate:";

/** The target of a control's attribute value, or null for any value outside the table. */
export function midiTargetFromAttribute(value: string | null | undefined): MidiTarget | null {
  if (!value) return null;
  if ((plainKinds as readonly string[]).includes(value)) return { kind: value as (typeof plainKinds)[number] };
  if (value.startsWith(layerRatePrefix)) {
    const rest = value.slice(layerRatePrefix.length);
    if (/^[0-3]$/.test(rest)) return { kind: "layer_rate", slot: Number(rest) };
  }
  return null;
}

const labels: Record<string, string> = {
  cloud_density: "Cloud Density",
  cloud_iris: "Cloud Iris",
  output_attenuation_db: "Output Attenuation",
  stereo_width: "Stereo Width",
  xy_x: "PCA Map X",
  xy_y: "PCA Map Y",
};

export function midiTargetLabel(target: MidiTarget): string {
  if (target.kind === "layer_rate") return `Layer ${target.slot + 1} Rate`;
  return labels[target.kind] ?? "Stereo Width";
}

/** Key for comparing targets: "layer_rate:<slot>" for layer rates, the kind otherwise. */
export function midiTargetKey(target: MidiTarget): string {
  return target.kind === "layer_rate" ? `${layerRatePrefix}${target.slot}` : target.kind;
}

export function bindingText(binding: Pick<MidiCcBinding, "cc" | "channel">): string {
  const channel = typeof binding.channel === "number" ? `Ch ${binding.channel + 1}` : "Any Ch";
  return `CC ${binding.cc} (${channel})`;
}

export function targetBindingText(target: MidiTarget, bindings: readonly MidiCcBinding[]): string {
  const key = midiTargetKey(target);
  const texts = bindings.filter((b) => b.target && midiTargetKey(b.target) === key).map(bindingText);
  return texts.length ? texts.join(", ") : "Unbound";
}

/** The "cc" of the first binding of that kind, or null. */
export function firstCcOfKind(bindings: readonly MidiCcBinding[], kind: "xy_x" | "xy_y"): number | null {
  return bindings.find((b) => b.target?.kind === kind)?.cc ?? null;
}

export const hasXyBinding = (bindings: readonly MidiCcBinding[]): boolean =>
  bindings.some((b) => b.target?.kind === "xy_x" || b.target?.kind === "xy_y");

/** The nearest ancestor-or-self carrying a learnable attribute, and its target. */
export function midiTargetOfElement(element: Element | null): MidiTarget | null {
  const host = element?.closest(`[${midiTargetAttribute}]`);
  return host ? midiTargetFromAttribute(host.getAttribute(midiTargetAttribute)) : null;
}
