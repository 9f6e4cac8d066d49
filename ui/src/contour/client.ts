/*
 * The page's side of the landscape: asks the worker only when the key
 * changes, keeps only the reply to the newest request, keeps the image and
 * the main paths ready to draw, and caches the faded outer image.
 */
import { createSmallStore } from "../state/smallStore";
import { applyOuterFade } from "./fade";
import { flatPoints, unpackRings, type ContourRing, type LandscapeReply, type LandscapeRequest } from "./landscape";

export interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

type Drawable = CanvasImageSource & { close?: () => void };
type Canvas2D = { getContext(kind: "2d"): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null };

export interface ContourClientDeps {
  createWorker(): WorkerLike;
  requestFrame(callback: () => void): unknown;
  /** Decodes a data URL; resolves with the image and its natural size. */
  loadImage(url: string): Promise<{ image: Drawable; width: number; height: number }>;
  makePath(d: string): Path2D;
  makeCanvas(width: number, height: number): CanvasImageSource & Canvas2D;
}

export interface LandscapeAsk {
  /** `mapAnchorKey`, or −1 for the greyscale landscape. */
  keyNumber: number;
  points: LandscapeRequest["points"];
  width: number;
  height: number;
  canvasScale: number;
  colorMap: string;
  extendedScale: number;
  greyscaleOnly: boolean;
  plasmaSeed: number;
}

export interface PixelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A piece of the outer image: where its image lies (image pixels) and the part it stands for, or null for all of it. */
export interface OuterImagePiece {
  image: CanvasImageSource;
  at: PixelBox;
  core: PixelBox | null;
}

/** The faded outer image of width × height pixels, as pieces. */
export interface OuterImage {
  width: number;
  height: number;
  pieces: readonly OuterImagePiece[];
}

export interface ReadyLandscape {
  /** The whole undecorated image, or null when the worker sent it faded in pieces. */
  image: Drawable | null;
  imageW: number;
  imageH: number;
  /** The faded pieces as they came (prefaded), else empty. */
  pieces: readonly (OuterImagePiece & { image: Drawable })[];
  paths: Path2D[];
  strokes: string[];
  gridW: number;
  gridH: number;
  clip: { x: number; y: number; w: number; h: number };
  key: string;
  /** The worker already faded the image and cut out the main area. */
  prefaded: boolean;
}

export function landscapeKey(a: LandscapeAsk): string {
  const seed = Math.round(a.plasmaSeed * 100) / 100;
  return [a.keyNumber, Math.round(a.width), Math.round(a.height), a.canvasScale, a.greyscaleOnly ? 1 : 0, seed].join(
    "-",
  );
}

// Page-thread costs per landscape, as performance entries for the benchmark.
const measureStart = () => (typeof performance === "undefined" ? 0 : performance.now());
const measure = (name: string, start: number) => {
  if (typeof performance !== "undefined" && performance.measure) performance.measure(name, { start });
};

export function createContourClient(deps: ContourClientDeps) {
  let worker: WorkerLike | null = null;
  let lastKey: string | null = null;
  let token = 0;
  let current: ReadyLandscape | null = null;
  let faded: { key: string; outer: OuterImage } | null = null;
  let lastDraw: (() => void) | null = null;
  /** The request whose main part `current` shows. */
  let mainToken = 0;
  const keyByToken = new Map<number, string>();

  const rings = createSmallStore(
    { rings: [] as ContourRing[], version: 0 },
    { rings: (s) => s.rings, version: (s) => s.version },
    {
      accept: (set, _s, next: ContourRing[]) => {
        set("rings", next);
        set("version", (v) => v + 1);
      },
    },
  );

  const ensureWorker = () => {
    if (worker) return worker;
    worker = deps.createWorker();
    worker.onmessage = (event) => handleReply(event.data as LandscapeReply);
    worker.onerror = (event) => console.error("[contour worker]", event.message ?? event);
    return worker;
  };

  const release = (l: ReadyLandscape | null) => {
    l?.image?.close?.();
    l?.pieces.forEach((p) => p.image.close?.());
  };

  const redraw = () => {
    if (!lastDraw) return;
    const draw = lastDraw;
    deps.requestFrame(() => draw());
  };

  const acceptRings = (reply: LandscapeReply) =>
    rings.actions.accept(
      reply.contourRings ??
        (reply.contourRingIds && reply.contourRingPoints && reply.contourRingEnds
          ? unpackRings({
              contourRingIds: reply.contourRingIds,
              contourRingPoints: reply.contourRingPoints,
              contourRingEnds: reply.contourRingEnds,
            })
          : []),
    );

  /** The landscape's main paths, strokes and grid; its outer image follows. */
  const acceptMain = (reply: LandscapeReply) => {
    release(current);
    mainToken = reply.token;
    const gridW = reply.extGridW;
    const gridH = reply.extGridH;
    const clipValid = [
      reply.contourMainClipX,
      reply.contourMainClipY,
      reply.contourMainClipW,
      reply.contourMainClipH,
    ].every((v) => typeof v === "number" && Number.isFinite(v));
    current = {
      image: null,
      imageW: 0,
      imageH: 0,
      pieces: [],
      paths: reply.contourMainPaths.map((d) => deps.makePath(d)),
      strokes: reply.contourMainStrokes,
      gridW,
      gridH,
      clip: clipValid
        ? { x: reply.contourMainClipX, y: reply.contourMainClipY, w: reply.contourMainClipW, h: reply.contourMainClipH }
        : { x: 0, y: 0, w: gridW, h: gridH },
      key: keyByToken.get(reply.token) ?? String(reply.token),
      prefaded: true,
    };
    faded = null;
  };

  /** The outer image of the current landscape: undecorated (`image`), or faded as `pieces`. */
  const acceptOuter = (
    image: Drawable | null,
    imageW: number,
    imageH: number,
    pieces: ReadyLandscape["pieces"] = [],
  ) => {
    if (!current) return;
    release({ ...current, paths: [] });
    current = { ...current, image, imageW, imageH, pieces, prefaded: image === null };
    faded = current.prefaded ? { key: current.key, outer: { width: imageW, height: imageH, pieces } } : null;
  };

  function handleReply(reply: LandscapeReply) {
    if (!reply || reply.token !== token) return;
    const started = measureStart();
    if (reply.dataUrl && !reply.outerOnly && !reply.bitmap && !reply.pieces) {
      // The last resort shows the landscape whole, once its image is decoded.
      const expected = reply.token;
      deps.loadImage(reply.dataUrl).then(
        ({ image, width, height }) => {
          measure("contour landscape decode", started);
          if (expected !== token) return;
          acceptRings(reply);
          acceptMain(reply);
          acceptOuter(image, width, height);
          redraw();
        },
        (error) => console.error("[contour worker] landscape image failed to load", error),
      );
      return;
    }
    if (!reply.outerOnly) {
      acceptRings(reply);
      acceptMain(reply);
    } else if (mainToken !== reply.token) return;
    if (reply.faded === true && (reply.pieces || reply.bitmap)) {
      const w = reply.imageW ?? reply.bitmapW ?? reply.bitmap?.width ?? 0;
      const h = reply.imageH ?? reply.bitmapH ?? reply.bitmap?.height ?? 0;
      const pieces = reply.pieces
        ? reply.pieces.map((p) => ({ image: p.bitmap as Drawable, at: p.image, core: p.core }))
        : [{ image: reply.bitmap as Drawable, at: { x: 0, y: 0, w, h }, core: null }];
      acceptOuter(null, w, h, pieces);
    } else if (reply.bitmap) {
      acceptOuter(reply.bitmap as Drawable, reply.bitmapW ?? reply.bitmap.width, reply.bitmapH ?? reply.bitmap.height);
    } else if (reply.dataUrl) {
      const expected = reply.token;
      deps.loadImage(reply.dataUrl).then(
        ({ image, width, height }) => {
          measure("contour landscape decode", started);
          if (expected !== token || mainToken !== expected) return;
          acceptOuter(image, width, height);
          redraw();
        },
        (error) => console.error("[contour worker] landscape image failed to load", error),
      );
      measure("contour landscape accept", started);
      return;
    }
    redraw();
    // "accept" marks a whole landscape applied; a main part whose outer image follows has a mark of its own.
    const outerFollows = !reply.outerOnly && !reply.pieces && !reply.bitmap;
    measure(outerFollows ? "contour landscape main" : "contour landscape accept", started);
  }

  return {
    /** Posts a request when the key changed; answers whether it did. */
    request(ask: LandscapeAsk): boolean {
      const key = landscapeKey(ask);
      if (key === lastKey) return false;
      lastKey = key;
      token += 1;
      keyByToken.clear();
      keyByToken.set(token, key);
      // Flat and transferred: 20,000 pairs cloned one by one cost the page and the worker more than the copy.
      const points = ask.points instanceof Float64Array ? ask.points.slice() : flatPoints(ask.points);
      const message: LandscapeRequest = {
        token,
        points,
        width: ask.width,
        height: ask.height,
        canvasScale: ask.canvasScale,
        colorMap: ask.colorMap,
        extendedScale: ask.extendedScale,
        greyscaleOnly: ask.greyscaleOnly,
        plasmaSeed: ask.plasmaSeed,
      };
      ensureWorker().postMessage(message, [points.buffer]);
      return true;
    },
    handleReply,
    landscape: (): ReadyLandscape | null => current,
    ready: () => current !== null,
    /** The outer image faded towards its edges with the main area cut out; cached per landscape. */
    fadedImage(): OuterImage | null {
      const l = current;
      if (!l || l.imageW <= 1 || l.imageH <= 1) return null;
      if (l.prefaded) return faded?.outer ?? null;
      if (!l.image) return null;
      const key = [l.key, l.imageW, l.imageH, l.clip.x, l.clip.y, l.clip.w, l.clip.h, l.gridW, l.gridH].join("|");
      if (faded?.key === key) return faded.outer;
      const started = measureStart();
      const canvas = deps.makeCanvas(l.imageW, l.imageH);
      const ctx = canvas.getContext("2d");
      if (!ctx) return null;
      ctx.drawImage(l.image, 0, 0, l.imageW, l.imageH);
      applyOuterFade(ctx, l);
      const outer: OuterImage = {
        width: l.imageW,
        height: l.imageH,
        pieces: [{ image: canvas, at: { x: 0, y: 0, w: l.imageW, h: l.imageH }, core: null }],
      };
      faded = { key, outer };
      measure("contour landscape fade", started);
      return outer;
    },
    /** The drawing to repeat when a newer landscape arrives. */
    setLastDraw(draw: () => void) {
      lastDraw = draw;
    },
    ringVersion: rings.get.version,
    getContourRingSnapshot: () => ({
      version: rings.get.version(),
      rings: rings.get
        .rings()
        .map((r) => ({ id: r.id, points: r.points.map((p) => [p[0], p[1]] as [number, number]) })),
    }),
    currentToken: () => token,
  };
}

export type ContourClient = ReturnType<typeof createContourClient>;

/** The page's worker and image facilities. */
export function browserContourDeps(): ContourClientDeps {
  return {
    createWorker: () =>
      new Worker(new URL("./contour.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike,
    requestFrame: (cb) => requestAnimationFrame(() => cb()),
    loadImage: (url) =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve({ image: img, width: img.naturalWidth, height: img.naturalHeight });
        img.onerror = (e) => reject(e);
        img.src = url;
      }),
    makePath: (d) => new Path2D(d),
    makeCanvas: (w, h) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      return c;
    },
  };
}
