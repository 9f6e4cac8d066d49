/* The two transports of the page; the wire contract is at the top of index.ts. */

export type EventCallback = (payload: unknown) => void;

export interface Transport {
  readonly kind: "window" | "bridge";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Starts delivery of events; called once. The returned `watch` is called
   * once for every event name the page subscribes to.
   */
  connectEvents(emit: (name: string, payload: unknown) => void): { watch(name: string): void };
}

interface InvokeReply {
  ok?: unknown;
  value?: unknown;
  error?: unknown;
}

interface WebkitInvokeHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown> | unknown;
}

/** Set by the shell before the page runs (read only), or by this module. */
interface TarvixGlobal {
  emit?(name: string, payload: unknown): void;
  transport?: string;
  version?: string;
  os?: { platform?: string; [key: string]: unknown };
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { invoke?: WebkitInvokeHandler } };
    __TARVIX__?: TarvixGlobal;
  }
}

function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (value && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function parseMaybeJson(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}

const envelopeKeys = new Set(["ok", "value", "error"]);

/** A {ok: boolean, value?, error?} reply envelope (no command result has this shape). */
function isEnvelope(reply: unknown): reply is InvokeReply {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return false;
  const keys = Object.keys(reply);
  return typeof (reply as InvokeReply).ok === "boolean" && keys.every((k) => envelopeKeys.has(k));
}

/**
 * Resolved reply of the desktop window: the result itself, or a
 * {ok, value?, error?} envelope (also as JSON text).
 */
export function unpackWindowReply(raw: unknown): unknown {
  const reply = typeof raw === "string" && raw.startsWith("{") ? parseMaybeJson(raw) : raw;
  if (isEnvelope(reply)) {
    if (reply.ok) return reply.value ?? null;
    throw new Error(reply.error === undefined ? "command failed" : errorText(reply.error));
  }
  return reply === undefined ? null : reply;
}

/** Answer of the bridge: {"ok": value} or {"error": text}. */
export function unpackBridgeAnswer(body: unknown): unknown {
  if (body !== null && typeof body === "object") {
    const answer = body as InvokeReply;
    if ("error" in answer) throw new Error(errorText(answer.error));
    if ("ok" in answer) return answer.ok ?? null;
  }
  throw new Error(`malformed answer from the bridge: ${errorText(body)}`);
}

export function windowTransport(handler: WebkitInvokeHandler, target: Window): Transport {
  return {
    kind: "window",
    async invoke(cmd, args) {
      let raw: unknown;
      try {
        raw = await handler.postMessage({ cmd, args });
      } catch (error) {
        // A refused reply rejects with the back end's error text.
        throw new Error(errorText(error));
      }
      return unpackWindowReply(raw);
    },
    connectEvents(emit) {
      target.addEventListener?.("tarvix:event", (event: Event) => {
        const detail = (event as CustomEvent<{ event?: unknown; payload?: unknown }>).detail;
        if (detail && typeof detail.event === "string") emit(detail.event, detail.payload ?? null);
      });
      // The native side may instead call __TARVIX__.emit; it only exists when
      // the page's global was not already fixed by the shell.
      if (target.__TARVIX__ === undefined) {
        target.__TARVIX__ = { emit: (name, payload) => emit(name, parseMaybeJson(payload)) };
      }
      return { watch() {} };
    },
  };
}

export function bridgeTransport(
  baseUrl: string,
  token: string,
  fetchFn: typeof fetch = (...a) => fetch(...a),
  eventSourceCtor: (new (url: string) => EventSource) | undefined = globalThis.EventSource,
): Transport {
  const q = `?token=${encodeURIComponent(token)}`;
  return {
    kind: "bridge",
    async invoke(cmd, args) {
      const response = await fetchFn(`${baseUrl}/invoke/${encodeURIComponent(cmd)}${q}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
      const text = await response.text();
      let body: unknown;
      try {
        body = JSON.parse(text);
      } catch {
        throw new Error(text || `bridge answered HTTP ${response.status}`);
      }
      return unpackBridgeAnswer(body);
    },
    connectEvents(emit) {
      if (!eventSourceCtor) return { watch() {} };
      const source = new eventSourceCtor(`${baseUrl}/events${q}`);
      const watched = new Set<string>();
      // Named server-sent events reach only listeners registered by name.
      return {
        watch(name) {
          if (watched.has(name)) return;
          watched.add(name);
          source.addEventListener(name, (event) => {
            const data = (event as MessageEvent).data;
            emit(name, typeof data === "string" && data !== "" ? parseMaybeJson(data) : null);
          });
        },
      };
    },
  };
}

export function pickTransport(target: Window): Transport {
  const handler = target.webkit?.messageHandlers?.invoke;
  if (handler && typeof handler.postMessage === "function") return windowTransport(handler, target);
  const token = new URLSearchParams(target.location.search).get("token") ?? "";
  return bridgeTransport(target.location.origin, token);
}
