// The landscape worker in Chromium, driven by the page's own client: one
// request for the page's usual map (drawing area 1104×674, extension 2) with
// 2,000 and 20,000 anchor points at device-pixel ratios 1 and 2, timed from
// the request to the main area applied (rings unpacked, main paths parsed)
// and to the outer image applied (the whole landscape), with the worker's
// own split into computing and drawing the outer image.
//   node bench/contour.browser.mjs      (CHROMIUM_PATH, RUNS, PAUSE_MS)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { goalLine, stats, summary } from "./goal.mjs";
import { makeRandom } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const runs = Number(process.env.RUNS ?? 7);
const goalMs = 300;
const pauseMs = Number(process.env.PAUSE_MS ?? 1000);

if (!existsSync(chromiumPath)) {
  console.log("contour browser bench skipped: needs chromium");
  process.exit(0);
}

async function iife(entry, name) {
  const bundle = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: { [name]: entry }, formats: ["iife"], name },
    },
  });
  return (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
}

const workerCode = await iife(join(uiDir, "src/contour/contour.worker.ts"), "ContourWorker");
const clientCode = await iife(join(uiDir, "src/contour/client.ts"), "ContourClient");
const rnd = makeRandom(11);
const anchors = (n) => Array.from({ length: n }, () => [rnd() * 2 - 1, rnd() * 2 - 1]);
const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();
await page.addScriptTag({ content: clientCode });
const figures = [];
for (const n of [2000, 20000]) {
  const points = anchors(n);
  for (const canvasScale of [1, 2]) {
    const answers = await page.evaluate(
      async ({ workerCode, points, canvasScale, runs, pauseMs }) => {
        const url = URL.createObjectURL(new Blob([workerCode], { type: "text/javascript" }));
        let worker = null;
        let timing = {};
        let onApplied = () => {};
        const client = window.ContourClient.createContourClient({
          createWorker: () => {
            worker = new Worker(url);
            // The client's handler, with the worker's own timing noted on the way.
            const proxy = { onmessage: null, onerror: null, postMessage: (m, t) => worker.postMessage(m, t) };
            worker.onmessage = (e) => {
              if (e.data.computeMs !== undefined) timing.computeMs = e.data.computeMs;
              if (e.data.rasterMs !== undefined) timing.rasterMs = e.data.rasterMs;
              proxy.onmessage?.(e);
            };
            return proxy;
          },
          // Applied is when the page would draw it: the redraw the client asks for.
          requestFrame: (cb) => cb(),
          loadImage: () => Promise.reject(new Error("no data URL expected")),
          makePath: (d) => new Path2D(d),
          makeCanvas: (w, h) => new OffscreenCanvas(w, h),
        });
        client.setLastDraw(() => onApplied());
        const ask = (i) =>
          new Promise((resolve) => {
            timing = {};
            let mainMs = NaN;
            onApplied = () => {
              const l = client.landscape();
              const ms = performance.now() - t0;
              if (Number.isNaN(mainMs)) mainMs = ms;
              if (l && (l.image || l.pieces.length > 0)) {
                l.pieces.forEach((p) => p.image.close?.());
                resolve({ mainMs, ms, ...timing, pieces: l.pieces.length });
              }
            };
            const t0 = performance.now();
            client.request({
              keyNumber: i,
              points,
              width: 1104,
              height: 674,
              canvasScale,
              colorMap: "orange-magenta-blue",
              extendedScale: 2,
              greyscaleOnly: false,
              plasmaSeed: 0.6,
            });
          });
        const out = [];
        // The first request compiles the worker's code; it is not counted.
        // The page asks for a landscape when its key changes (a new
        // analysis, seed or size), never back to back, so the requests
        // are a pause apart, which the worker uses to get ready.
        for (let i = 0; i <= runs; i++) {
          out.push(await ask(i + 1));
          await new Promise((r) => setTimeout(r, pauseMs));
        }
        worker?.terminate();
        URL.revokeObjectURL(url);
        return out;
      },
      { workerCode, points, canvasScale, runs, pauseMs },
    );
    const [first, ...replies] = answers;
    console.log(`== ${n} points, ratio ${canvasScale}${replies[0].pieces ? "" : " (one undecorated image)"}`);
    console.log(`first request:       ${first.ms.toFixed(2)} ms (code compiled, canvases fresh)`);
    console.log(`to main area:        ${stats(replies.map((r) => r.mainMs))}`);
    console.log(`to whole landscape:  ${stats(replies.map((r) => r.ms))}`);
    console.log(`worker computing:    ${stats(replies.map((r) => r.computeMs))}`);
    console.log(`worker outer image:  ${stats(replies.map((r) => r.rasterMs ?? NaN))}`);
    figures.push(
      goalLine(
        `contour worker, ${n} points, ratio ${canvasScale}, whole landscape (median)`,
        summary(replies.map((r) => r.ms)).median,
        goalMs,
      ),
      goalLine(
        `contour worker, ${n} points, ratio ${canvasScale}, main area (median)`,
        summary(replies.map((r) => r.mainMs)).median,
        goalMs,
      ),
    );
  }
}
console.log("== goal");
for (const line of figures) console.log(line);
await browser.close();
