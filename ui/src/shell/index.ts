/*
 * The one client module that knows the transport. Everything else takes
 * `invoke`, `listen` and the facility wrappers from the Shell handed to it.
 *
 * Wire contract with the native side
 *
 * Desktop window (chosen when window.webkit.messageHandlers.invoke exists):
 *   command: window.webkit.messageHandlers.invoke.postMessage({cmd, args}) returns
 *            a Promise that resolves with the result (or with a reply envelope
 *            {ok: boolean, value?, error?}) and rejects with the error text.
 *   events:  the native side dispatches window CustomEvent "tarvix:event" with
 *            detail {event: NAME, payload: JSON value}, or calls
 *            window.__TARVIX__.emit(name, payload) where the page defined it.
 *            Every event is delivered; subscriptions live in the page, so
 *            `listen` sends no command.
 *   info:    window.__TARVIX__ may be fixed by the shell before the page runs as
 *            {transport, version, os: {platform, ...}}; the platform is read there.
 *
 * Loopback bridge (otherwise):
 *   command: POST /invoke/<cmd>?token=T, body the JSON argument object; the body
 *            of the answer is {"ok": value} or {"error": "text"} (any HTTP status).
 *   events:  GET /events?token=T, server-sent events "event: NAME" + "data: JSON".
 *   T is the query parameter "token" of the page's own URL.
 *
 * `cmd` is a command of the program ("analyze_audio", camelCase argument keys)
 * or a shell facility "plugin:<plugin>|<command>" with these arguments:
 *   plugin:app|version {} → "1.0.26"            plugin:os|platform {} → "linux"
 *   plugin:log|log {level: 1..5 (Trace..Error), message}
 *   plugin:window|set_background_color {label: "main", value: "#222"}
 *   plugin:window|set_always_on_top | set_resizable | set_maximizable | set_closable
 *       {label, value: bool}
 *   plugin:window|set_size | set_min_size {label, value: {type: "Logical", width, height}}
 *   plugin:positioner|move_window {position: "Center"}
 *   plugin:webview|set_webview_zoom {label: "main", value: factor}
 *   plugin:store|load {path} → rid; get {rid, key} → [value, exists];
 *       set {rid, key, value}; delete | has {rid, key} → bool; keys {rid} → [key]; save {rid}
 *   plugin:dialog|open {title?, filters?: [{name, extensions}], multiple?, directory?,
 *       defaultPath?} → path, [path] or null
 *   plugin:dialog|save {title?, filters?, defaultPath?} → path or null
 *   plugin:dialog|confirm {message, title?, kind?, okButtonLabel?, cancelButtonLabel?} → bool
 *   plugin:dialog|message {message, title?, kind?}
 *   plugin:opener|open_url {url}; open_path {path}; reveal_item_in_dir {path}
 *   plugin:process|restart {}; exit {code}
 *   plugin:updater|check {timeout: ms} → {rid, version, date, body} or null;
 *       download_and_install {rid}
 */
import { EventHub, type Unlisten } from "./events";
import { makeFacilities, type Facilities, type Invoke, type ShellInfo } from "./facilities";
import { pickTransport, type EventCallback, type Transport } from "./transport";

export type { Unlisten } from "./events";
export type { EventCallback, Transport } from "./transport";
export * from "./facilities";

export type Listen = (event: string, callback: EventCallback) => Promise<Unlisten>;

/** Subscribes without waiting; the disposer unsubscribes each once it has resolved. */
export function subscribeAll(
  listen: Listen,
  table: readonly (readonly [string, (payload: unknown) => void])[],
): () => void {
  const pending = table.map(([name, handler]) =>
    listen(name, handler).catch((error) => {
      console.error(`listen ${name} failed:`, error);
      return null;
    }),
  );
  return () => {
    for (const p of pending) void p.then((unlisten: Unlisten | null) => unlisten?.());
  };
}

export interface Shell extends Facilities {
  readonly transport: Transport["kind"];
  invoke: Invoke;
  listen: Listen;
}

export function createShell(transport: Transport, info: () => ShellInfo | undefined = () => undefined): Shell {
  // Assigned after the watcher, whose callback reaches it only once events flow.
  // eslint-disable-next-line prefer-const
  let hub: EventHub;
  const watcher = transport.connectEvents((name, payload) => hub.emit(name, payload));
  hub = new EventHub((name) => watcher.watch(name));
  const invoke: Invoke = (cmd, args = {}) => transport.invoke(cmd, args);
  return {
    ...makeFacilities(invoke, info),
    transport: transport.kind,
    invoke,
    listen: (event, callback) => hub.listen(event, callback),
  };
}

let shell: Shell | undefined;

/** The page's shell, created on first use from the page's own transport. */
export function getShell(): Shell {
  shell ??= createShell(pickTransport(window), () => window.__TARVIX__);
  return shell;
}
