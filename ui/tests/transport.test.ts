import { describe, expect, it, vi } from "vitest";
import { createShell } from "../src/shell";
import {
  bridgeTransport,
  pickTransport,
  unpackBridgeAnswer,
  unpackWindowReply,
  windowTransport,
} from "../src/shell/transport";

describe("window replies", () => {
  it.each([
    [{ ok: true, value: 44100 }, 44100],
    [{ ok: true }, null],
    ['{"ok":true,"value":[1,2]}', [1, 2]],
  ])("%j answers %j", (reply, value) => expect(unpackWindowReply(reply)).toEqual(value));

  it.each([
    [{ ok: false, error: "Preset not found: x.wt" }, "Preset not found: x.wt"],
    ['{"ok":false,"error":"No default output device"}', "No default output device"],
    [{ ok: false }, "command failed"],
    [null, "malformed reply from the shell: null"],
    [42, "malformed reply from the shell: 42"],
  ])("%j rejects with %s", (reply, text) => expect(() => unpackWindowReply(reply)).toThrow(text));
});

describe("bridge answers", () => {
  it.each([
    [{ ok: 7 }, 7],
    [{ ok: null }, null],
    [{ ok: { frame_size: 2048, frames: 1 } }, { frame_size: 2048, frames: 1 }],
  ])("%j answers %j", (body, value) => expect(unpackBridgeAnswer(body)).toEqual(value));

  it.each([
    [{ error: "analysis_cancelled" }, "analysis_cancelled"],
    [{}, "malformed answer"],
    ["text", "malformed answer"],
  ])("%j rejects with %s", (body, text) => expect(() => unpackBridgeAnswer(body)).toThrow(text));
});

describe("bridge transport", () => {
  it("posts the arguments to /invoke/<name> with the token", async () => {
    const fetchFn = vi.fn(async () => new Response('{"ok":48000}', { status: 200 }));
    const t = bridgeTransport("http://127.0.0.1:5555", "t0k", fetchFn as never, undefined);
    await expect(t.invoke("get_output_sample_rate", {})).resolves.toBe(48000);
    await t.invoke("plugin:store|get", { path: "a.json", key: "settings" });
    const [url, init] = fetchFn.mock.calls[1] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:5555/invoke/plugin%3Astore%7Cget?token=t0k");
    expect(init.method).toBe("POST");
    expect(JSON.parse(init.body as string)).toEqual({ path: "a.json", key: "settings" });
  });

  it("rejects with the error text, whatever the HTTP status", async () => {
    const fetchFn = vi.fn(async () => new Response('{"error":"Source slot must be in range 0..=3."}', { status: 400 }));
    const t = bridgeTransport("", "x", fetchFn as never, undefined);
    await expect(t.invoke("clear_source_slot", { slot: 9 })).rejects.toThrow("Source slot must be in range 0..=3.");
  });

  it("rejects a body that is not JSON with its text", async () => {
    const fetchFn = vi.fn(async () => new Response("forbidden", { status: 403 }));
    const t = bridgeTransport("", "x", fetchFn as never, undefined);
    await expect(t.invoke("x", {})).rejects.toThrow("forbidden");
  });

  it("delivers named server-sent events to subscribers", async () => {
    const sources: FakeEventSource[] = [];
    class FakeEventSource {
      listeners = new Map<string, ((e: { data: string }) => void)[]>();
      constructor(public url: string) {
        sources.push(this);
      }
      addEventListener(name: string, cb: (e: { data: string }) => void) {
        this.listeners.set(name, [...(this.listeners.get(name) ?? []), cb]);
      }
      fire(name: string, data: string) {
        for (const cb of this.listeners.get(name) ?? []) cb({ data });
      }
    }
    const shell = createShell(bridgeTransport("http://h", "tk", vi.fn() as never, FakeEventSource as never));
    const got: unknown[] = [];
    const unlisten = await shell.listen("analysis_progress", (p) => got.push(p));
    await shell.listen("analysis_progress", (p) => got.push(["second", p]));
    expect(sources[0].url).toBe("http://h/events?token=tk");
    expect(sources[0].listeners.get("analysis_progress")).toHaveLength(1);
    sources[0].fire("analysis_progress", "42");
    sources[0].fire("analysis_progress", "null");
    unlisten();
    sources[0].fire("analysis_progress", "7");
    expect(got).toEqual([42, ["second", 42], null, ["second", null], ["second", 7]]);
  });
});

describe("window transport", () => {
  it("posts {cmd, args} and takes events from __TARVIX__.emit", async () => {
    const posted: unknown[] = [];
    const handler = {
      postMessage: async (m: unknown) => {
        posted.push(m);
        return { ok: true, value: "1.0.26" };
      },
    };
    const target = {} as Window;
    const shell = createShell(windowTransport(handler, target));
    await expect(shell.app.version()).resolves.toBe("1.0.26");
    expect(posted).toEqual([{ cmd: "plugin:app|version", args: {} }]);

    const got: unknown[] = [];
    await shell.listen("cloud_stats", (p) => got.push(p));
    target.__TARVIX__!.emit("cloud_stats", { meter_l: 0.1 });
    target.__TARVIX__!.emit("cloud_stats", '{"meter_l":0.2}');
    target.__TARVIX__!.emit("other", 1);
    expect(got).toEqual([{ meter_l: 0.1 }, { meter_l: 0.2 }]);
  });

  it("a throwing subscriber does not stop the others", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const target = {} as Window;
    const shell = createShell(windowTransport({ postMessage: async () => ({ ok: true }) }, target));
    const got: unknown[] = [];
    await shell.listen("e", () => {
      throw new Error("boom");
    });
    await shell.listen("e", (p) => got.push(p));
    target.__TARVIX__!.emit("e", 1);
    expect(got).toEqual([1]);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});

describe("pickTransport", () => {
  it("uses the window when its invoke handler exists, else the bridge", () => {
    const withHandler = { webkit: { messageHandlers: { invoke: { postMessage: () => {} } } } } as unknown as Window;
    expect(pickTransport(withHandler).kind).toBe("window");
    const plain = { location: { search: "?token=abc", origin: "http://127.0.0.1:1" } } as unknown as Window;
    expect(pickTransport(plain).kind).toBe("bridge");
  });
});

type S = ReturnType<typeof createShell>;

describe("facility wrappers", () => {
  it.each<[string, (s: S) => Promise<unknown>, string, Record<string, unknown>]>([
    ["log", (s) => s.log.write(4, "w"), "plugin:log|log", { level: 4, message: "w" }],
    ["platform", (s) => s.os.platform(), "plugin:os|platform", {}],
    [
      "background",
      (s) => s.window.getCurrent().setBackgroundColor("#222"),
      "plugin:window|set_background_color",
      { label: "main", value: "#222" },
    ],
    [
      "size",
      (s) => s.window.getCurrent().setSize(1678, 946),
      "plugin:window|set_size",
      { label: "main", value: { type: "Logical", width: 1678, height: 946 } },
    ],
    ["centre", (s) => s.positioner.moveWindow("Center"), "plugin:positioner|move_window", { position: "Center" }],
    ["store", (s) => s.store.load("tarvix-settings.json"), "plugin:store|load", { path: "tarvix-settings.json" }],
    [
      "confirm",
      (s) => s.dialog.confirm("Discard?", { title: "New", kind: "warning" }),
      "plugin:dialog|confirm",
      { message: "Discard?", title: "New", kind: "warning" },
    ],
    ["open url", (s) => s.opener.openUrl("https://x"), "plugin:opener|open_url", { url: "https://x" }],
    ["restart", (s) => s.process.restart(), "plugin:process|restart", {}],
  ])("%s", async (_n, call, cmd, args) => {
    const posted: { cmd: string; args: unknown }[] = [];
    const shell = createShell(
      windowTransport(
        {
          postMessage: async (m) => {
            posted.push(m);
            return { ok: true, value: null };
          },
        },
        {} as Window,
      ),
    );
    await call(shell);
    expect(posted).toEqual([{ cmd, args }]);
  });
});
