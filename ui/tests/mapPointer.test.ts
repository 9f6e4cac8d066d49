import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { AnalysisResult } from "../src/backend/types";
import { buildFeatures } from "../src/app/commonInput";
import { FeatureRegistry } from "../src/app/features";
import { pointerFeatureDeps } from "../src/app/featureFactories";
import { computeMapBounds, mapScreenPoint } from "../src/map/geometry";
import { canvasHintText, makeMapPointerHandlers } from "../src/map/pointer";
import { createViewportController } from "../src/map/viewport";
import { createAppSignals } from "../src/state/appSignals";
import { createRuntime } from "../src/state/runtime";
import { testCommonInput } from "./support/commonInput";

const analysis: AnalysisResult = {
  segments: [
    { start: 0, end: 1 },
    { start: 1, end: 2 },
  ],
  features: [],
  points: [
    [-1, -1],
    [1, 1],
  ],
  positions: [0, 0.5],
  novelty: [],
  rms: [0.5, 0.5],
};

function setup() {
  return createRoot(() => {
    const appSignals = createAppSignals();
    const runtime = createRuntime();
    const features = new FeatureRegistry();
    const frames: (() => void)[] = [];
    const noFrames = { request: () => 0, cancel: () => {}, now: () => 0 };
    const canvas = {
      getBoundingClientRect: () => ({ left: 0, top: 0, width: 1048, height: 648 }),
      releasePointerCapture: () => {},
    } as unknown as HTMLCanvasElement;
    const vc = createViewportController(() => canvas, noFrames);
    vc.setSize(1048, 648);
    const common = testCommonInput({
      appSignals,
      runtime,
      getCanvasRef: () => canvas,
      viewportController: vc,
      features,
    });
    const updatePin = vi.fn();
    const startAudio = vi.fn(async () => {});
    buildFeatures(common, features, [
      () => ({ updatePin, renderStatic: () => {}, startAudio }),
      (c, f) =>
        makeMapPointerHandlers(c, {
          requestFrame: (cb) => frames.push(cb),
          cancelFrame: (h) => void (frames[h - 1] = () => {}),
          ...pointerFeatureDeps(f),
        }),
    ]);
    const at = (x: number, y: number, type: string, button = 0) =>
      ({
        clientX: x,
        clientY: y,
        type,
        button,
        pointerId: 1,
        target: canvas,
        shiftKey: false,
      }) as unknown as PointerEvent;
    return { appSignals, runtime, features, frames, updatePin, startAudio, at, vc };
  });
}

const marker = mapScreenPoint([-1, -1], computeMapBounds(analysis.points)!, 1048, 648);

describe("pin pointer handling", () => {
  it.each([
    [9, true],
    [10, false],
  ])("a click %d px from a marker snaps onto it: %s", (dx, snaps) => {
    const t = setup();
    t.appSignals.analysis.setAnalysis(analysis);
    t.appSignals.transport.setAudioRunning(true);
    const [x, y] = [marker[0] + dx, marker[1]];
    t.features.call("handleCanvasPointerDown", t.at(x, y, "pointerdown"));
    t.features.call("handlePointerUpEvent", t.at(x, y, "pointerup"));
    t.features.call("handleCanvasClick", t.at(x, y, "click"));
    t.frames.splice(0).forEach((f) => f());
    if (snaps) {
      expect(t.updatePin).toHaveBeenCalledTimes(1);
      expect(t.updatePin).toHaveBeenCalledWith(marker, 1048, 648, { disableLoopSmoothing: true });
      expect(t.appSignals.analysis.selectedIdx()).toBe(0);
    } else {
      expect(t.updatePin).toHaveBeenCalledWith([x, y], 1048, 648);
      expect(t.appSignals.analysis.selectedIdx()).toBeNull();
    }
  });

  it("does not snap after a drag, keeps the pin 24 px inside and moves it once per frame", () => {
    const t = setup();
    t.appSignals.analysis.setAnalysis(analysis);
    t.appSignals.transport.setAudioRunning(true);
    t.features.call("handleCanvasPointerDown", t.at(500, 300, "pointerdown"));
    t.frames.splice(0).forEach((f) => f());
    t.features.call("handlePointerMove", t.at(-50, 2000, "pointermove"));
    t.features.call("handlePointerMove", t.at(marker[0], marker[1], "pointermove"));
    t.frames.splice(0).forEach((f) => f());
    expect(t.updatePin).toHaveBeenLastCalledWith([24, 624], 1048, 648);
    t.features.call("handlePointerUpEvent", t.at(marker[0], marker[1], "pointerup"));
    t.features.call("handleCanvasClick", t.at(marker[0], marker[1], "click"));
    expect(t.updatePin).toHaveBeenCalledTimes(2);
    expect(t.appSignals.map.pinDragging()).toBe(false);
  });

  it("converts through the viewport", () => {
    const t = setup();
    t.vc.setViewportState({ zoom: 2, offsetX: -100, offsetY: 0 });
    t.features.call("handleCanvasPointerDown", t.at(300, 300, "pointerdown"));
    t.frames.splice(0).forEach((f) => f());
    expect(t.updatePin).toHaveBeenCalledWith([200, 150], 1048, 648);
  });

  it("shows the first-step hint when there is nothing to play, and starts playback when there is", () => {
    const t = setup();
    t.features.call("handleCanvasClick", t.at(10, 10, "click"));
    expect(t.appSignals.map.canvasHint()).toBe(canvasHintText);
    expect(t.startAudio).not.toHaveBeenCalled();
    t.appSignals.analysis.setAnalysis(analysis);
    t.features.call("handleCanvasClick", t.at(10, 10, "click"));
    return Promise.resolve().then(() => expect(t.startAudio).toHaveBeenCalled());
  });

  it("a click on a marker while stopped starts playback before the snap, so the snap's pin update plays", () => {
    const t = setup();
    t.appSignals.analysis.setAnalysis(analysis);
    t.startAudio.mockImplementation(async () => void t.appSignals.transport.setAudioRunning(true));
    const runningAtPinUpdate: boolean[] = [];
    t.updatePin.mockImplementation(() => void runningAtPinUpdate.push(t.appSignals.transport.audioRunning()));
    t.features.call("handleCanvasPointerDown", t.at(marker[0], marker[1], "pointerdown"));
    t.frames.splice(0).forEach((f) => f());
    t.features.call("handlePointerUpEvent", t.at(marker[0], marker[1], "pointerup"));
    t.features.call("handleCanvasClick", t.at(marker[0], marker[1], "click"));
    expect(t.startAudio).toHaveBeenCalledTimes(1);
    // The press's own update, while stopped, then the snap onto the marker with playback running.
    expect(runningAtPinUpdate).toEqual([false, true]);
    expect(t.updatePin).toHaveBeenLastCalledWith(marker, 1048, 648, { disableLoopSmoothing: true });
  });

  it("a click whose start throws still snaps, and the failure goes to the console", () => {
    const t = setup();
    t.appSignals.analysis.setAnalysis(analysis);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const boom = new Error("startAudio is not available");
    t.startAudio.mockImplementation(() => {
      throw boom;
    });
    t.features.call("handleCanvasClick", t.at(marker[0], marker[1], "click"));
    expect(error).toHaveBeenCalledWith("startAudio failed:", boom);
    expect(t.updatePin).toHaveBeenCalledWith(marker, 1048, 648, { disableLoopSmoothing: true });
    expect(t.appSignals.analysis.selectedIdx()).toBe(0);
    error.mockRestore();
  });

  it("a press made while playing does not start playback that stopped under it (an engine that failed to start)", async () => {
    const t = setup();
    t.appSignals.analysis.setAnalysis(analysis);
    t.appSignals.transport.setAudioRunning(true);
    t.features.call("handleCanvasPointerDown", t.at(300, 300, "pointerdown"));
    // The one-shot of the press could not start its engine.
    t.appSignals.transport.setAudioRunning(false);
    t.features.call("handlePointerUpEvent", t.at(300, 300, "pointerup"));
    t.features.call("handleCanvasClick", t.at(300, 300, "click"));
    await Promise.resolve();
    expect(t.startAudio).not.toHaveBeenCalled();
    // The next press, made while stopped, starts playback as before.
    t.features.call("handleCanvasPointerDown", t.at(300, 300, "pointerdown"));
    t.features.call("handlePointerUpEvent", t.at(300, 300, "pointerup"));
    t.features.call("handleCanvasClick", t.at(300, 300, "click"));
    await Promise.resolve();
    expect(t.startAudio).toHaveBeenCalledTimes(1);
  });

  it("a cancelled pointer drops every drag", () => {
    const t = setup();
    t.appSignals.map.setPinDragging(true);
    t.appSignals.map.setPointDragging(true);
    t.appSignals.map.setMarqueeRect({ x: 0, y: 0, width: 1, height: 1 });
    t.features.call("handleCanvasPointerCancel");
    expect([t.appSignals.map.pinDragging(), t.appSignals.map.pointDragging(), t.appSignals.map.marqueeRect()]).toEqual([
      false,
      false,
      null,
    ]);
  });
});
