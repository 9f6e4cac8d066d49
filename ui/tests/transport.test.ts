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
    // The result itself, as the shell answers it.
    [44100, 44100],
    [null, null],
    [undefined, null],
    ["/res/preset-windows/factory_flat.wt", "/res/preset-windows/factory_flat.wt"],
    [
      { frame_size: 2048, frames: 1 },
      { frame_size: 2048, frames: 1 },
    ],
    [
      { ok: "yes", value: 1 },
      { ok: "yes", value: 1 },
    ], // not an envelope: ok is no boolean
    [
      { ok: true, extra: 1 },
      { ok: true, extra: 1 },
    ], // not an envelope: a foreign key
  ])("%j answers %j", (reply, value) => expect(unpackWindowReply(reply)).toEqual(value));

  it.each([
    [{ ok: false, error: "Preset not found: x.wt" }, "Preset not found: x.wt"],
    ['{"ok":false,"error":"No default output device"}', "No default output device"],
    [{ ok: false }, "command failed"],
  ])("%j rejects with %s", (reply, text) => expect(() => unpackWindowReply(reply)).toThrow(text));

  it.each([
    ["a text", "sending on a closed channel"],
    ["an Error", new Error("analysis_cancelled")],
    ["an error-like record", { message: "Layer rate must be finite." }],
  ])("a rejection with %s rejects with its text", async (_name, rejection) => {
    const shell = createShell(
      windowTransport({ postMessage: () => Promise.reject(rejection) }, new EventTarget() as never),
    );
    const text = typeof rejection === "string" ? rejection : (rejection as { message: string }).message;
    await expect(shell.invoke("set_layer_rate", { slot: 0, rate: 1 })).rejects.toThrow(text);
  });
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
    const target = new EventTarget() as unknown as Window;
    const shell = createShell(windowTransport(handler, target));
    await expect(shell.app.version()).resolves.toBe("1.0.26");
    expect(posted).toEqual([{ cmd: "plugin:app|version", args: {} }]);

    const got: unknown[] = [];
    await shell.listen("cloud_stats", (p) => got.push(p));
    target.__TARVIX__!.emit!("cloud_stats", { meter_l: 0.1 });
    target.__TARVIX__!.emit!("cloud_stats", '{"meter_l":0.2}');
    target.__TARVIX__!.emit!("other", 1);
    expect(got).toEqual([{ meter_l: 0.1 }, { meter_l: 0.2 }]);
  });

  it("takes events dispatched as tarvix:event and leaves a global fixed by the shell alone", async () => {
    const target = new EventTarget() as unknown as Window;
    const info = Object.freeze({ transport: "window", version: "1.0.26", os: Object.freeze({ platform: "linux" }) });
    Object.defineProperty(target, "__TARVIX__", { value: info, writable: false, configurable: false });
    const posted: unknown[] = [];
    const shell = createShell(
      windowTransport({ postMessage: async (m) => (posted.push(m), null) }, target),
      () => target.__TARVIX__,
    );
    expect(target.__TARVIX__).toBe(info);
    const got: unknown[] = [];
    await shell.listen("analysis_progress", (p) => got.push(p));
    const fire = (detail: unknown) => target.dispatchEvent(new CustomEvent("tarvix:event", { detail }));
    fire({ event: "analysis_progress", payload: 12 });
    fire({ event: "analysis_progress" });
    fire({ payload: 5 }); // no name: ignored
    fire(null);
    expect(got).toEqual([12, null]);
    // The platform comes from the shell's value without a command.
    await expect(shell.os.platform()).resolves.toBe("linux");
    expect(posted).toEqual([]);
  });

  it("a throwing subscriber does not stop the others", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const target = new EventTarget() as unknown as Window;
    const shell = createShell(windowTransport({ postMessage: async () => ({ ok: true }) }, target));
    const got: unknown[] = [];
    await shell.listen("e", () => {
      throw new Error("boom");
    });
    await shell.listen("e", (p) => got.push(p));
    target.dispatchEvent(new CustomEvent("tarvix:event", { detail: { event: "e", payload: 1 } }));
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
    [
      "store",
      (s) => s.store.load("tarvix-settings.json").catch(() => {}),
      "plugin:store|load",
      { path: "tarvix-settings.json" },
    ],
    [
      "confirm",
      (s) => s.dialog.confirm("Discard?", { title: "New", kind: "warning", okLabel: "Discard" }),
      "plugin:dialog|confirm",
      { message: "Discard?", title: "New", kind: "warning", okButtonLabel: "Discard" },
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
        new EventTarget() as never,
      ),
    );
    await call(shell);
    expect(posted).toEqual([{ cmd, args }]);
  });
});

describe("settings store", () => {
  it("names the opened store by its resource id and reads [value, exists]", async () => {
    const posted: { cmd: string; args: Record<string, unknown> }[] = [];
    const answers: Record<string, unknown> = {
      "plugin:store|load": 7,
      "plugin:store|get": [{ last_audio_path: null }, true],
      "plugin:store|keys": ["settings"],
    };
    const shell = createShell(
      windowTransport(
        { postMessage: async (m) => (posted.push(m as never), answers[(m as { cmd: string }).cmd] ?? null) },
        new EventTarget() as never,
      ),
    );
    const store = await shell.store.load("tarvix-settings.json");
    await expect(store.get("settings")).resolves.toEqual({ last_audio_path: null });
    answers["plugin:store|get"] = [null, false];
    await expect(store.get("missing")).resolves.toBeUndefined();
    await store.set("onboardingTourSeen", true);
    await store.save();
    await expect(store.keys()).resolves.toEqual(["settings"]);
    expect(posted.map((p) => [p.cmd, p.args])).toEqual([
      ["plugin:store|load", { path: "tarvix-settings.json" }],
      ["plugin:store|get", { rid: 7, key: "settings" }],
      ["plugin:store|get", { rid: 7, key: "missing" }],
      ["plugin:store|set", { rid: 7, key: "onboardingTourSeen", value: true }],
      ["plugin:store|save", { rid: 7 }],
      ["plugin:store|keys", { rid: 7 }],
    ]);
  });

  it("fails to open without a resource id", async () => {
    const shell = createShell(windowTransport({ postMessage: async () => null }, new EventTarget() as never));
    await expect(shell.store.load("x.json")).rejects.toThrow("store x.json could not be opened");
  });
});
