import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { makeOversamplingHandlers } from "../src/app/oversampling";
import { createSignalGroup } from "../src/state/signalGroup";

function setup(rate: number | null, failSend = false) {
  const group = createRoot(() =>
    createSignalGroup({ outputSampleRateHz: rate, oversamplingMode: "1x" as "1x" | "auto", status: "" }),
  );
  const sent: string[] = [];
  const backend = {
    audio: {
      setOversamplingMode: vi.fn(async (mode: string) => {
        sent.push(mode);
        if (failSend) throw new Error("sending on a closed channel");
        return null;
      }),
    },
  } as never;
  const handlers = makeOversamplingHandlers({
    outputSampleRateHz: group.outputSampleRateHz,
    setOversamplingMode: group.setOversamplingMode,
    setStatus: group.setStatus,
    backend,
  });
  return { group, sent, handlers };
}

describe("applyOversamplingMode", () => {
  it.each([
    // rate, requested, message, stored/sent, status
    [96000, "auto", "Oversampling off above 48 kHz.", "1x", "Oversampling off above 48 kHz."],
    [96000, "1x", "Oversampling off above 48 kHz.", "1x", ""],
    [96000, "auto", undefined, "1x", ""],
    [48000, "auto", "msg", "auto", ""],
    [44100, "auto", "msg", "auto", ""],
    [null, "auto", "msg", "auto", ""],
  ] as const)("rate %s, %s with %s", async (rate, requested, message, effective, status) => {
    const { group, sent, handlers } = setup(rate);
    await handlers.applyOversamplingMode(requested, message);
    expect(group.oversamplingMode()).toBe(effective);
    expect(sent).toEqual([effective]);
    expect(group.status()).toBe(status);
  });

  it("logs a failed send and still stores the mode", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { group, handlers } = setup(44100, true);
    await handlers.applyOversamplingMode("auto");
    expect(group.oversamplingMode()).toBe("auto");
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
