/*
 * The postcards feature as the root component builds it: its hooks into the
 * grid, contour-follow, envelope and transport features come in as a typed
 * record, bound when called, so it works whichever of them are present.
 */
import type { CommonInput } from "../app/commonInput";
import type { Features, Optional } from "../app/features";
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

/** The postcard handlers the drawer calls; the drawer reads closed while they are not built. */
export type PostcardDrawerDeps = Pick<
  Features,
  | "closePostcardsDrawer"
  | "postcardSlots"
  | "savePostcardSnapshot"
  | "recallPostcard"
  | "renamePostcard"
  | "replacePostcard"
  | "deletePostcard"
  | "openPostcardMenu"
  | "closePostcardMenu"
  | "formatPostcardTimestamp"
> & { postcardsDrawerOpen: Optional<"postcardsDrawerOpen"> };

/** What the drawer calls, bound to the postcard handlers. */
export function postcardDrawerControls(deps: PostcardDrawerDeps): PostcardDrawerControls {
  return {
    open: () => deps.postcardsDrawerOpen() ?? false,
    close: () => deps.closePostcardsDrawer(),
    slots: () => deps.postcardSlots(),
    save: () => deps.savePostcardSnapshot(),
    recall: (id) => {
      Promise.resolve()
        .then(() => deps.recallPostcard(id))
        .catch((error) => console.error("[postcards] recall failed:", error));
    },
    rename: (id, text) => deps.renamePostcard(id, text),
    replace: (id) => deps.replacePostcard(id),
    remove: (id) => deps.deletePostcard(id),
    openMenu: (slot, x, y) => deps.openPostcardMenu(slot, x, y),
    closeMenu: () => deps.closePostcardMenu(),
    formatTimestamp: (ms) => deps.formatPostcardTimestamp(ms),
    prompt: (message, value) => window.prompt(message, value),
    confirm: (message) => window.confirm(message),
  };
}
