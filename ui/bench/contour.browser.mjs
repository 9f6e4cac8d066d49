// The landscape worker in Chromium, as the page runs it: one request for the
// page's usual map (drawing area 1104×674, extension 2) with 2,000 and 20,000
// anchor points at device-pixel ratios 1 and 2, timed from the post to the
// reply applied (field, contours, rings, SVG text, rasterised outer image,
// transfer, the page's parse of the main paths), with the worker's own split
// into computing and rasterising.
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

async function workerCode(entry) {
  const bundle = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: { worker: entry }, formats: ["iife"], name: "ContourWorker" },
    },
  });
  return (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
}

const code = await workerCode(join(uiDir, "src/contour/contour.worker.ts"));
const rnd = makeRandom(11);
const anchors = (n) => Array.from({ length: n }, () => [rnd() * 2 - 1, rnd() * 2 - 1]);
const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();
const figures = [];
for (const n of [2000, 20000]) {
  const points = anchors(n);
  for (const canvasScale of [1, 2]) {
    const answers = await page.evaluate(
      async ({ code, points, canvasScale, runs, pauseMs }) => {
        const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
        const worker = new Worker(url);
        const ask = (token) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            worker.onmessage = (e) => {
              // Applied as the page's client takes it: the main paths parsed once.
              const paths = e.data.contourMainPaths.map((d) => new Path2D(d));
              const ms = performance.now() - t0;
              e.data.bitmap?.close();
              for (const p of e.data.pieces ?? []) p.bitmap.close();
              resolve({
                ms,
                computeMs: e.data.computeMs,
                rasterMs: e.data.rasterMs ?? NaN,
                bitmap: !!(e.data.bitmap || e.data.pieces),
                paths: paths.length,
              });
            };
            worker.postMessage({
              token,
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
        worker.terminate();
        URL.revokeObjectURL(url);
        return out;
      },
      { code, points, canvasScale, runs, pauseMs },
    );
    const [first, ...replies] = answers;
    console.log(`== ${n} points, ratio ${canvasScale}${replies[0].bitmap ? "" : " (data URL fallback)"}`);
    console.log(`first request:     ${first.ms.toFixed(2)} ms (code compiled, canvases fresh)`);
    console.log(`request to reply:  ${stats(replies.map((r) => r.ms))}`);
    console.log(`worker computing:  ${stats(replies.map((r) => r.computeMs))}`);
    console.log(`worker rasterising: ${stats(replies.map((r) => r.rasterMs))}`);
    figures.push(
      goalLine(
        `contour worker, ${n} points, ratio ${canvasScale} (median)`,
        summary(replies.map((r) => r.ms)).median,
        goalMs,
      ),
    );
  }
}
console.log("== goal");
for (const line of figures) console.log(line);
await browser.close();
