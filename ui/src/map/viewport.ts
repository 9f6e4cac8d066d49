/*
 * Zoom and pan of the map. The pan is circular: offsets wrap within ±0.9 of
 * the canvas size (scaled by zoom), so panning never runs off the landscape.
 * Animations ease their raw values and pick the target copy nearest the
 * current offset, so the view takes the short way round.
 */
import { createSignal, type Accessor } from "solid-js";
import { maxMapZoom, minMapZoom } from "../state/constants";
import type { FrameScheduler } from "../app/ticker";
import { browserFrames } from "../app/ticker";
import { arrowKeyTakenByTour, isMenuAccelerator, mapKeyBlocked } from "../app/keyboard";

export interface ViewportState {
  offsetX: number;
  offsetY: number;
  zoom: number;
  minZoom: number;
  maxZoom: number;
  width: number;
  height: number;
}

export const initialViewport: Readonly<ViewportState> = Object.freeze({
  offsetX: 0,
  offsetY: 0,
  zoom: 1,
  minZoom: minMapZoom,
  maxZoom: maxMapZoom,
  width: 1,
  height: 1,
});

export const defaultAnimationMs = 220;
export const centerOnMs = 180;
export const zoomSteps = [0.75, 1, 1.25, 1.5, 2] as const;
const keyPanStep = 20;
const keyZoomStep = 0.1;
const wheelZoomRate = 0.001;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** The wrap limit of one axis at a canvas extent and zoom. */
export const wrapLimit = (extent: number, zoom: number) => Math.max(24, 0.9 * extent) * Math.max(zoom, 0.001);

/** Wraps v into [−limit, limit); a period of 0 or less leaves it unchanged. */
export function wrapOffset(v: number, limit: number): number {
  const period = 2 * limit;
  if (!(period > 0)) return v;
  return ((((v + limit) % period) + period) % period) - limit;
}

/** Of t − 2L, t and t + 2L, the one nearest the current value (the first on a tie). */
export function nearestCopy(target: number, current: number, limit: number): number {
  let best = target - 2 * limit;
  for (const c of [target, target + 2 * limit]) if (Math.abs(c - current) < Math.abs(best - current)) best = c;
  return best;
}

/** The zoom indicator's next step: after the step equal or nearest to the zoom. */
export function nextZoomStep(zoom: number): number {
  let current = 0;
  for (let i = 1; i < zoomSteps.length; i++) {
    if (Math.abs(zoomSteps[i] - zoom) < Math.abs(zoomSteps[current] - zoom)) current = i;
  }
  return zoomSteps[(current + 1) % zoomSteps.length];
}

export const formatZoom = (zoom: number) => `＊${zoom.toFixed(2)}`;

export interface ViewportController {
  viewport: Accessor<ViewportState>;
  setSize(width: number, height: number): void;
  setViewportState(partial: Partial<ViewportState>): void;
  setZoomCentered(zoom: number): void;
  screenToWorld(x: number, y: number): [number, number];
  worldToScreen(x: number, y: number): [number, number];
  centerOn(x: number, y: number): void;
  animateTo(target: { offsetX: number; offsetY: number; zoom: number }, durationMs?: number): void;
  panBy(dx: number, dy: number): void;
  zoomAbout(zoom: number, screenX: number, screenY: number): void;
  reset(): void;
  cancelAnimation(): void;
  /** Binds the viewport's pointer, wheel, gesture and key input; answers the remover. */
  installInput(target: { canvas: HTMLCanvasElement; window: Window }): () => void;
}

export function createViewportController(
  _getCanvas: () => HTMLCanvasElement | undefined,
  frames: FrameScheduler = browserFrames,
): ViewportController {
  const [viewport, setViewport] = createSignal<ViewportState>({ ...initialViewport });
  let animation = 0;
  const panning = { isPanning: false, lastMouseX: 0, lastMouseY: 0, initialZoom: 1 };

  const wrapped = (s: ViewportState): ViewportState => ({
    ...s,
    offsetX: wrapOffset(s.offsetX, wrapLimit(s.width, s.zoom)),
    offsetY: wrapOffset(s.offsetY, wrapLimit(s.height, s.zoom)),
  });

  const update = (change: (s: ViewportState) => Partial<ViewportState>) =>
    setViewport((s) => wrapped({ ...s, ...change(s) }));

  const cancelAnimation = () => {
    if (animation) frames.cancel(animation);
    animation = 0;
  };

  const zoomAbout = (zoom: number, sx: number, sy: number) =>
    update((s) => {
      const z = clamp(zoom, s.minZoom, s.maxZoom);
      const wx = (sx - s.offsetX) / s.zoom;
      const wy = (sy - s.offsetY) / s.zoom;
      return { zoom: z, offsetX: sx - wx * z, offsetY: sy - wy * z };
    });

  const animateTo = (target: { offsetX: number; offsetY: number; zoom: number }, durationMs = defaultAnimationMs) => {
    cancelAnimation();
    const start = viewport();
    const to = {
      offsetX: nearestCopy(target.offsetX, start.offsetX, wrapLimit(start.width, target.zoom)),
      offsetY: nearestCopy(target.offsetY, start.offsetY, wrapLimit(start.height, target.zoom)),
      zoom: target.zoom,
    };
    const t0 = frames.now();
    const step = () => {
      const p = Math.min(1, (frames.now() - t0) / Math.max(1, durationMs));
      const e = 1 - (1 - p) ** 3;
      setViewport((s) => ({
        ...s,
        offsetX: start.offsetX + (to.offsetX - start.offsetX) * e,
        offsetY: start.offsetY + (to.offsetY - start.offsetY) * e,
        zoom: start.zoom + (to.zoom - start.zoom) * e,
      }));
      animation = p < 1 ? frames.request(step) : 0;
    };
    animation = frames.request(step);
  };

  const controller: ViewportController = {
    viewport,
    setSize: (width, height) => setViewport((s) => ({ ...s, width, height })),
    setViewportState(partial) {
      // Damaged sessions carry NaN; such fields (and a zoom of 0 or less) are ignored.
      const accepted: Partial<ViewportState> = {};
      for (const [key, value] of Object.entries(partial) as [keyof ViewportState, unknown][]) {
        if (typeof value !== "number" || !Number.isFinite(value)) continue;
        if ((key === "zoom" || key === "minZoom" || key === "maxZoom") && value <= 0) continue;
        accepted[key] = value;
      }
      setViewport((s) => ({ ...s, ...accepted }));
    },
    setZoomCentered: (zoom) => {
      const s = viewport();
      zoomAbout(zoom, s.width / 2, s.height / 2);
    },
    screenToWorld: (x, y) => {
      const s = viewport();
      return [(x - s.offsetX) / s.zoom, (y - s.offsetY) / s.zoom];
    },
    worldToScreen: (x, y) => {
      const s = viewport();
      return [x * s.zoom + s.offsetX, y * s.zoom + s.offsetY];
    },
    centerOn(x, y) {
      const s = viewport();
      const tx = wrapOffset(s.width / 2 - x * s.zoom, wrapLimit(s.width, s.zoom));
      const ty = wrapOffset(s.height / 2 - y * s.zoom, wrapLimit(s.height, s.zoom));
      animateTo({ offsetX: tx, offsetY: ty, zoom: s.zoom }, centerOnMs);
    },
    animateTo,
    panBy: (dx, dy) => update((s) => ({ offsetX: s.offsetX + dx, offsetY: s.offsetY + dy })),
    zoomAbout,
    reset: () => {
      cancelAnimation();
      setViewport((s) => ({ ...s, offsetX: 0, offsetY: 0, zoom: 1 }));
    },
    cancelAnimation,
    installInput: ({ canvas, window: win }) => installViewportInput(controller, panning, canvas, win),
  };
  return controller;
}

interface GestureLike extends UIEvent {
  scale?: number;
  clientX?: number;
  clientY?: number;
}

function installViewportInput(
  vc: ViewportController,
  panning: { isPanning: boolean; lastMouseX: number; lastMouseY: number; initialZoom: number },
  canvas: HTMLCanvasElement,
  win: Window,
): () => void {
  const removers: (() => void)[] = [];
  const on = (target: EventTarget, type: string, handler: (e: never) => void, options?: AddEventListenerOptions) => {
    const listener = handler as EventListener;
    target.addEventListener(type, listener, options);
    removers.push(() => target.removeEventListener(type, listener, options));
  };
  const local = (e: { clientX: number; clientY: number }) => {
    const r = canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top] as const;
  };

  on(canvas, "pointerdown", (e: PointerEvent) => {
    if (e.button !== 1) return;
    e.preventDefault();
    panning.isPanning = true;
    panning.lastMouseX = e.clientX;
    panning.lastMouseY = e.clientY;
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch {
      // a synthetic pointer cannot be captured
    }
    canvas.style.cursor = "grabbing";
  });
  on(win, "pointermove", (e: PointerEvent) => {
    if (!panning.isPanning) return;
    vc.panBy(e.clientX - panning.lastMouseX, e.clientY - panning.lastMouseY);
    panning.lastMouseX = e.clientX;
    panning.lastMouseY = e.clientY;
  });
  on(win, "pointerup", () => {
    if (!panning.isPanning) return;
    panning.isPanning = false;
    canvas.style.cursor = "default";
  });
  on(canvas, "dblclick", (e: MouseEvent) => {
    e.preventDefault();
    vc.animateTo({ offsetX: 0, offsetY: 0, zoom: 1 });
  });
  on(
    canvas,
    "wheel",
    (e: WheelEvent) => {
      e.preventDefault();
      const s = vc.viewport();
      if (e.ctrlKey) {
        const [x, y] = local(e);
        vc.zoomAbout(s.zoom * (1 - e.deltaY * wheelZoomRate), x, y);
      } else if (e.shiftKey && e.deltaX === 0) {
        vc.panBy(-e.deltaY, 0);
      } else {
        vc.panBy(-e.deltaX, -e.deltaY);
      }
    },
    { passive: false },
  );
  on(
    canvas,
    "gesturestart",
    (e: GestureLike) => {
      e.preventDefault();
      panning.initialZoom = vc.viewport().zoom;
    },
    { passive: false },
  );
  on(
    canvas,
    "gesturechange",
    (e: GestureLike) => {
      e.preventDefault();
      const s = vc.viewport();
      const r = canvas.getBoundingClientRect();
      const x = e.clientX ? e.clientX - r.left : s.width / 2;
      const y = e.clientY ? e.clientY - r.top : s.height / 2;
      vc.zoomAbout(panning.initialZoom * (e.scale ?? 1), x, y);
    },
    { passive: false },
  );
  on(canvas, "gestureend", (e: Event) => e.preventDefault(), { passive: false });
  on(win, "keydown", (e: KeyboardEvent) => {
    // Ctrl with "=", "-" or "0" is the native menu's web-view zoom, not the map's.
    if (mapKeyBlocked(e) || isMenuAccelerator(e)) return;
    if (arrowKeyTakenByTour(e)) return;
    const s = vc.viewport();
    const pans: Record<string, [number, number]> = {
      ArrowUp: [0, keyPanStep],
      ArrowDown: [0, -keyPanStep],
      ArrowLeft: [keyPanStep, 0],
      ArrowRight: [-keyPanStep, 0],
    };
    if (e.key in pans) {
      vc.panBy(...pans[e.key]);
    } else if (e.key === "=" || e.key === "+") {
      vc.setZoomCentered(s.zoom + keyZoomStep);
    } else if (e.key === "-") {
      vc.setZoomCentered(s.zoom - keyZoomStep);
    } else if (e.key === "Home") {
      vc.reset();
    } else {
      return;
    }
    e.preventDefault();
  });
  return () => {
    for (const remove of removers.splice(0).reverse()) remove();
  };
}
