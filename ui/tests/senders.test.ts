import { describe, expect, it } from "vitest";
import { makeRealtimeSenders } from "../src/realtime/senders";
import { makeHarness } from "./support/harness";

function setup() {
  const h = makeHarness();
  return { h, s: makeRealtimeSenders({ appSignals: h.appSignals, backend: h.backend }) };
}

describe("realtime senders", () => {
  it.each([
    [0, 0, 0.125],
    [-3, 0, 0.125],
    [0.75, 0.75, 2],
    [2, 1, 4],
  ])("rate dial %f is stored as %f and sent as rate %f", async (dial, stored, rate) => {
    const { h, s } = setup();
    await s.setLayerRateDial(2, dial);
    expect(h.appSignals.sources.layerRateDials()).toEqual([0.5, 0.5, stored, 0.5]);
    expect(h.sent).toHaveLength(1);
    expect(h.sent[0][0]).toBe("set_layer_rate");
    expect(h.sent[0][1].slot).toBe(2);
    expect(h.sent[0][1].rate).toBeCloseTo(rate, 12);
  });

  it("a reset puts the dial at rate 1", async () => {
    const { h, s } = setup();
    await s.setLayerRateDial(1, 0);
    await s.resetLayerRateDial(1);
    expect(h.appSignals.sources.layerRateDials()[1]).toBe(0.5);
    expect(h.sent[1]).toEqual(["set_layer_rate", { slot: 1, rate: 1 }]);
  });

  it("a failed send keeps the stored value", async () => {
    const { h, s } = setup();
    h.failures.set("set_limiter_enabled", "sending on a closed channel");
    await s.setLimiterEnabledAndApply(false);
    expect(h.appSignals.transport.limiterEnabled()).toBe(false);
  });

  it.each([
    [null, false],
    ["/a.wav", true],
  ])("with file %s, tiny-fades and pre-normalise mark dirty: %s", async (path, dirty) => {
    const { h, s } = setup();
    h.appSignals.analysis.setAudioPath(path);
    await s.setSegmentBurnFadesAndApply(false);
    expect(h.appSignals.app.settingsDirty()).toBe(dirty);
    expect(h.sent).toEqual([["set_segment_burn_fades", { enabled: false }]]);
    h.appSignals.app.setSettingsDirty(!dirty);
    s.setPreNormalizeAndDirty(false);
    expect(h.appSignals.transport.preNormalize()).toBe(false);
    expect(h.appSignals.app.settingsDirty()).toBe(dirty);
    expect(h.sent).toHaveLength(1);
  });
});
