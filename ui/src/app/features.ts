/*
 * Handlers of the features, looked up by name when called, so a factory may
 * use a handler of a factory built after it.
 */
// Callers know each handler's own signature and result.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Handler = (...args: any[]) => any;

export class FeatureRegistry {
  private readonly handlers = new Map<string, Handler>();

  provide(record: Record<string, unknown>): void {
    for (const [name, handler] of Object.entries(record)) {
      if (typeof handler === "function") this.handlers.set(name, handler as Handler);
    }
  }

  has(name: string): boolean {
    return this.handlers.has(name);
  }

  /** Calls a handler; a missing one throws, which start-up steps catch and log. */
  call<R = unknown>(name: string, ...args: unknown[]): R {
    const handler = this.handlers.get(name);
    if (!handler) throw new Error(`${name} is not available`);
    return handler(...args) as R;
  }

  /** A closure that calls the handler when present and does nothing otherwise. */
  optional<A extends unknown[]>(name: string): (...args: A) => unknown {
    return (...args: A) => this.handlers.get(name)?.(...args);
  }

  /** A closure that looks the handler up when called. */
  late<A extends unknown[], R = unknown>(name: string): (...args: A) => R {
    return (...args: A) => this.call<R>(name, ...args);
  }
}
