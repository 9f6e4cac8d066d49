// The grid layout in Chromium: four layers of 500 segments each (answered by
// the stand-in bridge), the layout pass from the click on "mode" to "Grid
// layout applied." with the batch computed by the real back end on the GPU
// (lavapipe here), and a Shift-drag of 500 selected points with the page's
// frame intervals and renderStatic times while it runs.
//   npm run build && BRIDGE=../build/tarvix-bridge node bench/grid.browser.mjs
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startBridge } from "../e2e/bridgeSession.mjs";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const bridgeBin = process.env.BRIDGE ?? join(uiDir, "..", "build", "tarvix-bridge");
const perSlot = Number(process.env.POINTS_PER_LAYER ?? 500);

if (!existsSync(chromiumPath) || !existsSync(join(distDir, "index.html")) || !existsSync(bridgeBin)) {
  console.log("grid browser bench skipped: needs chromium, a built interface and tarvix-bridge");
  process.exit(0);
}

const rnd = makeRandom(11);
const analysisFor = () => syntheticAnalysis(perSlot, rnd);
const analyses = new Map();
const params = benchParams;

// The grid batch goes to the real back end; its per-layer events come back through the stand-in.
const real = await startBridge(bridgeBin, mkdtempSync(join(tmpdir(), "tarvix-grid-bench-")));
const realEvents = await real.listenEvents();
let chosen = 0;
let answered = 0;
const fake = await startFakeBridge({
  distDir,
  answers: {
    ...shellAnswers,
    "plugin:dialog|open": () => `/bench/layer${++chosen}.wav`,
    prepare_audio: { params, overview: [] },
    analyze_audio: (args) => {
      if (!analyses.has(args.path)) analyses.set(args.path, analysisFor());
      return analyses.get(args.path);
    },
    get_waveform_overview: [],
    estimate_analysis_time: 1,
    compute_grid_points_batch: async (args) => {
      const from = realEvents.events.length;
      const answer = await real.invoke("compute_grid_points_batch", args);
      for (const e of realEvents.events.slice(from)) fake.emit(e.name, e.payload);
      answered++;
      return answer ?? new Error("grid batch failed");
    },
  },
});

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))] ?? NaN;
  return `n ${v.length}  median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${(v[v.length - 1] ?? NaN).toFixed(2)} ms`;
};

const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1678, height: 946 } });
// No first-run tour offer: it would take the scripted dialog answers.
await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
await page.goto(`${fake.url}/?token=${fake.token}`);
await page.waitForSelector('[data-tour="choose-file"]');
const label = ".canvas-header [data-status-label]";
for (let layer = 1; layer <= 4; layer++) {
  await page.click('[data-tour="choose-file"]');
  await page.waitForFunction(
    ([sel, n]) => document.querySelector(sel)?.textContent?.startsWith(`Source: layer${n}.wav`),
    [label, layer],
    { timeout: 60000 },
  );
  await page.click('[data-tour="run-analysis"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Analysis"), label, {
    timeout: 60000,
  });
}

await page.click('[data-tour="layout-menu"]');
await page.waitForSelector('[data-grid-control="mode"]:not([disabled])');
const passes = [];
const answers = [];
for (let i = 0; i < 3; i++) {
  // A new oversampling each time, so the cache never answers.
  if (i > 0) {
    await page.click('[data-grid-control="mode"]');
    await page.waitForFunction(
      () => document.querySelector('[data-grid-control="mode"] .grid-layout-controls__value')?.textContent === "pca",
    );
    await page.click('[data-grid-control="mode"]');
    await page.waitForSelector('[data-grid-control="oversample"]:not([disabled])');
  }
  const before = answered;
  const t0 = Date.now();
  await page.click(i === 0 ? '[data-grid-control="mode"]' : '[data-grid-control="oversample"]');
  while (answered === before) await new Promise((r) => setTimeout(r, 5));
  answers.push(Date.now() - t0);
  await page.waitForFunction(
    (sel) => /^Grid layout (applied|failed)/.test(document.querySelector(sel)?.textContent ?? ""),
    label,
    {
      timeout: 120000,
    },
  );
  passes.push(Date.now() - t0);
  const text = await page.textContent(label);
  if (!text.startsWith("Grid layout applied")) throw new Error(text);
}
console.log(`== grid pass, 4 layers × ${perSlot} points, click to the batch's answer: ${stats(answers)}`);
console.log(`   click to "Grid layout applied." in the status label (refreshed every 250 ms): ${stats(passes)}`);

// Back to pca, select about a quarter of the points (some 500) with a Shift marquee and drag them.
await page.click('[data-grid-control="mode"]');
await page.waitForTimeout(500);
const box = await page.locator("#canvas-2d-map").boundingBox();
await page.keyboard.down("Shift");
// Inside the wrap's rounded corners and below the editing indicator.
await page.mouse.move(box.x + 4, box.y + 40);
await page.mouse.down();
await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 20, { steps: 10 });
await page.mouse.up();
const selected = await page.textContent(".edit-points-indicator");
if (process.env.GRID_BENCH_SHOT) await page.screenshot({ path: process.env.GRID_BENCH_SHOT });
await page.evaluate(() => {
  performance.clearMeasures();
  window.__intervals = [];
  let last = performance.now();
  const tick = (t) => {
    window.__intervals.push(t - last);
    last = t;
    window.__tick = requestAnimationFrame(tick);
  };
  window.__tick = requestAnimationFrame(tick);
});
// Press in the middle of the selection: one of its points lies within 22 px.
const [cx, cy] = [box.x + box.width / 4, box.y + box.height / 4 + 30];
await page.mouse.move(cx, cy);
const drag = async () => {
  await page.mouse.down();
  for (let i = 0; i < 90; i++) {
    await page.mouse.move(cx + Math.sin(i / 8) * 120, cy + Math.cos(i / 11) * 60);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await page.mouse.up();
};
await drag();
await page.keyboard.up("Shift");
const { intervals, renders, frames } = await page.evaluate(() => {
  cancelAnimationFrame(window.__tick);
  const read = (n) => performance.getEntriesByName(n).map((e) => e.duration);
  return { intervals: window.__intervals.slice(1), renders: read("map renderStatic"), frames: read("map frame") };
});
const dragged = await page.textContent(".edit-points-indicator").catch(() => "");
console.log(`== Shift-drag of the selection (${selected?.trim()}; ${dragged ? "still editing" : "ended"})`);
console.log(`frame interval:            ${stats(intervals)}`);
console.log(`renderStatic per move:     ${stats(renders)}`);
console.log(`composite per frame:       ${stats(frames)}`);

await browser.close();
await fake.close();
await realEvents.close();
real.stop();
