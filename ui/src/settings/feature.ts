/*
 * The window-level handlers: web-view zoom, window size, file drop and the
 * keyboard shortcuts of the page.
 */
import { onCleanup } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import { installKeyboardShortcuts, makeKeyboardHandlers } from "../app/keyboard";
import { makeFacilities } from "../shell/facilities";
import { installFileDrop, type FileDropEnv } from "./fileDrop";
import { makeResizeWindow } from "./window";
import { makeWebviewZoom } from "./zoom";

export function makeWindowHandlers(
  c: CommonInput,
  keyTarget: Pick<Window, "addEventListener" | "removeEventListener">,
) {
  const { appSignals, features, runtime } = c;
  const { analysis, map, postcards } = appSignals;
  const shell = makeFacilities(c.invoke);
  const zoom = makeWebviewZoom({ setZoom: shell.webview.setZoom, setStatus: analysis.setStatus });

  const keys = makeKeyboardHandlers({
    busy: analysis.busy,
    get toggleContourFollow() {
      return features.has("handleContourFollowToggle")
        ? () => features.call("handleContourFollowToggle", !map.contourFollow())
        : undefined;
    },
    get runAnalysis() {
      return features.has("runAnalysis") ? () => void features.call("runAnalysis") : undefined;
    },
    get midiLearnShortcut() {
      return features.has("handleMidiLearnShortcut")
        ? (e: KeyboardEvent) => features.call("handleMidiLearnShortcut", e)
        : undefined;
    },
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
          claimNextSourceSlot: features.late<[], number>("claimNextSourceSlot"),
          loadSelectionIntoSlot: features.late<[string, number], Promise<void>>("loadSelectionIntoSlot"),
          getOverlayClearTimer: () => runtime.drop.overlayClearTimer,
          setOverlayClearTimer: (t) => (runtime.drop.overlayClearTimer = t),
        },
        env,
      ),
  };
}
