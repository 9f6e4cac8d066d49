/* The common input of handler tests: inert dialogs, events and frames unless a test passes its own. */
import { createCommonInput, makeSharedHelpers, type CommonInput, type SharedHelpers } from "../../src/app/commonInput";
import { commonFeatureDeps } from "../../src/app/featureFactories";
import { FeatureRegistry } from "../../src/app/features";
import { createPersistence } from "../../src/app/persistence";
import { createTicker } from "../../src/app/ticker";
import { makeBackend } from "../../src/backend/commands";
import { createViewportController } from "../../src/map/viewport";
import { createAppSignals } from "../../src/state/appSignals";
import { createRuntime } from "../../src/state/runtime";

type Parts = Parameters<typeof createCommonInput>[0];

/** The shared helpers over `appSignals` with a marquee clock that stands still at 0. */
export function testHelpers(appSignals: Parts["appSignals"]): SharedHelpers {
  return makeSharedHelpers(appSignals.map, {
    msCounterStart: () => {},
    msCounterStop: () => {},
    msCounterRead: () => 0,
  });
}

/**
 * Call inside a reactive root; `backend` defaults to one over `invoke`, the
 * handlers handed on are those of `features`, wired as the root wires them,
 * and the helpers a test names replace those of testHelpers.
 */
export function testCommonInput(
  given: Partial<Omit<Parts, "helpers" | "deps">> & {
    helpers?: Partial<SharedHelpers>;
    features?: FeatureRegistry;
  } = {},
): CommonInput {
  const { features = new FeatureRegistry(), ...parts } = given;
  const frames = { request: () => 0, cancel: () => {}, now: () => 0 };
  const invoke = parts.invoke ?? (async () => null);
  const appSignals = parts.appSignals ?? createAppSignals();
  return createCommonInput({
    appSignals,
    runtime: parts.runtime ?? createRuntime(),
    listen: async () => () => {},
    open: async () => null,
    save: async () => null,
    confirm: async () => true,
    getCanvasRef: () => undefined,
    viewportController: parts.viewportController ?? createViewportController(() => undefined, frames),
    ticker: parts.ticker ?? createTicker(frames),
    backend: parts.backend ?? makeBackend(invoke),
    deps: commonFeatureDeps(features),
    persistence: createPersistence(),
    ...parts,
    helpers: { ...testHelpers(appSignals), ...parts.helpers },
    invoke,
  });
}
