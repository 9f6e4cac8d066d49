import { createSignal, type Accessor } from "solid-js";

/** A setter takes a new value or a function of the previous one. */
export type SignalSetter<T> = (next: T | ((previous: T) => T)) => T;

type Bare<K extends string> = K extends `_${infer Rest}` ? Rest : K;
export type SetterName<K extends string> = `set${Capitalize<Bare<K>>}`;

export type SignalGroup<T extends object> = {
  readonly [K in keyof T & string]: Accessor<T[K]>;
} & {
  readonly [K in keyof T & string as SetterName<K>]: SignalSetter<T[K]>;
};

export function setterName(field: string): string {
  const bare = field.startsWith("_") ? field.slice(1) : field;
  return `set${bare.charAt(0).toUpperCase()}${bare.slice(1)}`;
}

/**
 * One signal per field. A write of the identical value notifies nobody;
 * arrays and records are replaced, never changed in place.
 */
export function createSignalGroup<T extends object>(
  initial: T,
  normalise: { [K in keyof T]?: (value: T[K]) => T[K] } = {},
): SignalGroup<T> {
  const group: Record<string, unknown> = {};
  for (const field of Object.keys(initial) as (keyof T & string)[]) {
    type V = T[typeof field];
    const [get, set] = createSignal<V>(initial[field], { equals: Object.is });
    const fit = normalise[field] ?? ((v: V) => v);
    group[field] = get;
    group[setterName(field)] = (next: unknown) =>
      set((previous) => fit(typeof next === "function" ? (next as (p: V) => V)(previous) : (next as V)));
  }
  return Object.freeze(group) as SignalGroup<T>;
}
