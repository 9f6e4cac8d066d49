import type { EventCallback } from "./transport";

export type Unlisten = () => void;

/** Fans events from the transport out to the page's subscriptions. */
export class EventHub {
  private readonly listeners = new Map<string, Set<EventCallback>>();

  constructor(private readonly watch: (name: string) => void = () => {}) {}

  emit(name: string, payload: unknown): void {
    const set = this.listeners.get(name);
    if (!set) return;
    for (const callback of [...set]) {
      try {
        callback(payload);
      } catch (error) {
        console.error(`event ${name}: handler failed`, error);
      }
    }
  }

  listen(name: string, callback: EventCallback): Promise<Unlisten> {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
      this.watch(name);
    }
    // A wrapper per subscription, so subscribing one function twice gives two.
    const entry: EventCallback = (payload) => callback(payload);
    set.add(entry);
    const current = set;
    return Promise.resolve(() => {
      current.delete(entry);
    });
  }
}
