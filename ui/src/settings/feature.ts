/*
 * The window-level handlers: web-view zoom, window size, file drop and the
 * keyboard shortcuts of the page.
 */
import { onCleanup } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Features, Optional } from "../app/features";
import { installKeyboardShortcuts, makeKeyboardHandlers } from "../app/keyboard";
import { makeFacilities } from "../shell/facilities";
import { installFileDrop, type FileDropEnv } from "./fileDrop";
import { makeResizeWindow } from "./window";
import { makeWebviewZoom } from "./zoom";

export interface WindowHandlerDeps {
  claimNextSourceSlot: Features["claimNextSourceSlot"];
  loadSelectionIntoSlot: Features["loadSelectionIntoSlot"];
  /** The keyboard shortcuts' features; a shortcut whose feature is not built does nothing. */
  handleContourFollowToggle: Optional<"handleContourFollowToggle">;
  runAnalysis: Optional<"runAnalysis">;
  handleMidiLearnShortcut: Optional<"handleMidiLearnShortcut">;
}

export function makeWindowHandlers(
  c: CommonInput,
  keyTarget: Pick<Window, "addEventListener" | "removeEventListener">,
  deps: WindowHandlerDeps,
) {
  const { appSignals, runtime } = c;
  const { analysis, map, postcards } = appSignals;
  const shell = makeFacilities(c.invoke);
  const zoom = makeWebviewZoom({ setZoom: shell.webview.setZoom, setStatus: analysis.setStatus });

  const keys = makeKeyboardHandlers({
    busy: analysis.busy,
    toggleContourFollow: () => void deps.handleContourFollowToggle(!map.contourFollow()),
    runAnalysis: () => void deps.runAnalysis(),
    midiLearnShortcut: (e: KeyboardEvent) => void deps.handleMidiLearnShortcut(e),
    postcardMenuOpen: () => postcards.postcardMenu() !== null,
    closePostcardMenu: () => postcards.setPostcardMenu(null),
    keyboard: runtime.keyboard,
  });
  onCleanup(installKeyboardShortcuts(keyTarget, keys));

  return {
    ...zoom,
    resizeWindow: makeResizeWindow(appSignals.app.appWindow),
    installFileDrop: (env: FileDropEnv) =>
      installFileDrop(
        {
          busy: analysis.busy,
          setDropTargetActive: map.setDropTargetActive,
          setStatus: analysis.setStatus,
          claimNextSourceSlot: deps.claimNextSourceSlot,
          loadSelectionIntoSlot: deps.loadSelectionIntoSlot,
          getOverlayClearTimer: () => runtime.drop.overlayClearTimer,
          setOverlayClearTimer: (t) => (runtime.drop.overlayClearTimer = t),
        },
        env,
      ),
  };
}
