/*
 * 100 controller values of one display frame, spread over the five kinds of
 * target: each target's control is set once per frame, with its newest value.
 */
import { createEffect, createRoot, on } from "solid-js";
import { bench, describe } from "vitest";
import type { MidiTarget } from "../src/backend/midiTypes";
import { makeMidiInbound } from "../src/midi/inbound";
import { createMidiState } from "../src/midi/state";
import { createAppSignals } from "../src/state/appSignals";
import { rateToDial } from "../src/state/helpers";
import { createRuntime } from "../src/state/runtime";

const targets: MidiTarget[] = [
  { kind: "cloud_density" },
  { kind: "cloud_iris" },
  { kind: "output_attenuation_db" },
  { kind: "stereo_width" },
  { kind: "layer_rate", slot: 1 },
];

function setup() {
  return createRoot(() => {
    const appSignals = createAppSignals();
    let writes = 0;
    const { transport: t, sources } = appSignals;
    createEffect(
      on([t.cloudDensity, t.cloudIris, t.outputAttenDb, t.stereoWidth, sources.layerRateDials], () => writes++, {
        defer: true,
      }),
    );
    let frame: (() => void) | null = null;
    const inbound = makeMidiInbound({
      appSignals,
      runtime: createRuntime(),
      backend: { audio: {} } as never,
      state: createMidiState(),
      rateToDial,
      updatePin: () => {},
      viewSize: () => null,
      mapBounds: () => null,
      allMapPointRefs: () => [],
      recallPostcard: () => {},
      now: () => 0,
      requestFrame: (cb) => ((frame = cb), 1),
    });
    return { inbound, runFrame: () => frame?.(), writes: () => writes };
  });
}

describe("midi_param_update", () => {
  const s = setup();
  let round = 0;
  bench("100 updates in one frame", () => {
    round++;
    const before = s.writes();
    for (let i = 0; i < 100; i++) {
      const target = targets[i % targets.length];
      s.inbound.handleMidiParamUpdate({ target, value: ((i + round) % 97) / 100 });
    }
    s.runFrame();
    const targetWrites = s.writes() - before;
    if (targetWrites > targets.length) throw new Error(`${targetWrites} control updates in one frame`);
  });
});
