// Page-thread costs of the map in Chromium, read from the page's
// performance.measure entries: the landscape's arrival (accept, decode,
// fade), the static layer per pan step and the per-frame composite while the
// pin is dragged, with 2,000 markers, at device-pixel ratios 1 and 2.
//
// A pan step is renderStatic plus the composite of the next frame: the
// canvas records its drawing and rasterises it when the composite copies the
// offscreen canvas, so renderStatic alone would leave most of the work out.
// Steps are taken back and forth (as a hand on a trackpad does) and then in
// one direction (which walks the view out of any cached area), at zoom 1
// and zoom 2.
//   npm run build && node bench/map.browser.mjs      (TARVIX_UI_DIST, CHROMIUM_PATH, MARKERS)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { goalLine, stats, summary } from "./goal.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const markers = Number(process.env.MARKERS ?? 2000);
/** The goal for one pan step at ratio 2, median. */
const panGoalMs = 16;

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

const nextFrame = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

/** Each wheel step's renderStatic plus the first composite after it, in ms. */
async function panSteps(page, deltas) {
  const costs = [];
  for (const [dx, dy] of deltas) {
    const since = await page.evaluate(() => performance.now());
    await page.mouse.wheel(dx, dy);
    await nextFrame(page);
    const cost = await page.evaluate((t) => {
      const statics = performance.getEntriesByName("map renderStatic").filter((e) => e.startTime >= t);
      if (statics.length === 0) return null;
      const last = statics[statics.length - 1];
      const frame = performance
        .getEntriesByName("map frame")
        .find((e) => e.startTime >= last.startTime + last.duration);
      return statics.reduce((s, e) => s + e.duration, 0) + (frame?.duration ?? 0);
    }, since);
    if (cost !== null) costs.push(cost);
  }
  return costs;
}

const backAndForth = Array.from({ length: 40 }, (_, i) => [i % 2 ? 13 : -7, i % 3 ? 11 : -17]);
const oneWay = Array.from({ length: 60 }, () => [-13, -4]);
const figures = [];

for (const deviceScaleFactor of [1, 2]) {
  // 1678×946 is the window's start-up size.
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
  await nextFrame(page);
  landscape.firstDraw = await page.evaluate(
    (t) =>
      performance
        .getEntriesByName("map renderStatic")
        .filter((e) => e.startTime > t)
        .map((e) => e.duration)
        .slice(-1),
    doneAt,
  );
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const pans = {};
  for (const zoom of [1, 2]) {
    await page.keyboard.press("Home");
    for (let i = 0; i < Math.round((zoom - 1) * 10); i++) await page.keyboard.press("=");
    await nextFrame(page);
    pans[zoom] = { backAndForth: await panSteps(page, backAndForth), oneWay: await panSteps(page, oneWay) };
  }
  await page.keyboard.press("Home");
  await nextFrame(page);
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
  for (const zoom of [1, 2]) {
    console.log(`pan step, zoom ${zoom}, back and forth: ${stats(pans[zoom].backAndForth)}`);
    console.log(`pan step, zoom ${zoom}, one way:        ${stats(pans[zoom].oneWay)}`);
    if (deviceScaleFactor === 2) {
      const all = [...pans[zoom].backAndForth, ...pans[zoom].oneWay];
      figures.push(goalLine(`pan step at ratio 2, zoom ${zoom} (median)`, summary(all).median, panGoalMs));
    }
  }
  console.log(`frame while dragging pin:   ${stats(frames)}`);
  await page.close();
}
console.log("== goal");
for (const line of figures) console.log(line);

await browser.close();
await bridge.close();
