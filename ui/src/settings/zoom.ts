/*
 * The web view's zoom, driven by the View menu. The factor lives only here:
 * it starts at 1, is never read back from the web view and is not stored.
 */
export const minWebviewZoom = 0.6;
export const maxWebviewZoom = 2;
export const webviewZoomStep = 0.1;

/** Clamped to 0.6..2, then rounded to one decimal. */
export const clampWebviewZoom = (factor: number) =>
  Math.round(Math.min(maxWebviewZoom, Math.max(minWebviewZoom, factor)) * 10) / 10;

export const zoomStatus = (factor: number) => `Zoom ${Math.round(factor * 100)}%.`;

export interface WebviewZoomInput {
  setZoom(factor: number): Promise<void>;
  setStatus(text: string): void;
}

export function makeWebviewZoom(input: WebviewZoomInput) {
  let current = 1;

  async function setWebviewZoom(requested: number): Promise<void> {
    const factor = clampWebviewZoom(requested);
    try {
      await input.setZoom(factor);
    } catch (error) {
      console.error("Failed to set zoom:", error);
      return;
    }
    current = factor;
    input.setStatus(zoomStatus(factor));
  }

  return {
    setWebviewZoom,
    webviewZoom: () => current,
    zoomWebviewIn: () => setWebviewZoom(current + webviewZoomStep),
    zoomWebviewOut: () => setWebviewZoom(current - webviewZoomStep),
    resetWebviewZoom: () => setWebviewZoom(1),
  };
}
