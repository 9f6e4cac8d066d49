/*
 * The one client module that knows the transport; see transport.ts for the
 * wire contract. Everything else takes `invoke`, `listen` and the facility
 * wrappers from the Shell handed to it.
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
