/*
 * The map canvas: its size and pixel ratio, the static layer (background,
 * landscape, markers) drawn into an offscreen canvas when something changes,
 * and the per-frame composite that copies it and draws the pin and marquee.
 */
import { createMemo, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { ContourClient } from "../contour/client";
import { contourSeed } from "../contour/seed";
import { colorMap, mapPadding } from "../state/constants";
import type { MarqueeRect } from "../state/types";
import { createMarkerLayoutCache, drawMarkers } from "./drawMarkers";
import { computeMapBounds, markerShapeForSlot, type MarkerShape } from "./geometry";
import { drawPinPulse } from "./pinPulse";
import { drawMarquee } from "../grid/marquee";

export const mapCanvasId = "canvas-2d-map";
const background = "rgba(34,34,34,0.95)";
const outerAlpha = 0.7;
const mainLineWidth = 0.3;
/** Above this many pixels the main strokes are drawn directly instead of cached. */
const strokeCacheMaxPixels = 8_000_000;

export interface RendererDeps {
  contour: ContourClient;
  devicePixelRatio: () => number;
  makeCanvas: (width: number, height: number) => HTMLCanvasElement;
}

export function makeCanvasRenderer(c: CommonInput, deps: RendererDeps) {
  const { appSignals, viewportController: vc, features } = c;
  const { map, analysis, transport, sources } = appSignals;
  let offscreen: HTMLCanvasElement | null = null;
  const layoutCache = createMarkerLayoutCache(computeMapBounds);
  const mapPositions = createMemo(() => c.mapPointRefs().map((r) => r.position));
  const mapRms = createMemo(() => c.mapPointRefs().map((r) => r.rms));
  const shapes = createMemo(() => c.mapPointRefs().map((r) => markerShapeForSlot(r.slot)));
  let strokeCache: { key: string; canvas: HTMLCanvasElement; originX: number; originY: number } | null = null;

  const contourSeedForRender = () => contourSeed(map.plasmaSeed(), map.contourRegenerationNonce());

  const selectedSet = (): ReadonlySet<number> => {
    const fromEdit = features.has("selectedMapPointIndexSet") ? features.call("selectedMapPointIndexSet") : null;
    return fromEdit instanceof Set ? fromEdit : new Set<number>();
  };

  /** The main contour strokes at the current zoom and ratio, rendered once per landscape. */
  const mainStrokes = (
    l: NonNullable<ReturnType<ContourClient["landscape"]>>,
    K: number,
    T: number,
    zoom: number,
    r: number,
  ) => {
    const sx = K / l.gridW;
    const sy = T / l.gridH;
    const pxW = Math.ceil(l.clip.w * sx * zoom * r) + 2;
    const pxH = Math.ceil(l.clip.h * sy * zoom * r) + 2;
    if (pxW * pxH > strokeCacheMaxPixels) return null;
    const key = [l.key, K, T, zoom, r].join("|");
    if (strokeCache?.key === key) return strokeCache;
    const canvas = deps.makeCanvas(pxW, pxH);
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.scale(zoom * r, zoom * r);
    ctx.translate(-l.clip.x * sx, -l.clip.y * sy);
    ctx.scale(sx, sy);
    strokePaths(ctx, l);
    strokeCache = { key, canvas, originX: l.clip.x * sx, originY: l.clip.y * sy };
    return strokeCache;
  };

  const strokePaths = (ctx: CanvasRenderingContext2D, l: NonNullable<ReturnType<ContourClient["landscape"]>>) => {
    ctx.save();
    ctx.beginPath();
    ctx.rect(l.clip.x, l.clip.y, l.clip.w, l.clip.h);
    ctx.clip();
    ctx.lineWidth = mainLineWidth;
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    ctx.globalAlpha = 1;
    l.paths.forEach((path, i) => {
      ctx.strokeStyle = l.strokes[i] ?? "rgb(160,160,160)";
      ctx.stroke(path);
    });
    ctx.restore();
  };

  function drawMapStatic(target: HTMLCanvasElement) {
    const ctx = target.getContext("2d");
    if (!ctx) return;
    const r = c.canvasScale();
    const v = vc.viewport();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, target.width, target.height);
    ctx.save();
    ctx.scale(r, r);
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, v.width, v.height);
    const innerW = v.width - 2 * mapPadding;
    const innerH = v.height - 2 * mapPadding;
    if (!(innerW > 1) || !(innerH > 1)) {
      ctx.restore();
      return;
    }
    const ext = Math.max(1, 1 / Math.max(0.1, v.minZoom));
    const anchors = c.mapAnchorPoints();
    deps.contour.request({
      keyNumber: anchors.length === 0 ? -1 : map.mapAnchorKey(),
      points: anchors,
      width: innerW,
      height: innerH,
      canvasScale: r,
      colorMap,
      extendedScale: ext,
      greyscaleOnly: anchors.length === 0,
      plasmaSeed: contourSeedForRender(),
    });
    ctx.save();
    if (v.offsetX !== 0 || v.offsetY !== 0) ctx.translate(v.offsetX, v.offsetY);
    if (v.zoom !== 1) ctx.scale(v.zoom, v.zoom);
    const l = deps.contour.landscape();
    if (l) {
      const K = innerW * ext;
      const T = innerH * ext;
      if (!(K > 1) || !(T > 1)) {
        ctx.restore();
        ctx.restore();
        return;
      }
      const ox = mapPadding - (K - innerW) / 2;
      const oy = mapPadding - (T - innerH) / 2;
      const faded = deps.contour.fadedImage();
      if (faded) {
        ctx.globalAlpha = outerAlpha;
        ctx.drawImage(faded, ox, oy, K, T);
        ctx.globalAlpha = 1;
      }
      if (l.paths.length > 0 && l.gridW > 1 && l.gridH > 1) {
        const cached = mainStrokes(l, K, T, v.zoom, r);
        if (cached) {
          ctx.drawImage(
            cached.canvas,
            ox + cached.originX,
            oy + cached.originY,
            cached.canvas.width / (v.zoom * r),
            cached.canvas.height / (v.zoom * r),
          );
        } else {
          ctx.save();
          ctx.translate(ox, oy);
          ctx.scale(K / l.gridW, T / l.gridH);
          strokePaths(ctx, l);
          ctx.restore();
        }
      }
    }
    const points = c.mapPoints();
    if (points.length > 0) {
      const layout = layoutCache({
        points,
        positions: mapPositions(),
        rms: mapRms(),
        width: v.width,
        height: v.height,
        bounds: c.mapBounds(),
        colorMap,
      });
      if (layout) {
        const shapeList = shapes();
        drawMarkers(ctx, layout, {
          selectedIdx: analysis.selectedIdx(),
          selectedSet: selectedSet(),
          highlightScale: map.pointDragging() ? 1.1 : 1,
          shapeFor: (i) => shapeList[i],
          activeShape: markerShapeForSlot(sources.activeSourceSlot()),
        });
      }
    }
    ctx.restore();
    ctx.restore();
  }

  const renderStatic = () =>
    untrack(() => {
      const canvas = c.getCanvasRef();
      if (!canvas) return;
      if (!offscreen) offscreen = deps.makeCanvas(canvas.width, canvas.height);
      if (offscreen.width !== canvas.width || offscreen.height !== canvas.height) {
        offscreen.width = canvas.width;
        offscreen.height = canvas.height;
      }
      const target = offscreen;
      performance.mark?.("map-static-start");
      drawMapStatic(target);
      performance.measure?.("map renderStatic", "map-static-start");
      deps.contour.setLastDraw(() => renderStatic());
    });

  const resizeCanvas = (
    render: () => void = renderStatic,
    canvas: HTMLCanvasElement | undefined = c.getCanvasRef(),
  ) => {
    const parent = canvas?.parentElement;
    if (!canvas || !parent) return;
    const box = parent.getBoundingClientRect();
    const r = deps.devicePixelRatio() || 1;
    const pw = Math.round(box.width * r);
    const ph = Math.round(box.height * r);
    if (canvas.width !== pw || canvas.height !== ph) {
      canvas.width = pw;
      canvas.height = ph;
      canvas.style.width = `${box.width}px`;
      canvas.style.height = `${box.height}px`;
    }
    c.setCanvasScale(r);
    if (canvas.id === mapCanvasId) {
      vc.setSize(box.width, box.height);
      render();
    }
  };

  const marqueeClock = {
    start: () => (c.helpers.msCounterStart as (() => void) | undefined)?.(),
    stop: () => (c.helpers.msCounterStop as (() => void) | undefined)?.(),
    read: () => (c.helpers.msCounterRead as (() => number) | undefined)?.() ?? 0,
  };
  const drawMarqueeOnCanvasWithRect = (ctx: CanvasRenderingContext2D, rect: () => MarqueeRect | null) =>
    drawMarquee(ctx, rect(), c.canvasScale(), marqueeClock);
  const drawMarqueeOnCanvas = (ctx: CanvasRenderingContext2D) => drawMarqueeOnCanvasWithRect(ctx, map.marqueeRect);

  const stepContourFollow = features.optional<[number]>("stepContourFollow");

  /** One frame: follow step, copy of the static layer, pin, marquee. */
  const composite = (timeMs: number) =>
    untrack(() => {
      // The frame's cost includes the follow step and the pin update it makes.
      performance.mark?.("map-frame-start");
      stepContourFollow(timeMs);
      const canvas = c.getCanvasRef();
      const ctx = canvas?.getContext("2d");
      if (!canvas || !ctx || !offscreen) return;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(offscreen, 0, 0);
      drawPinPulse(ctx, {
        viewport: vc.viewport(),
        scale: c.canvasScale(),
        pin: map.pinPosition(),
        timeMs,
        cloudStats: transport.cloudStats(),
        iris: transport.cloudIris(),
        audioRunning: transport.audioRunning(),
      });
      drawMarqueeOnCanvas(ctx);
      performance.measure?.("map frame", "map-frame-start");
    });

  const startRenderLoop = () => c.ticker.add(composite);

  return {
    resizeCanvas,
    renderStatic,
    contourSeedForRender,
    drawMarqueeOnCanvas,
    drawMarqueeOnCanvasWithRect,
    startRenderLoop,
    activeMarkerShape: (): MarkerShape => markerShapeForSlot(sources.activeSourceSlot()),
    markerShapeForMapPoint: (i: number): MarkerShape => markerShapeForSlot(c.mapPointRefs()[i]?.slot),
    getContourRingSnapshot: deps.contour.getContourRingSnapshot,
    getContourRingVersion: deps.contour.ringVersion,
  };
}
