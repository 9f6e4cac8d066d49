/*
 * The postcards feature as the root component builds it: its hooks into the
 * grid, contour-follow, envelope and transport features come in as a typed
 * record, bound when called, so it works whichever of them are present.
 */
import type { CommonInput } from "../app/commonInput";
import type { FeatureRegistry } from "../app/features";
import { makePostcardHandlers, type PostcardHandlers, type PostcardInput } from "./handlers";
import type { PostcardDrawerControls } from "./PostcardsDrawer";

/** The hooks into the envelope, transport, contour-follow and grid features. */
export type PostcardsFeatureDeps = Pick<
  PostcardInput,
  "applyOversamplingMode" | "startAudio" | "envelope" | "contour" | "grid"
>;

export function postcardsFeature(
  c: CommonInput,
  frame: () => Promise<void>,
  deps: PostcardsFeatureDeps,
): PostcardHandlers {
  return makePostcardHandlers({
    appSignals: c.appSignals,
    backend: c.backend,
    viewport: c.viewportController,
    getCanvasRef: c.getCanvasRef,
    canvasScale: c.canvasScale,
    devicePixelRatio: () => window.devicePixelRatio || 1,
    makeCanvas: (w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h }),
    renderStatic: () => c.renderStatic(),
    updatePin: (pin, w, h, options) => c.updatePin(pin, w, h, options),
    dialToRate: c.helpers.dialToRate,
    ...deps,
    nextFrame: frame,
    now: () => Date.now(),
  });
}

/** What the drawer calls, bound to the registered postcard handlers. */
export function postcardDrawerControls(features: FeatureRegistry): PostcardDrawerControls {
  return {
    open: () => (features.has("postcardsDrawerOpen") ? features.call("postcardsDrawerOpen") : false),
    close: () => features.call("closePostcardsDrawer"),
    slots: () => features.call("postcardSlots"),
    save: () => features.call("savePostcardSnapshot"),
    recall: (id) => {
      Promise.resolve()
        .then(() => features.call("recallPostcard", id))
        .catch((error) => console.error("[postcards] recall failed:", error));
    },
    rename: (id, text) => features.call("renamePostcard", id, text),
    replace: (id) => features.call("replacePostcard", id),
    remove: (id) => features.call("deletePostcard", id),
    openMenu: (slot, x, y) => features.call("openPostcardMenu", slot, x, y),
    closeMenu: () => features.call("closePostcardMenu"),
    formatTimestamp: (ms) => features.call("formatPostcardTimestamp", ms),
    prompt: (message, value) => window.prompt(message, value),
    confirm: (message) => window.confirm(message),
  };
}
