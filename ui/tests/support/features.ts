/* A feature registry for handler tests, which also calls any registered handler by the name the test spells. */
import { FeatureRegistry, type FeatureRecord } from "../../src/app/features";

type AnyHandler = (...args: unknown[]) => unknown;

export class TestFeatures extends FeatureRegistry {
  private readonly byName = new Map<string, AnyHandler>();

  override provide(record: FeatureRecord): void {
    super.provide(record);
    for (const [name, handler] of Object.entries(record)) {
      if (typeof handler === "function") this.byName.set(name, handler as AnyHandler);
    }
  }

  /** Calls a handler by name; the test states the result's type. A missing one throws as the registry does. */
  callByName<R = unknown>(name: string, ...args: unknown[]): R {
    const handler = this.byName.get(name);
    if (!handler) throw new Error(`${name} is not available`);
    return handler(...args) as R;
  }
}

/** Stand-in handlers of a test, registered as they are whatever signatures they spell. */
export const stubFeatures = (record: Record<string, unknown>): FeatureRecord => record;
