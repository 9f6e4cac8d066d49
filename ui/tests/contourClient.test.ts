import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { createContourClient, landscapeKey, type LandscapeAsk } from "../src/contour/client";
import type { LandscapeReply } from "../src/contour/landscape";

const ask = (over: Partial<LandscapeAsk> = {}): LandscapeAsk => ({
  keyNumber: 3,
  points: [[0, 0]],
  width: 1152,
  height: 722,
  canvasScale: 2,
  colorMap: "orange-magenta-blue",
  extendedScale: 2,
  greyscaleOnly: false,
  plasmaSeed: 0.6,
  ...over,
});

const reply = (token: number, over: Partial<LandscapeReply> = {}): LandscapeReply => ({
  token,
  svgString: "<svg/>",
  contourRings: [
    {
      id: "0-0-0",
      points: [
        [0, 0],
        [1, 0],
        [0, 1],
      ],
    },
  ],
  contourMainPaths: ["M0,0L1,1Z"],
  contourMainStrokes: ["rgb(1,2,3)"],
  contourMainClipX: 10,
  contourMainClipY: 5,
  contourMainClipW: 20,
  contourMainClipH: 10,
  extGridW: 40,
  extGridH: 20,
  ...over,
});

function setup() {
  const posted: { token: number; points?: unknown }[] = [];
  const transfers: (Transferable[] | undefined)[] = [];
  const loads: { url: string; resolve: () => void }[] = [];
  const frames: (() => void)[] = [];
  const client = createRoot(() =>
    createContourClient({
      createWorker: () => ({
        postMessage: (m, t) => {
          posted.push(m as { token: number });
          transfers.push(t);
        },
        onmessage: null,
        onerror: null,
      }),
      requestFrame: (cb) => frames.push(cb),
      loadImage: (url) =>
        new Promise((resolve) =>
          loads.push({ url, resolve: () => resolve({ image: { tag: url } as never, width: 80, height: 40 }) }),
        ),
      makePath: (d) => ({ d }) as never,
      makeCanvas: () => ({ getContext: () => null }) as never,
    }),
  );
  return { client, posted, transfers, loads, frames };
}

describe("landscape requests", () => {
  it("are keyed by anchor key, size, ratio, greyscale and the seed to 2 decimals", () => {
    expect(landscapeKey(ask())).toBe("3-1152-722-2-0-0.6");
    expect(landscapeKey(ask({ keyNumber: -1, greyscaleOnly: true, width: 1151.6, plasmaSeed: 0.6049 }))).toBe(
      "-1-1152-722-2-1-0.6",
    );
  });

  it("send nothing for a repeated key, even with other points or extension", () => {
    const { client, posted } = setup();
    expect(client.request(ask())).toBe(true);
    expect(client.request(ask({ points: [[1, 1]], extendedScale: 3 }))).toBe(false);
    expect(client.request(ask({ plasmaSeed: 0.9 }))).toBe(true);
    expect(posted.map((m) => m.token)).toEqual([1, 2]);
  });

  it("send the points flat in a buffer of their own, transferred", () => {
    const { client, posted, transfers } = setup();
    const points: [number, number][] = [
      [0.5, -1],
      [2, 3.25],
    ];
    client.request(ask({ points }));
    const sent = posted[0].points as Float64Array;
    expect(Array.from(sent)).toEqual([0.5, -1, 2, 3.25]);
    expect(transfers[0]).toEqual([sent.buffer]);
    const flat = Float64Array.from([1, 2]);
    client.request(ask({ points: flat, keyNumber: 8 }));
    expect(posted[1].points).not.toBe(flat);
    expect(Array.from(flat)).toEqual([1, 2]);
  });
});

describe("landscape replies", () => {
  it("of two requests only the second applies, even when the first arrives later", async () => {
    const { client, loads } = setup();
    client.request(ask());
    client.request(ask({ keyNumber: 4 }));
    client.handleReply(reply(2, { dataUrl: "data:second" }));
    client.handleReply(reply(1, { dataUrl: "data:first", contourRings: [] }));
    expect(loads.map((l) => l.url)).toEqual(["data:second"]);
    loads[0].resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(client.landscape()?.image).toEqual({ tag: "data:second" });
    expect(client.getContourRingSnapshot()).toEqual({
      version: 1,
      rings: [
        {
          id: "0-0-0",
          points: [
            [0, 0],
            [1, 0],
            [0, 1],
          ],
        },
      ],
    });
  });

  it("drops a decoded image whose request was overtaken meanwhile", async () => {
    const { client, loads } = setup();
    client.request(ask());
    client.handleReply(reply(1, { dataUrl: "data:first" }));
    client.request(ask({ keyNumber: 9 }));
    loads[0].resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(client.ready()).toBe(false);
  });

  it("keeps a bitmap, releases the previous one and repeats the last drawing", () => {
    const { client, frames } = setup();
    const draw = vi.fn();
    client.setLastDraw(draw);
    const first = { width: 8, height: 4, close: vi.fn() };
    client.request(ask());
    client.handleReply(reply(1, { bitmap: first as never, bitmapW: 8, bitmapH: 4 }));
    expect(client.landscape()).toMatchObject({ imageW: 8, imageH: 4, gridW: 40, strokes: ["rgb(1,2,3)"] });
    client.request(ask({ keyNumber: 5 }));
    client.handleReply(reply(2, { bitmap: { width: 8, height: 4 } as never, contourMainClipW: undefined as never }));
    expect(first.close).toHaveBeenCalled();
    expect(client.landscape()?.clip).toEqual({ x: 0, y: 0, w: 40, h: 20 });
    frames.forEach((f) => f());
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it("uses a bitmap the worker already faded as it is", () => {
    const { client } = setup();
    const bitmap = { width: 8, height: 4 };
    client.request(ask());
    client.handleReply(reply(1, { bitmap: bitmap as never, bitmapW: 8, bitmapH: 4, faded: true }));
    expect(client.fadedImage()).toEqual({
      width: 8,
      height: 4,
      pieces: [{ image: bitmap, at: { x: 0, y: 0, w: 8, h: 4 }, core: null }],
    });
  });

  it("uses faded pieces as they come, the same image each time, and releases them with their landscape", () => {
    const { client } = setup();
    const bitmaps = [0, 1].map(() => ({ width: 8, height: 4, close: vi.fn() }));
    const pieces = [
      { bitmap: bitmaps[0], image: { x: 0, y: 0, w: 80, h: 11 }, core: { x: 0, y: 0, w: 80, h: 10 } },
      { bitmap: bitmaps[1], image: { x: 0, y: 9, w: 80, h: 11 }, core: { x: 0, y: 10, w: 80, h: 10 } },
    ];
    client.request(ask());
    client.handleReply(reply(1, { pieces: pieces as never, imageW: 80, imageH: 20, faded: true }));
    const outer = client.fadedImage();
    expect(outer).toEqual({
      width: 80,
      height: 20,
      pieces: pieces.map((p) => ({ image: p.bitmap, at: p.image, core: p.core })),
    });
    expect(client.fadedImage()).toBe(outer);
    expect(client.landscape()).toMatchObject({ image: null, imageW: 80, imageH: 20, prefaded: true });
    client.request(ask({ keyNumber: 5 }));
    client.handleReply(reply(2, { pieces: [], imageW: 80, imageH: 20, faded: true }));
    for (const b of bitmaps) expect(b.close).toHaveBeenCalledTimes(1);
    expect(client.fadedImage()).toEqual({ width: 80, height: 20, pieces: [] });
  });

  it("show the main area first and the outer image when it follows, for the same request only", () => {
    const { client, frames } = setup();
    const draw = vi.fn();
    client.setLastDraw(draw);
    client.request(ask());
    const { contourRings, ...main } = reply(1);
    client.handleReply({
      ...main,
      contourRingIds: contourRings!.map((r) => r.id),
      contourRingPoints: Float64Array.from(contourRings!.flatMap((r) => r.points.flat())),
      contourRingEnds: Uint32Array.from([3]),
    });
    expect(client.landscape()).toMatchObject({ image: null, pieces: [], strokes: ["rgb(1,2,3)"], prefaded: true });
    expect(client.fadedImage()).toBeNull();
    expect(client.getContourRingSnapshot().rings).toEqual(contourRings);
    const paths = client.landscape()!.paths;
    const bitmap = { width: 8, height: 4, close: vi.fn() };
    const piece = { bitmap, image: { x: 0, y: 0, w: 80, h: 20 }, core: { x: 0, y: 0, w: 80, h: 20 } };
    const outer = { token: 1, outerOnly: true, pieces: [piece] as never, imageW: 80, imageH: 20, faded: true };
    client.handleReply(outer as never);
    expect(client.landscape()).toMatchObject({ imageW: 80, imageH: 20, prefaded: true });
    expect(client.landscape()!.paths).toBe(paths);
    expect(client.fadedImage()).toEqual({
      width: 80,
      height: 20,
      pieces: [{ image: bitmap, at: piece.image, core: piece.core }],
    });
    expect(client.getContourRingSnapshot().version).toBe(1);
    frames.forEach((f) => f());
    expect(draw).toHaveBeenCalledTimes(2);
    // The outer image of a request whose main part was overtaken is not shown.
    client.request(ask({ keyNumber: 4 }));
    client.request(ask({ keyNumber: 5 }));
    client.handleReply({ ...outer, token: 3 } as never);
    expect(client.landscape()!.pieces[0].image).toBe(bitmap);
    client.handleReply({ ...main, token: 3 });
    expect(bitmap.close).toHaveBeenCalledTimes(1);
    expect(client.fadedImage()).toBeNull();
  });
  it("mark a landscape accepted once its outer image is applied, its main part under a mark of its own", () => {
    performance.clearMeasures();
    const { client } = setup();
    const count = (name: string) => performance.getEntriesByName(name).length;
    client.request(ask());
    client.handleReply(reply(1, { svgString: undefined }));
    expect([count("contour landscape main"), count("contour landscape accept")]).toEqual([1, 0]);
    const bitmap = { width: 8, height: 4, close: vi.fn() };
    const piece = { bitmap, image: { x: 0, y: 0, w: 80, h: 20 }, core: { x: 0, y: 0, w: 80, h: 20 } };
    client.handleReply({ token: 1, outerOnly: true, pieces: [piece], imageW: 80, imageH: 20, faded: true } as never);
    expect([count("contour landscape main"), count("contour landscape accept")]).toEqual([1, 1]);
    // A reply carrying the whole landscape is one acceptance.
    client.request(ask({ keyNumber: 4 }));
    client.handleReply(reply(2, { bitmap: bitmap as never, bitmapW: 8, bitmapH: 4 }));
    expect([count("contour landscape main"), count("contour landscape accept")]).toEqual([1, 2]);
  });
});
