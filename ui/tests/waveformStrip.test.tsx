// @vitest-environment jsdom
/* The strip's overlay on the shared ticker: what it draws per frame while audio runs and while it does not. */
import { render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTicker } from "../src/app/ticker";
import { WaveformStrip } from "../src/waveform/WaveformStrip";

/** The calls made on each canvas's context, by the canvas's class. */
const calls = new Map<HTMLCanvasElement, string[]>();
beforeEach(() => {
  calls.clear();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    if (!calls.has(this)) calls.set(this, []);
    const list = calls.get(this)!;
    return new Proxy(
      {},
      {
        get:
          (_t, name: string) =>
          (..._args: unknown[]) =>
            list.push(name),
        set: () => true,
      },
    ) as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
});
afterEach(() => vi.restoreAllMocks());

function strip() {
  let pending: ((ts: number) => void) | null = null;
  let clock = 0;
  const ticker = createTicker({
    request: (cb) => {
      pending = cb;
      return 1;
    },
    cancel: () => (pending = null),
    now: () => clock,
  });
  const [running, setRunning] = createSignal(false);
  const view = render(() => (
    <WaveformStrip
      overview={[-0.5, 0.5, -0.2, 0.2]}
      positions={[0, 0.5]}
      activePlayhead={null}
      slotLabel="a.wav"
      slotBadges={[]}
      slotPhaseLayers={[{ slot: 0, color: "#ff0000", positions: [0, 0.5], levels: [0.5, 0.5] }]}
      oneShotPhaseEvents={[]}
      cloudSlotActive={[]}
      audioRunning={running()}
      playMode="oneLoop"
      colorMap="orange-magenta-blue"
      onSelectPosition={() => {}}
      ticker={ticker}
      now={() => clock}
    />
  ));
  const overlay = view.container.querySelector<HTMLCanvasElement>(".waveform__canvas--overlay")!;
  let seen = 0;
  /** The overlay's calls since the last look. */
  const take = () => {
    const list = calls.get(overlay) ?? [];
    const out = list.slice(seen);
    seen = list.length;
    return out;
  };
  /** Runs one frame 50 ms on (past any pacing); answers the overlay's calls in it. */
  const step = () => {
    take();
    clock += 50;
    const run = pending;
    pending = null;
    run?.(clock);
    return take();
  };
  return { step, take, setRunning, requested: () => pending !== null, dispose: view.unmount };
}

describe("the strip's overlay on the ticker", () => {
  it("leaves the cleared overlay alone while audio is stopped", () => {
    const s = strip();
    for (let i = 0; i < 10; i++) expect(s.step()).toEqual([]);
    s.dispose();
  });

  it("takes no frames while audio is stopped, every frame while it runs, and none again after", () => {
    const s = strip();
    s.step();
    expect(s.requested()).toBe(false);
    s.setRunning(true);
    expect(s.requested()).toBe(true);
    for (let i = 0; i < 5; i++) {
      expect(s.step()).toContain("fillRect");
      expect(s.requested()).toBe(true);
    }
    s.setRunning(false);
    s.step();
    expect(s.requested()).toBe(false);
    s.dispose();
  });

  it("draws on every paced frame while audio runs, and clears once when it stops", () => {
    const s = strip();
    s.step();
    s.setRunning(true);
    for (let i = 0; i < 5; i++) expect(s.step()).toContain("fillRect");
    s.setRunning(false);
    // The change itself redraws at once and clears the overlay; the frames after draw nothing.
    expect(s.take()).toContain("clearRect");
    for (let i = 0; i < 5; i++) expect(s.step()).toEqual([]);
    s.dispose();
  });
});
