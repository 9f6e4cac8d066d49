/*
 * The one client module that knows the transport. Everything else takes
 * `invoke`, `listen` and the facility wrappers from the Shell handed to it.
 *
 * Wire contract with the native side
 *
 * Desktop window (chosen when window.webkit.messageHandlers.invoke exists):
 *   command: window.webkit.messageHandlers.invoke.postMessage({cmd, args})
 *            returns a Promise of the reply {ok: boolean, value?: any, error?: string}
 *            (a JSON text of that object is accepted too). ok true: value is the
 *            result (absent means null); ok false: error is the error text.
 *   events:  the native side calls window.__TARVIX__.emit(name, payload) with the
 *            JSON payload (a value, or its JSON text). Every event is emitted;
 *            subscriptions live in the page, so `listen` sends no command.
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
 *   plugin:store|load {path}; get {path, key} → value or null; set {path, key, value};
 *       delete | has {path, key} → bool; keys {path} → [key]; save {path}
 *   plugin:dialog|open {title?, filters?: [{name, extensions}], multiple?, directory?,
 *       defaultPath?} → path, [path] or null
 *   plugin:dialog|save {title?, filters?, defaultPath?} → path or null
 *   plugin:dialog|confirm {message, title?, kind?, okLabel?, cancelLabel?} → bool
 *   plugin:dialog|message {message, title?, kind?}
 *   plugin:opener|open_url {url}; open_path {path}; reveal_item_in_dir {path}
 *   plugin:process|restart {}; exit {code}
 */
import { EventHub, type Unlisten } from "./events";
import { makeFacilities, type Facilities, type Invoke } from "./facilities";
import { pickTransport, type EventCallback, type Transport } from "./transport";

export type { Unlisten } from "./events";
export type { EventCallback, Transport } from "./transport";
export * from "./facilities";

export type Listen = (event: string, callback: EventCallback) => Promise<Unlisten>;

export interface Shell extends Facilities {
  readonly transport: Transport["kind"];
  invoke: Invoke;
  listen: Listen;
}

export function createShell(transport: Transport): Shell {
  let hub: EventHub;
  const watcher = transport.connectEvents((name, payload) => hub.emit(name, payload));
  hub = new EventHub((name) => watcher.watch(name));
  const invoke: Invoke = (cmd, args = {}) => transport.invoke(cmd, args);
  return {
    ...makeFacilities(invoke),
    transport: transport.kind,
    invoke,
    listen: (event, callback) => hub.listen(event, callback),
  };
}

let shell: Shell | undefined;

/** The page's shell, created on first use from the page's own transport. */
export function getShell(): Shell {
  shell ??= createShell(pickTransport(window));
  return shell;
}
