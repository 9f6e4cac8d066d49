/*
 * The postcards feature as the root component builds it: its hooks into the
 * grid, contour-follow, envelope and transport features are looked up by
 * name when called, so it works whichever of them are present.
 */
import type { CommonInput } from "../app/commonInput";
import type { AppliedOversamplingMode, PlayMode } from "../state/types";
import type { GridAccess } from "./layout";
import { makePostcardHandlers, type PostcardHandlers } from "./handlers";
import type { PostcardDrawerControls } from "./PostcardsDrawer";
import type { PostcardRecord } from "./record";

const gridNames = [
  "gridLayoutMode",
  "gridOversample",
  "gridExtent",
  "gridAxis",
  "gridBlend",
  "gridMotionMode",
  "rawPointsKey",
  "gridCacheSignature",
  "gridCacheSnapshot",
  "setGridLayoutMode",
  "setGridOversample",
  "setGridOversampleUi",
  "setGridExtent",
  "setGridExtentUi",
  "setGridAxis",
  "setGridBlend",
  "setGridMotionMode",
  "restoreGridCacheSnapshot",
] as const;

export function postcardsFeature(c: CommonInput, frame: () => Promise<void>): PostcardHandlers {
  const grid = Object.fromEntries(gridNames.map((name) => [name, c.features.optional(name)])) as unknown as GridAccess;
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
    applyOversamplingMode: c.features.late<[AppliedOversamplingMode]>("applyOversamplingMode"),
    startAudio: c.features.late<[PlayMode?, boolean?]>("startAudio"),
    envelope: {
      applyWindowPreset: c.features.late("applyWindowPreset"),
      loadWindowTableFromPath: c.features.late("loadWindowTableFromPath"),
    },
    contour: {
      holdContourFollowForFrame: c.features.optional("holdContourFollowForFrame"),
      resetContourFollowTrack: c.features.optional("resetContourFollowTrack"),
      syncContourFollowNow: c.features.optional("syncContourFollowNow"),
    },
    grid,
    nextFrame: frame,
    now: () => Date.now(),
  });
}

/** What the drawer calls, bound to the registered postcard handlers. */
export function postcardDrawerControls(features: CommonInput["features"]): PostcardDrawerControls {
  const call = <R>(name: string, ...args: unknown[]) => features.call<R>(name, ...args);
  return {
    open: () => (features.has("postcardsDrawerOpen") ? call<boolean>("postcardsDrawerOpen") : false),
    close: () => call("closePostcardsDrawer"),
    slots: () => call<(PostcardRecord | null)[]>("postcardSlots"),
    save: () => call("savePostcardSnapshot"),
    recall: (id) => {
      Promise.resolve()
        .then(() => call("recallPostcard", id))
        .catch((error) => console.error("[postcards] recall failed:", error));
    },
    rename: (id, text) => call("renamePostcard", id, text),
    replace: (id) => call("replacePostcard", id),
    remove: (id) => call("deletePostcard", id),
    openMenu: (slot, x, y) => call("openPostcardMenu", slot, x, y),
    closeMenu: () => call("closePostcardMenu"),
    formatTimestamp: (ms) => call<string>("formatPostcardTimestamp", ms),
    prompt: (message, value) => window.prompt(message, value),
    confirm: (message) => window.confirm(message),
  };
}
