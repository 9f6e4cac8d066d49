/*
 * A layer of world content drawn once at a device scale and sub-pixel pan
 * phase, then copied at whole-pixel offsets. A pan that moves the view by a
 * whole number of device pixels keeps the phase, so the copy is exact and
 * nothing is drawn again until the view leaves the layer's rectangle.
 */

/** Half-open rectangle of whole device pixels in layer space (see `LayerPlacement`). */
export interface PixelRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/**
 * Where world content lands on the canvas: device = world × scale + pan.
 * Layer space is device space before the pan's whole pixels, so a layer
 * pixel maps to the canvas by a whole-pixel shift.
 */
export interface LayerPlacement {
  /** Device pixels per world pixel (pixel ratio × zoom). */
  scale: number;
  /** The pan in device pixels (pixel ratio × offset). */
  panX: number;
  panY: number;
}

/** Pans closer than this to a whole pixel apart share one phase. */
const phaseTolerance = 1e-6;

export const emptyRect = (r: PixelRect) => !(r.x1 > r.x0 && r.y1 > r.y0);

export function intersect(a: PixelRect, b: PixelRect): PixelRect {
  return { x0: Math.max(a.x0, b.x0), y0: Math.max(a.y0, b.y0), x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1) };
}

export const contains = (outer: PixelRect, inner: PixelRect) =>
  inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;

const grow = (r: PixelRect, mx: number, my: number): PixelRect => ({
  x0: r.x0 - mx,
  y0: r.y0 - my,
  x1: r.x1 + mx,
  y1: r.y1 + my,
});

/** The whole and fractional parts of a pan in device pixels. */
export function splitPan(p: LayerPlacement) {
  const shiftX = Math.floor(p.panX);
  const shiftY = Math.floor(p.panY);
  return { shiftX, shiftY, phaseX: p.panX - shiftX, phaseY: p.panY - shiftY };
}

/** The canvas's pixels in layer space. */
export function viewRect(p: LayerPlacement, width: number, height: number): PixelRect {
  const { shiftX, shiftY } = splitPan(p);
  return { x0: -shiftX, y0: -shiftY, x1: width - shiftX, y1: height - shiftY };
}

/** A world rectangle in layer space, rounded outward and grown by `pad` pixels for antialiasing. */
export function worldRect(p: LayerPlacement, x0: number, y0: number, x1: number, y1: number, pad = 2): PixelRect {
  const { phaseX, phaseY } = splitPan(p);
  return {
    x0: Math.floor(x0 * p.scale + phaseX) - pad,
    y0: Math.floor(y0 * p.scale + phaseY) - pad,
    x1: Math.ceil(x1 * p.scale + phaseX) + pad,
    y1: Math.ceil(y1 * p.scale + phaseY) + pad,
  };
}

/** Whole device pixels from placement `a` to `b`, or null when their phases differ. */
export function wholeShift(a: LayerPlacement, b: LayerPlacement): { dx: number; dy: number } | null {
  if (a.scale !== b.scale) return null;
  const ex = b.panX - a.panX;
  const ey = b.panY - a.panY;
  const dx = Math.round(ex);
  const dy = Math.round(ey);
  if (Math.abs(ex - dx) > phaseTolerance || Math.abs(ey - dy) > phaseTolerance) return null;
  return { dx, dy };
}

/** A margin m with (w + 2m)(h + 2m) at most `factor` times w × h. */
export function marginWithin(w: number, h: number, factor: number): number {
  const s = w + h;
  return Math.max(0, Math.floor((-s + Math.sqrt(s * s + 4 * (factor - 1) * w * h)) / 4));
}

export interface DrawnLayer {
  placement: LayerPlacement;
  /** The layer's top-left corner on the canvas at its own placement, and its size. */
  deviceX: number;
  deviceY: number;
  width: number;
  height: number;
}

/** The layer's pixels on a canvas placed at `now`, or null when the phase or scale differs. */
export function layerOnCanvas(layer: DrawnLayer, now: LayerPlacement): PixelRect | null {
  const d = wholeShift(layer.placement, now);
  if (!d) return null;
  const x0 = layer.deviceX + d.dx;
  const y0 = layer.deviceY + d.dy;
  return { x0, y0, x1: x0 + layer.width, y1: y0 + layer.height };
}

/** The transform that draws world coordinates into a layer whose top-left is `rect`'s. */
export function layerTransform(p: LayerPlacement, rect: PixelRect): [number, number, number, number, number, number] {
  const { phaseX, phaseY } = splitPan(p);
  return [p.scale, 0, 0, p.scale, phaseX - rect.x0, phaseY - rect.y0];
}

type Canvas2D = HTMLCanvasElement;

/** `outer` without `inner`: up to four rectangles (above, below, left, right). */
export function subtract(outer: PixelRect, inner: PixelRect): PixelRect[] {
  const o = intersect(outer, inner);
  if (emptyRect(o)) return emptyRect(outer) ? [] : [outer];
  const parts = [
    { x0: outer.x0, y0: outer.y0, x1: outer.x1, y1: o.y0 },
    { x0: outer.x0, y0: o.y1, x1: outer.x1, y1: outer.y1 },
    { x0: outer.x0, y0: o.y0, x1: o.x0, y1: o.y1 },
    { x0: o.x1, y0: o.y0, x1: outer.x1, y1: o.y1 },
  ];
  return parts.filter((r) => !emptyRect(r));
}

/** A layer-space rectangle in world coordinates, grown by `pad` device pixels. */
export function toWorld(p: LayerPlacement, r: PixelRect, pad = 2) {
  const { phaseX, phaseY } = splitPan(p);
  return {
    x0: (r.x0 - pad - phaseX) / p.scale,
    y0: (r.y0 - pad - phaseY) / p.scale,
    x1: (r.x1 + pad - phaseX) / p.scale,
    y1: (r.y1 + pad - phaseY) / p.scale,
  };
}

export interface SceneRequest<K> {
  placement: LayerPlacement;
  /** Canvas size in device pixels. */
  width: number;
  height: number;
  /** Where anything can be drawn, in layer space. */
  content: PixelRect;
  /** What is drawn besides the placement; compared with `same`. */
  key: K;
  same: (a: K, b: K) => boolean;
  /**
   * A fill under the content. The layer then holds the canvas's finished
   * pixels and replaces the target's where it lies, so the result is the
   * same as drawing fill and content straight onto the target.
   */
  background?: string;
  /**
   * Draws the world content; the context's transform maps world coordinates
   * into the layer and its clip is the part being drawn, given in `regions`
   * as world rectangles.
   */
  render: (ctx: CanvasRenderingContext2D, regions: ReturnType<typeof toWorld>[]) => void;
}

export type SceneOutcome = "empty" | "copied" | "drawn" | "scrolled";

/**
 * One reusable layer. `draw` copies it onto the target and first brings it
 * up to date when needed: a change of content, scale or phase draws the
 * view again (as cheap as drawing straight onto the target); a pan that
 * leaves the layer moves the pixels still inside onto their new place and
 * draws only what came into view, around the view grown by a margin, so the
 * next steps are copies. The canvas is sized once per view size and used
 * from its top-left corner: resizing a canvas costs as much as drawing the
 * whole map.
 */
export function createSceneLayer<K>(makeCanvas: (w: number, h: number) => Canvas2D, budgetFactor = 3) {
  let canvas: Canvas2D | null = null;
  let layer: DrawnLayer | null = null;
  let key: K | null = null;
  let renders = 0;

  const draw = (target: CanvasRenderingContext2D, req: SceneRequest<K>): SceneOutcome => {
    const view = viewRect(req.placement, req.width, req.height);
    const needed = intersect(view, req.content);
    if (emptyRect(needed)) return "empty";
    const { shiftX, shiftY } = splitPan(req.placement);
    const toCanvas = (r: PixelRect) => ({ x0: r.x0 + shiftX, y0: r.y0 + shiftY, x1: r.x1 + shiftX, y1: r.y1 + shiftY });
    const toLayer = (r: PixelRect) => ({ x0: r.x0 - shiftX, y0: r.y0 - shiftY, x1: r.x1 - shiftX, y1: r.y1 - shiftY });
    const m = marginWithin(req.width, req.height, budgetFactor);
    const cw = req.width + 2 * m;
    const ch = req.height + 2 * m;
    if (canvas && (canvas.width !== cw || canvas.height !== ch)) {
      canvas.width = cw;
      canvas.height = ch;
      layer = null;
    }
    // Where the layer now lies on the canvas; null when it cannot be reused.
    const old = layer && key !== null && req.same(key, req.key) ? layerOnCanvas(layer, req.placement) : null;
    let outcome: SceneOutcome = "copied";
    if (!old || !contains(old, toCanvas(needed))) {
      if (!canvas) canvas = makeCanvas(cw, ch);
      const ctx = canvas.getContext("2d");
      if (!ctx) return "empty";
      const rect = intersect(old ? grow(view, m, m) : view, req.content);
      const at = toCanvas(rect);
      const kept = old ? intersect(old, at) : null;
      let parts = [rect];
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      outcome = "drawn";
      if (old && kept && !emptyRect(kept)) {
        // What stays in view moves to its new place in one copy of the canvas onto itself.
        const w = kept.x1 - kept.x0;
        const h = kept.y1 - kept.y0;
        ctx.save();
        ctx.beginPath();
        ctx.rect(kept.x0 - at.x0, kept.y0 - at.y0, w, h);
        ctx.clip();
        ctx.globalCompositeOperation = "copy";
        ctx.drawImage(canvas, kept.x0 - old.x0, kept.y0 - old.y0, w, h, kept.x0 - at.x0, kept.y0 - at.y0, w, h);
        ctx.restore();
        parts = subtract(at, kept).map(toLayer);
        outcome = "scrolled";
      }
      ctx.save();
      ctx.beginPath();
      for (const r of parts) {
        ctx.clearRect(r.x0 - rect.x0, r.y0 - rect.y0, r.x1 - r.x0, r.y1 - r.y0);
        ctx.rect(r.x0 - rect.x0, r.y0 - rect.y0, r.x1 - r.x0, r.y1 - r.y0);
      }
      ctx.clip();
      if (req.background) {
        ctx.fillStyle = req.background;
        for (const r of parts) ctx.fillRect(r.x0 - rect.x0, r.y0 - rect.y0, r.x1 - r.x0, r.y1 - r.y0);
      }
      ctx.setTransform(...layerTransform(req.placement, rect));
      req.render(
        ctx,
        parts.map((r) => toWorld(req.placement, r)),
      );
      ctx.restore();
      layer = {
        placement: req.placement,
        deviceX: at.x0,
        deviceY: at.y0,
        width: rect.x1 - rect.x0,
        height: rect.y1 - rect.y0,
      };
      key = req.key;
      renders += 1;
    }
    // The whole canvas, clipped to the layer's pixels in view: drawing a
    // part of a canvas copies that part out first, a frame's worth of
    // pixels on every pan step.
    const drawn = layerOnCanvas(layer!, req.placement)!;
    const on = intersect(drawn, { x0: 0, y0: 0, x1: req.width, y1: req.height });
    target.save();
    target.setTransform(1, 0, 0, 1, 0, 0);
    target.beginPath();
    target.rect(on.x0, on.y0, Math.max(0, on.x1 - on.x0), Math.max(0, on.y1 - on.y0));
    target.clip();
    if (req.background) target.globalCompositeOperation = "copy";
    target.drawImage(canvas!, drawn.x0, drawn.y0);
    target.restore();
    return outcome;
  };

  return {
    draw,
    /** How many times the layer was drawn or scrolled (for tests and the benchmark). */
    renders: () => renders,
  };
}
