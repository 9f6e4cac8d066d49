// Page-thread costs of the map in Chromium, read from the page's
// performance.measure entries: the landscape's arrival (accept, decode,
// fade), renderStatic per pan step and the per-frame composite while the pin
// is dragged, with 2,000 markers on a 1152×722 map.
//   npm run build && node bench/map.browser.mjs      (TARVIX_UI_DIST, CHROMIUM_PATH)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const markers = Number(process.env.MARKERS ?? 2000);

if (!existsSync(chromiumPath) || !existsSync(join(distDir, "index.html"))) {
  console.log("map browser bench skipped: needs chromium and a built interface");
  process.exit(0);
}

const rnd = makeRandom(3);
const analysis = syntheticAnalysis(markers, rnd);
const params = benchParams;

const bridge = await startFakeBridge({
  distDir,
  answers: {
    ...shellAnswers,
    "plugin:dialog|open": "/bench/corpus.wav",
    prepare_audio: { params, overview: [] },
    analyze_audio: analysis,
    get_waveform_overview: [],
    estimate_analysis_time: 1,
  },
});
const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))] ?? NaN;
  return `n ${v.length}  median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${(v[v.length - 1] ?? NaN).toFixed(2)} ms`;
};

for (const deviceScaleFactor of [1, 2]) {
  // 1678×946 is the window's start-up size; the map is then about 1152×722.
  const page = await browser.newPage({ viewport: { width: 1678, height: 946 }, deviceScaleFactor });
  // No first-run tour offer: it would take the scripted dialog answers.
  await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
  await page.goto(`${bridge.url}/?token=${bridge.token}`);
  await page.waitForSelector('[data-tour="choose-file"]');
  await page.click('[data-tour="choose-file"]');
  const label = ".canvas-header [data-status-label]";
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Source:"), label);
  await page.click('[data-tour="run-analysis"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Analysis"), label, {
    timeout: 60000,
  });
  // The coloured landscape: a reply accepted after the run ended (the
  // grey one may have been superseded before it was computed).
  const doneAt = await page.evaluate(() => performance.now());
  await page.waitForFunction(
    (t) => performance.getEntriesByName("contour landscape accept").some((e) => e.startTime > t),
    doneAt,
    { timeout: 120000 },
  );
  const box = await page.locator("#canvas-2d-map").boundingBox();
  const read = (name) => page.evaluate((n) => performance.getEntriesByName(n).map((e) => e.duration), name);
  const landscape = {
    accept: await read("contour landscape accept"),
    decode: await read("contour landscape decode"),
    fade: await read("contour landscape fade"),
    firstDraw: [],
  };
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  landscape.firstDraw = await page.evaluate(
    (t) =>
      performance
        .getEntriesByName("map renderStatic")
        .filter((e) => e.startTime > t)
        .map((e) => e.duration)
        .slice(-1),
    doneAt,
  );
  await page.evaluate(() => performance.clearMeasures());
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 40; i++) {
    await page.mouse.wheel(i % 2 ? 13 : -7, i % 3 ? 11 : -17);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  const pan = await read("map renderStatic");
  await page.evaluate(() => performance.clearMeasures());
  await page.mouse.down();
  for (let i = 0; i < 60; i++) {
    await page.mouse.move(box.x + 100 + i * 12, box.y + 100 + (i % 20) * 20);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await page.mouse.up();
  const frames = await read("map frame");
  console.log(
    `== map at ${Math.round(box.width)}×${Math.round(box.height)}, ratio ${deviceScaleFactor}, ${markers} markers`,
  );
  console.log(`landscape accept (bitmap):  ${stats(landscape.accept)}`);
  if (landscape.decode.length) console.log(`landscape decode (data URL): ${stats(landscape.decode)}`);
  if (landscape.fade.length) console.log(`landscape fade:             ${stats(landscape.fade)}`);
  console.log(`first renderStatic after:   ${stats(landscape.firstDraw)}`);
  console.log(`renderStatic per pan step:  ${stats(pan)}`);
  console.log(`frame while dragging pin:   ${stats(frames)}`);
  await page.close();
}

await browser.close();
await bridge.close();
