/* An activity light: on at each new count above 0, off 25 ms after the last one. */
import { createEffect, createSignal, onCleanup, type Accessor } from "solid-js";

export const activityLightMs = 25;

export function createActivityLight(count: Accessor<number>, portChosen: Accessor<boolean>): Accessor<boolean> {
  const [lit, setLit] = createSignal(false);
  let seen: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  createEffect(() => {
    const n = count();
    if (!portChosen()) {
      stop();
      seen = null;
      setLit(false);
      return;
    }
    if (n === seen) return;
    seen = n;
    if (n <= 0) return;
    setLit(true);
    stop();
    timer = setTimeout(() => {
      timer = null;
      setLit(false);
    }, activityLightMs);
  });
  onCleanup(stop);
  return lit;
}
