/*
 * The back end's shared facts as the interface uses them: the slot count and
 * each audio parameter's range and default, from the generated contract.
 */
import { parameters, slotCount, type ParameterName } from "../generated/contract";

export { parameters, slotCount, type ParameterName };

/** The highest slot number. */
export const lastSlot = slotCount - 1;

/** `v` into the back end's range of parameter `name` (an open end bounds nothing). */
export function clampParam(name: ParameterName, v: number): number {
  const p = parameters[name];
  return Math.min(p.max ?? Infinity, Math.max(p.min, v));
}
