/*
 * The map canvas: its size and pixel ratio, the static layer (background,
 * landscape, markers) drawn into an offscreen canvas when something changes,
 * and the per-frame composite that copies it and draws the pin and marquee.
 * The composite asks the ticker for frames only while something on the map
 * moves by itself (the pin pulse, the marquee's dashes, contour following);
 * any other change to what it draws wakes it for one frame.
 */
import { createEffect, createMemo, on, untrack } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import type { Optional } from "../app/features";
import type { ContourClient } from "../contour/client";
import { contourSeed } from "../contour/seed";
import { colorMap, mapPadding } from "../state/constants";
import type { MarqueeRect } from "../state/types";
import { createMarkerLayoutCache } from "./drawMarkers";
import { computeMapBounds, markerShapeForSlot, type MarkerShape } from "./geometry";
import { createMapCompositor, type FrameInput } from "./composite";
import { pinPulseShown } from "./pinPulse";
import { createSceneLayer, worldRect, type LayerPlacement } from "./sceneLayer";
import { createStrokeCache, drawWorld, sameWorld, worldBounds, type WorldContent } from "./worldLayer";
import { drawMarquee, marqueeShown } from "../grid/marquee";

export const mapCanvasId = "canvas-2d-map";
const background = "rgba(34,34,34,0.95)";

export interface RendererDeps {
  contour: ContourClient;
  devicePixelRatio: () => number;
  makeCanvas: (width: number, height: number) => HTMLCanvasElement;
  /** Point editing and contour following, when built. */
  selectedMapPointIndexSet: Optional<"selectedMapPointIndexSet">;
  /** Answers false while there is nothing to follow. */
  stepContourFollow: (timeMs: number) => boolean | void;
}

export function makeCanvasRenderer(c: CommonInput, deps: RendererDeps) {
  const { appSignals, viewportController: vc } = c;
  const { map, analysis, transport, sources } = appSignals;
  let offscreen: HTMLCanvasElement | null = null;
  /** Bumped whenever the offscreen canvas is drawn (or resized), so the composite knows its pixels changed. */
  let layerVersion = 0;
  const layoutCache = createMarkerLayoutCache(computeMapBounds);
  const mapPositions = createMemo(() => c.mapPointRefs().map((r) => r.position));
  const mapRms = createMemo(() => c.mapPointRefs().map((r) => r.rms));
  const shapes = createMemo(() => c.mapPointRefs().map((r) => markerShapeForSlot(r.slot)));
  // Landscape, strokes and markers are drawn once per zoom and pan phase into
  // a scene layer; a pan step copies it (see sceneLayer.ts).
  const scene = createSceneLayer<WorldContent>(deps.makeCanvas);
  const strokeImage = createStrokeCache(deps.makeCanvas);

  const contourSeedForRender = () => contourSeed(map.plasmaSeed(), map.contourRegenerationNonce());

  const selectedSet = (): ReadonlySet<number> => {
    const fromEdit = deps.selectedMapPointIndexSet();
    return fromEdit instanceof Set ? fromEdit : new Set<number>();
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
    ctx.restore();
    const innerW = v.width - 2 * mapPadding;
    const innerH = v.height - 2 * mapPadding;
    if (!(innerW > 1) || !(innerH > 1)) return;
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
    const l = deps.contour.landscape();
    const K = innerW * ext;
    const T = innerH * ext;
    // A landscape too small to draw leaves only the background, markers included.
    if (l && (!(K > 1) || !(T > 1))) return;
    const points = c.mapPoints();
    const layout =
      points.length > 0
        ? layoutCache({
            points,
            positions: mapPositions(),
            rms: mapRms(),
            width: v.width,
            height: v.height,
            bounds: c.mapBounds(),
            colorMap,
          })
        : null;
    const content: WorldContent = {
      landscape: l,
      faded: l ? deps.contour.fadedImage() : null,
      layout,
      shapes: shapes(),
      activeShape: markerShapeForSlot(sources.activeSourceSlot()),
      selectedIdx: analysis.selectedIdx(),
      selected: [...selectedSet()].sort((a, b) => a - b),
      highlightScale: map.pointDragging() ? 1.1 : 1,
      width: v.width,
      height: v.height,
      ext,
    };
    if (!l && !layout) return;
    const placement: LayerPlacement = { scale: r * v.zoom, panX: r * v.offsetX, panY: r * v.offsetY };
    const b = worldBounds(content);
    scene.draw(ctx, {
      placement,
      width: target.width,
      height: target.height,
      content: worldRect(placement, b.x0, b.y0, b.x1, b.y1),
      key: content,
      same: sameWorld,
      background,
      render: (sceneCtx, regions) => drawWorld(sceneCtx, content, regions, strokeImage(content, v.zoom, r)),
    });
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
      layerVersion += 1;
      c.ticker.wake();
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
    // Setting a canvas's size clears it; the next frame puts the picture back.
    c.ticker.wake();
    if (canvas.id === mapCanvasId) {
      vc.setSize(box.width, box.height);
      render();
    }
  };

  const marqueeClock = {
    start: () => c.helpers.msCounterStart(),
    stop: () => c.helpers.msCounterStop(),
    read: () => c.helpers.msCounterRead(),
  };
  const drawMarqueeOnCanvasWithRect = (ctx: CanvasRenderingContext2D, rect: () => MarqueeRect | null) =>
    drawMarquee(ctx, rect(), c.canvasScale(), marqueeClock);
  const drawMarqueeOnCanvas = (ctx: CanvasRenderingContext2D) => drawMarqueeOnCanvasWithRect(ctx, map.marqueeRect);

  const stepContourFollow = deps.stepContourFollow;
  const compositor = createMapCompositor({ invalidated: () => c.ticker.wake() });

  /**
   * One frame: follow step, then the copy of the static layer with the pin
   * and the marquee over it, drawn only when the picture changed. Answers
   * whether the map needs the next frame.
   */
  const composite = (timeMs: number): boolean =>
    untrack(() => {
      // The frame's cost includes the follow step and the pin update it makes.
      performance.mark?.("map-frame-start");
      // Only a follow step that says it is idle lets the map rest.
      const following = stepContourFollow(timeMs) !== false;
      const canvas = c.getCanvasRef();
      const ctx = canvas?.getContext("2d");
      if (!canvas || !ctx || !offscreen) return following;
      const input: FrameInput = {
        layer: offscreen,
        layerVersion,
        pulse: {
          viewport: vc.viewport(),
          scale: c.canvasScale(),
          pin: map.pinPosition(),
          timeMs,
          cloudStats: transport.cloudStats(),
          iris: transport.cloudIris(),
          audioRunning: transport.audioRunning(),
        },
        marquee: map.marqueeRect(),
        scale: c.canvasScale(),
        clock: marqueeClock,
      };
      compositor.frame(canvas, ctx, input);
      performance.measure?.("map frame", "map-frame-start");
      return following || pinPulseShown(input.pulse) || marqueeShown(input.marquee);
    });

  // What the composite draws from, besides the static layer: a change wakes it.
  createEffect(
    on(
      [
        map.pinPosition,
        map.marqueeRect,
        map.contourFollow,
        map.pinDragging,
        transport.audioRunning,
        transport.cloudStats,
        transport.cloudIris,
        vc.viewport,
        c.canvasScale,
      ],
      () => c.ticker.wake(),
      { defer: true },
    ),
  );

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
