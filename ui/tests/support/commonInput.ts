/* The common input of handler tests: inert dialogs, events and frames unless a test passes its own. */
import { createCommonInput, type CommonInput } from "../../src/app/commonInput";
import { FeatureRegistry } from "../../src/app/features";
import { createTicker } from "../../src/app/ticker";
import { makeBackend } from "../../src/backend/commands";
import { createViewportController } from "../../src/map/viewport";
import { createAppSignals } from "../../src/state/appSignals";
import { createRuntime } from "../../src/state/runtime";

type Parts = Parameters<typeof createCommonInput>[0];

/** Call inside a reactive root; `backend` defaults to one over `invoke`. */
export function testCommonInput(parts: Partial<Parts> = {}): CommonInput {
  const frames = { request: () => 0, cancel: () => {}, now: () => 0 };
  const invoke = parts.invoke ?? (async () => null);
  return createCommonInput({
    appSignals: parts.appSignals ?? createAppSignals(),
    runtime: parts.runtime ?? createRuntime(),
    listen: async () => () => {},
    open: async () => null,
    save: async () => null,
    confirm: async () => true,
    getCanvasRef: () => undefined,
    viewportController: parts.viewportController ?? createViewportController(() => undefined, frames),
    ticker: parts.ticker ?? createTicker(frames),
    backend: parts.backend ?? makeBackend(invoke),
    features: parts.features ?? new FeatureRegistry(),
    helpers: {},
    persistence: {},
    ...parts,
    invoke,
  });
}
