import { describe, expect, it } from "vitest";
import { consoleLine, installConsoleForwarding } from "../src/app/consoleForward";

function fakeConsole() {
  const seen: string[] = [];
  const c = {
    log: (...a: unknown[]) => seen.push(`log ${a.length}`),
    debug: (...a: unknown[]) => seen.push(`debug ${a.length}`),
    info: (...a: unknown[]) => seen.push(`info ${a.length}`),
    warn: (...a: unknown[]) => seen.push(`warn ${a.length}`),
    error: (...a: unknown[]) => seen.push(`error ${a.length}`),
  };
  return { c: c as unknown as Console, seen };
}

describe("consoleLine", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    [["init audio"], "init audio"],
    [["a", 1, true, null], "a 1 true null"],
    [["x", { slot: 2, path: "k.wav" }], 'x {"slot":2,"path":"k.wav"}'],
    [[[1, 2]], "[1,2]"],
    [[undefined], "undefined"],
    [[cyclic], "[object Object]"],
  ])("%# → %s", (args, line) => expect(consoleLine(args)).toBe(line));

  it("writes a BigInt in its plain form", () => expect(consoleLine([10n])).toBe("10"));

  it("writes an error with its message, not as {}", () => {
    const line = consoleLine(["Failed to read app version", new Error("denied")]);
    expect(line.startsWith("Failed to read app version ")).toBe(true);
    expect(line).toContain("denied");
  });
});

describe("installConsoleForwarding", () => {
  it("keeps the original and forwards each method at its level", async () => {
    const { c, seen } = fakeConsole();
    const written: [number, string][] = [];
    const restore = installConsoleForwarding(async (level, message) => {
      written.push([level, message]);
    }, c);
    c.log("a");
    c.debug("b");
    c.info("c");
    c.warn("d", 2);
    c.error("e");
    expect(seen).toEqual(["log 1", "debug 1", "info 1", "warn 2", "error 1"]);
    expect(written).toEqual([
      [1, "a"],
      [2, "b"],
      [3, "c"],
      [4, "d 2"],
      [5, "e"],
    ]);
    restore();
    c.log("after");
    expect(written).toHaveLength(5);
  });

  it("survives a failing log write without looping", async () => {
    const { c, seen } = fakeConsole();
    let calls = 0;
    installConsoleForwarding(() => {
      calls += 1;
      c.error("log write failed"); // would recurse without the guard
      return Promise.reject(new Error("no shell"));
    }, c);
    c.warn("x");
    await Promise.resolve();
    expect(calls).toBe(1);
    expect(seen).toEqual(["warn 1", "error 1"]);
  });
});
