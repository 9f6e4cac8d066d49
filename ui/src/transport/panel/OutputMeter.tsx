/* The output level meter with its clip lamps (or "LIM" when the limiter is on). */
import { createEffect, createSignal, onCleanup } from "solid-js";
import type { CloudStatsSnapshot } from "../../backend/types";
import { ClipLatch, meterFill } from "./format";

export function OutputMeter(props: { stats: CloudStatsSnapshot | null; limiterEnabled: boolean }) {
  const latches = [new ClipLatch(), new ClipLatch()];
  const [lit, setLit] = createSignal<[boolean, boolean]>([false, false]);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const refresh = () => {
    const now = performance.now();
    setLit([latches[0].isOn(now), latches[1].isOn(now)]);
    clearTimeout(timer);
    const wait = latches.map((l) => l.remainingMs(now)).filter((ms): ms is number => ms !== null);
    // Look again when the first lit lamp is due to go dark.
    if (wait.length) timer = setTimeout(refresh, Math.min(...wait) + 1);
  };
  createEffect(() => {
    const now = performance.now();
    latches[0].observe(props.stats?.meter_l, now);
    latches[1].observe(props.stats?.meter_r, now);
    refresh();
  });
  onCleanup(() => clearTimeout(timer));
  return (
    <div class="output-meter" role="group" aria-label="Output level meter">
      <span class="output-meter__caption">Out</span>
      <div class="output-meter__bars">
        <div class="output-meter__bar" style={{ "--meter-level": meterFill(props.stats?.meter_l) }} />
        <div class="output-meter__bar" style={{ "--meter-level": meterFill(props.stats?.meter_r) }} />
      </div>
      <span class="output-meter__clip" classList={{ "output-meter__clip--on": !props.limiterEnabled && lit()[0] }} />
      <span class="output-meter__clip" classList={{ "output-meter__clip--on": !props.limiterEnabled && lit()[1] }} />
      <span
        class="output-meter__lim"
        classList={{ "output-meter__lim--on": props.limiterEnabled && lit()[0] }}
        title={props.limiterEnabled ? "Limiter: On" : "Limiter: Off"}
      >
        LIM
      </span>
    </div>
  );
}
