// Page-thread costs of the waveform strip and the contour sequencer in
// Chromium, read from the page's performance.measure entries: the overview of
// 4,096 bins, the overlay with 2,000 sounding segments in "cloud" on a strip
// about 1500 px wide, and, while the sequencer follows a ring of the
// landscape of 2,000 points (160 rings of up to 224 points), the whole frame
// (follow step, pin update, composite) and the follow-path rebuilds; then
// the same drawing and path code alone in a blank page, many times over
// (1500×48 strip, two layers of 2,000 segments, 160 rings of 224 points).
//   npm run build && node bench/waveform.browser.mjs      (TARVIX_UI_DIST, CHROMIUM_PATH)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { goalLine, summary } from "./goal.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const segments = 2000;
const bins = 4096;

if (!existsSync(chromiumPath) || !existsSync(join(distDir, "index.html"))) {
  console.log("waveform browser bench skipped: needs chromium and a built interface");
  process.exit(0);
}

const rnd = makeRandom(5);
const analysis = syntheticAnalysis(segments, rnd);
const overview = Array.from({ length: bins }, (_, i) => {
  const a = Math.abs(Math.sin(i / 37)) * (0.3 + 0.7 * rnd());
  return [-a, a];
}).flat();
const params = benchParams;

const bridge = await startFakeBridge({
  distDir,
  answers: {
    ...shellAnswers,
    "plugin:dialog|open": "/bench/corpus.wav",
    prepare_audio: { params, overview },
    analyze_audio: analysis,
    get_waveform_overview: overview,
    estimate_analysis_time: 1,
  },
});
const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))] ?? NaN;
  return `n ${v.length}  min ${(v[0] ?? NaN).toFixed(2)} ms  median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${(v[v.length - 1] ?? NaN).toFixed(2)} ms`;
};

// Wide enough that the strip is about 1500 px.
const page = await browser.newPage({ viewport: { width: 2050, height: 1000 }, deviceScaleFactor: 1 });
await page.goto(`${bridge.url}/?token=${bridge.token}`);
await page.waitForSelector('[data-tour="choose-file"]');
await page.click('[data-tour="choose-file"]');
const label = ".canvas-header [data-status-label]";
await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Source:"), label);
await page.click('[data-tour="run-analysis"]');
await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Analysis"), label, {
  timeout: 60000,
});
await page.waitForSelector(".waveform__slot-label-text");
const read = (name) => page.evaluate((n) => performance.getEntriesByName(n).map((e) => e.duration), name);
// Resizing redraws the overview in place: a few more samples after the first.
for (let i = 0; i < 10; i++) {
  await page.setViewportSize({ width: i % 2 ? 2050 : 2046, height: 1000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}
await page.setViewportSize({ width: 2050, height: 1000 });
const overviewCost = await read("waveform overview");
const strip = await page.locator(".waveform").boundingBox();

// Cloud with grains reported on every statistics event.
await page.click('[aria-label="Cloud"]');
await page.click(".transport-btn--play");
await page.waitForFunction(
  () => document.querySelector(".transport-btn--play")?.getAttribute("aria-label") === "Stop",
  null,
  { timeout: 30000 },
);
await page.evaluate(() => performance.clearMeasures());
const emit = setInterval(() => {
  const indices = Array.from({ length: 32 }, () => Math.floor(rnd() * segments));
  bridge.emit("cloud_stats", {
    active_events: 32,
    loop_active_idx: -1,
    slot_active_indices: [indices, [], [], []],
    slot_active_phases: [indices.map(() => rnd()), [], [], []],
    slot_active_gains: [indices.map(() => rnd()), [], [], []],
    slot_meters: [0.5, 0, 0, 0],
  });
}, 50);
await page.waitForTimeout(3000);
const overlayCost = await read("waveform overlay");

// The sequencer follows a ring; the mouse rests off the map.
await page.evaluate(() => performance.clearMeasures());
await page.mouse.move(5, 5);
await page.click("text=Contour Sequencer");
await page.mouse.move(5, 5);
await page.waitForTimeout(3000);
const frames = await read("map frame");
const rebuilds = await read("contour follow paths");
clearInterval(emit);

console.log(
  `== waveform strip ${Math.round(strip.width)}×${Math.round(strip.height)}, ${segments} segments, ${bins} overview bins`,
);
console.log(`overview draw:              ${stats(overviewCost)}`);
console.log(`overlay draw in "cloud":    ${stats(overlayCost)}`);
console.log(`== contour sequencer over ${segments} points`);
console.log(`frame (step, pin, map):     ${stats(frames)}`);
console.log(`follow-path rebuild:        ${stats(rebuilds)}`);

// The code alone, without the rest of the page's work.
const bundle = await build({
  configFile: false,
  logLevel: "silent",
  build: {
    write: false,
    minify: false,
    lib: { entry: { bench: join(uiDir, "bench/stripEntry.ts") }, formats: ["iife"], name: "StripBench" },
  },
});
const code = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
const blank = await browser.newPage({ deviceScaleFactor: 1 });
await blank.addScriptTag({ content: code });
const micro = await blank.evaluate(
  ({ segments, bins }) => {
    const { drawOverlay, drawOverview, drawOverviewPerBin, buildFollowPaths } = window.StripBench;
    const canvas = document.createElement("canvas");
    canvas.width = 1500;
    canvas.height = 48;
    document.body.append(canvas);
    const ctx = canvas.getContext("2d");
    const positions = Array.from({ length: segments }, (_, i) => i / segments);
    const layers = [0, 1].map((slot) => ({
      slot,
      color: slot ? "#F0FF00" : "#FF007F",
      positions,
      levels: positions.map((_, i) => 0.03 + 0.97 * Math.exp(-(((i - 1000) / 300) ** 2))),
    }));
    const cloudActive = [0, 1].map((slot) => ({
      slot,
      entries: Array.from({ length: 32 }, (_, k) => ({ segmentIndex: 900 + k * 6, phase: k / 32, gain: 0.5 })),
    }));
    const input = {
      audioRunning: true,
      playMode: "cloud",
      positions,
      layers,
      oneShotEvents: [],
      cloudActive,
      activePlayhead: null,
    };
    const overview = Array.from({ length: bins }, (_, i) => [
      -Math.abs(Math.sin(i / 37)),
      Math.abs(Math.sin(i / 37)),
    ]).flat();
    const rings = Array.from({ length: 160 }, (_, r) => ({
      id: `r${r}`,
      points: Array.from({ length: 224 }, (_, k) => {
        const a = (2 * Math.PI * k) / 224;
        const radius = 0.02 + (r % 40) * 0.005;
        return [0.25 + 0.5 * ((r / 40) % 1) + radius * Math.cos(a), 0.5 + radius * Math.sin(a)];
      }),
    }));
    const time = (n, f) => {
      // Warm-up rounds first, so the timed ones run optimised code.
      for (let i = 0; i < 10; i++) f(i);
      ctx.getImageData(0, 0, 1, 1);
      const out = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        f(i);
        // Make the canvas finish its work inside the timing.
        ctx.getImageData(0, 0, 1, 1);
        out.push(performance.now() - t);
      }
      return out;
    };
    // The overview against its former per-bin colours, in alternating rounds,
    // timed as the page times it: the drawing calls, the canvas's own
    // rasterising left to the flush that follows each one.
    const record = (n, f) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        f();
        out.push(performance.now() - t);
        ctx.getImageData(0, 0, 1, 1);
      }
      return out;
    };
    const overviewOurs = [];
    const overviewPerBin = [];
    for (let round = 0; round < 12; round++) {
      overviewOurs.push(
        ...record(5, () => {
          ctx.clearRect(0, 0, 1500, 48);
          drawOverview(ctx, overview, 1500, 48, "orange-magenta-blue");
        }),
      );
      overviewPerBin.push(
        ...record(5, () => {
          ctx.clearRect(0, 0, 1500, 48);
          drawOverviewPerBin(ctx, overview, 1500, 48, "orange-magenta-blue");
        }),
      );
    }
    return {
      overviewOurs,
      overviewPerBin,
      overlay: time(200, (i) => drawOverlay(ctx, input, 1500, 48, 1000 + i * 16)),
      overview: time(30, () => {
        ctx.clearRect(0, 0, 1500, 48);
        drawOverview(ctx, overview, 1500, 48, "orange-magenta-blue");
      }),
      paths: time(50, (i) => buildFollowPaths(rings, 1152 + (i % 2), 722, 0.5)),
    };
  },
  { segments, bins },
);
console.log("== the drawing and path code alone (blank page)");
console.log(`overlay, 2×${segments} segments, 1500×48: ${stats(micro.overlay)}`);
console.log(`overview, ${bins} bins, 1500×48:         ${stats(micro.overview)}`);
console.log(`follow-path rebuild, 160×224:        ${stats(micro.paths)}`);
const ours = summary(micro.overviewOurs).median;
const perBin = summary(micro.overviewPerBin).median;
console.log(
  `overview, kept colour runs against per-bin colours (median, alternating): Tarvix ${ours.toFixed(2)} ms, per bin ${perBin.toFixed(2)} ms, ratio ${(ours / perBin).toFixed(2)}`,
);
console.log("== goal");
console.log(goalLine("waveform overview draw in the page (median)", summary(overviewCost).median, 10));

await browser.close();
await bridge.close();
