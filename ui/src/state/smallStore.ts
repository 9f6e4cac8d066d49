import { batch, untrack } from "solid-js";
import { createStore, type SetStoreFunction } from "solid-js/store";

/**
 * A reactive record with named getters and actions. Each action runs as one
 * batch and without subscribing its caller.
 */
export function createSmallStore<
  S extends object,
  G extends Record<string, (state: S) => unknown>,
  A extends Record<string, (set: SetStoreFunction<S>, state: S, ...args: never[]) => unknown>,
>(initial: S, getters: G, actions: A) {
  const [state, setState] = createStore<S>(initial);
  const get = {} as { [K in keyof G]: () => ReturnType<G[K]> };
  for (const key of Object.keys(getters) as (keyof G)[]) {
    get[key] = (() => getters[key](state)) as () => ReturnType<G[typeof key]>;
  }
  type Tail<F> = F extends (set: never, state: never, ...args: infer P) => infer R ? (...args: P) => R : never;
  const act = {} as { [K in keyof A]: Tail<A[K]> };
  for (const key of Object.keys(actions) as (keyof A)[]) {
    act[key] = ((...args: never[]) => untrack(() => batch(() => actions[key](setState, state, ...args)))) as Tail<
      A[typeof key]
    >;
  }
  return { state, get, actions: act };
}
