import type { AppWindow } from "../shell/facilities";

/** Sets the main window's inner size in logical points; a failure is only logged. */
export function makeResizeWindow(appWindow: () => AppWindow | null) {
  return async function resizeWindow(width: number, height: number): Promise<void> {
    try {
      const handle = appWindow();
      if (!handle) throw new Error("no main window");
      await handle.setSize(width, height);
    } catch (error) {
      console.error("Failed to resize window:", error);
    }
  };
}
