/* The pin and map size to recompute levels at, when a pin is placed and the map canvas exists. */
import { untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Point } from "../backend/types";

export type PinSource = Pick<CommonInput, "appSignals" | "getCanvasRef" | "viewport">;

export interface PlacedPin {
  pin: Point;
  width: number;
  height: number;
}

export function placedPin(c: PinSource): PlacedPin | null {
  const pin = untrack(c.appSignals.map.pinPosition);
  if (!pin || !c.getCanvasRef()) return null;
  const v = untrack(c.viewport);
  return { pin, width: v.width, height: v.height };
}
