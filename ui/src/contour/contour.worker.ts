/// <reference lib="webworker" />
/*
 * The contour landscape worker: one answer per request, computed in full;
 * the client keeps only the newest.
 */
import { buildLandscape, fullSvg, outerSvg, rasterSize, wireParts, type LandscapeRequest } from "./landscape";
import { prepareSpareCanvases, rasteriseOuter } from "./raster";

declare const self: DedicatedWorkerGlobalScope;

let warned = false;

/**
 * Answers in two posts: the main paths and rings as soon as they are
 * computed, so the page shows the main area at once, then the outer image
 * (`outerOnly`) once drawn.
 */
export async function answer(req: LandscapeRequest, post: (reply: unknown, transfer: Transferable[]) => void) {
  const t0 = performance.now();
  const landscape = buildLandscape(req);
  const { transfer, ...fields } = wireParts(req, landscape);
  const [w, h] = rasterSize(req);
  const t1 = performance.now();
  const canDraw = typeof OffscreenCanvas !== "undefined" && typeof Path2D !== "undefined";
  if (canDraw) post({ ...fields, computeMs: t1 - t0 }, transfer);
  const outerOf = canDraw ? { token: req.token, outerOnly: true } : fields;
  try {
    const outer = await rasteriseOuter(landscape, () => outerSvg(landscape, req.width, req.height), w, h);
    const timing = { computeMs: t1 - t0, rasterMs: performance.now() - t1 };
    const more = canDraw ? [] : transfer;
    if (outer.faded) {
      post({ ...outerOf, pieces: outer.pieces, imageW: w, imageH: h, faded: true, ...timing }, [
        ...more,
        ...outer.pieces.map((p) => p.bitmap),
      ]);
      prepareSpareCanvases(outer.pieces.map((p) => p.image));
    } else {
      post({ ...outerOf, bitmap: outer.bitmap, bitmapW: w, bitmapH: h, faded: false, ...timing }, [
        ...more,
        outer.bitmap,
      ]);
    }
  } catch (error) {
    const name = (error as { name?: string } | null)?.name;
    if (!warned && name !== "InvalidStateError" && name !== "EncodingError") {
      warned = true;
      console.warn("[contour worker] ImageBitmap rasterisation unavailable, falling back to data-URL", error);
    }
    const svgString = fullSvg(landscape, req.width, req.height);
    const dataUrl = `data:image/svg+xml;utf8,${encodeURIComponent(svgString)}`;
    post({ ...outerOf, svgString, dataUrl, computeMs: t1 - t0 }, canDraw ? [] : transfer);
  }
}

/*
 * Requests that arrive while one is computed are superseded: only the newest
 * waiting one runs next, so a burst of resizes costs one computation more,
 * not one per step. The client ignores every reply but the newest anyway.
 */
let waiting: LandscapeRequest | null = null;
let scheduled = false;

function runNewest() {
  scheduled = false;
  const req = waiting;
  waiting = null;
  if (!req) return;
  answer(req, (reply, transfer) => self.postMessage(reply, transfer)).catch((error) =>
    console.error("[contour worker]", error),
  );
}

if (typeof self !== "undefined" && typeof (self as { postMessage?: unknown }).postMessage === "function") {
  self.onmessage = (event: MessageEvent<LandscapeRequest>) => {
    waiting = event.data;
    if (!scheduled) {
      scheduled = true;
      setTimeout(runNewest, 0);
    }
  };
}
