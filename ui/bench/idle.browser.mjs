// CPU the page costs while nothing moves, in Chromium: the user and system
// time of every process of the browser (from /proc) over a few seconds, on
// the idle page (nothing loaded), with a map of 2,000 markers on its
// landscape, and with the pin pulse running (a click on the map starts
// playback), with the page's per-frame composite time ("map frame") in each.
// Each build (TARVIX_UI_DISTS, comma-separated, the reference first) gets a
// browser of its own, launched anew in every round, builds alternating, so
// the figures are paired runs of one session; with one build the reference
// is a blank page in the same browser, the floor of what a page costs.
//   npm run build && node bench/idle.browser.mjs
//   TARVIX_UI_DISTS=/tmp/dist-before,dist ROUNDS=3 SECONDS=5 DSF=2 GPU=0 ...
// GPU=0 passes --disable-gpu (software compositing, as the other browser
// benchmarks); by default Chromium picks its own (SwiftShader when headless).
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { alternateRounds, summary } from "./goal.mjs";
import { cpuOver, ratioText } from "./processCpu.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const dists = (process.env.TARVIX_UI_DISTS ?? process.env.TARVIX_UI_DIST ?? join(uiDir, "dist")).split(",");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 5);
const markers = Number(process.env.MARKERS ?? 2000);
const deviceScaleFactor = Number(process.env.DSF ?? 1);
const launchArgs = ["--no-sandbox", ...(process.env.GPU === "0" ? ["--disable-gpu"] : [])];

if (!existsSync(chromiumPath) || dists.some((d) => !existsSync(join(d, "index.html")))) {
  console.log("idle browser bench skipped: needs chromium and a built interface");
  process.exit(0);
}

const analysis = syntheticAnalysis(markers, makeRandom(3));
const bridges = await Promise.all(
  dists.map((distDir) =>
    startFakeBridge({
      distDir,
      answers: {
        ...shellAnswers,
        "plugin:dialog|open": "/bench/corpus.wav",
        prepare_audio: { params: benchParams, overview: [] },
        analyze_audio: analysis,
        get_waveform_overview: [],
        estimate_analysis_time: 1,
      },
    }),
  ),
);

const label = ".canvas-header [data-status-label]";

/** One build's three states in a fresh browser: CPU and composite times of each. */
async function run(bridge) {
  const browser = await chromium.launch({ executablePath: chromiumPath, args: launchArgs });
  // 1678×946 is the window's start-up size.
  const page = await browser.newPage({ viewport: { width: 1678, height: 946 }, deviceScaleFactor });
  await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
  await page.goto(`${bridge.url}/?token=${bridge.token}`);
  await page.waitForSelector('[data-tour="choose-file"]');
  const measureState = async () => {
    await page.waitForTimeout(1500);
    await page.evaluate(() => performance.clearMeasures());
    const cpu = await cpuOver(process.pid, seconds * 1000);
    const frames = await page.evaluate(() => performance.getEntriesByName("map frame").map((e) => e.duration));
    const statics = await page.evaluate(() => performance.getEntriesByName("map renderStatic").length);
    return { cpu, frames, statics };
  };
  const out = {};
  out.idle = await measureState();

  await page.click('[data-tour="choose-file"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Source:"), label);
  const doneAt = await page.evaluate(() => performance.now());
  await page.click('[data-tour="run-analysis"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Analysis"), label, {
    timeout: 60000,
  });
  await page.waitForFunction(
    (t) => performance.getEntriesByName("contour landscape accept").some((e) => e.startTime > t),
    doneAt,
    { timeout: 120000 },
  );
  out.loaded = await measureState();

  // A click on the map places the pin and starts playback; the mouse then rests off the map.
  const box = await page.locator("#canvas-2d-map").boundingBox();
  await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.45);
  await page.mouse.move(2, 2);
  await page.waitForFunction(
    () => document.querySelector(".transport-btn--play")?.getAttribute("aria-label") === "Stop",
  );
  out.pulse = await measureState();
  await browser.close();
  return out;
}

/** The floor: a blank page in a fresh browser of the same kind. */
async function blank() {
  const browser = await chromium.launch({ executablePath: chromiumPath, args: launchArgs });
  const page = await browser.newPage({ viewport: { width: 1678, height: 946 }, deviceScaleFactor });
  await page.goto("about:blank");
  await page.waitForTimeout(1500);
  const cpu = await cpuOver(process.pid, seconds * 1000);
  await browser.close();
  return cpu;
}

const states = ["idle", "loaded", "pulse"];
const results = dists.map(() => ({ idle: [], loaded: [], pulse: [] }));
const blanks = [];
await alternateRounds(rounds, dists.length, async (i) => {
  const r = await run(bridges[i]);
  for (const s of states) results[i][s].push(r[s]);
  if (dists.length === 1) blanks.push(await blank());
});

const median = (values) => summary(values).median;
const cores = (x) => x.toFixed(3);
console.log(
  `== CPU of the browser's processes (cores), ${seconds} s per state, ${rounds} rounds, ${markers} markers, ` +
    `device-pixel ratio ${deviceScaleFactor}, ` +
    `${process.env.GPU === "0" ? "--disable-gpu" : "default GPU"}`,
);
for (const [i, dist] of dists.entries()) {
  console.log(`-- ${i === 0 && dists.length > 1 ? "reference" : "build"} ${dist}`);
  for (const s of states) {
    const runs = results[i][s];
    const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.cpu.byKind)))].sort();
    const perKind = kinds.map((k) => `${k} ${cores(median(runs.map((r) => r.cpu.byKind[k] ?? 0)))}`).join("  ");
    const frames = runs.flatMap((r) => r.frames);
    const f = summary(frames);
    console.log(
      `${s.padEnd(7)} total ${cores(median(runs.map((r) => r.cpu.total)))} (runs ${runs.map((r) => cores(r.cpu.total)).join(" ")})  ${perKind}`,
    );
    console.log(
      `        map frame: ${(frames.length / rounds / seconds).toFixed(1)}/s  median ${f.median.toFixed(3)} ms  p90 ${f.p90.toFixed(3)} ms;  ` +
        `static layer drawn ${(runs.reduce((n, r) => n + r.statics, 0) / rounds / seconds).toFixed(1)}/s`,
    );
  }
}
if (dists.length > 1) {
  console.log("== this build against the reference (median total cores)");
  for (const s of states) {
    const ref = median(results[0][s].map((r) => r.cpu.total));
    const now = median(results[dists.length - 1][s].map((r) => r.cpu.total));
    const fRef = summary(results[0][s].flatMap((r) => r.frames)).median;
    const fNow = summary(results[dists.length - 1][s].flatMap((r) => r.frames)).median;
    console.log(
      `${s}: Tarvix ${cores(now)} cores, reference ${cores(ref)} cores, ${ratioText(now, ref)}; ` +
        `map frame median Tarvix ${fNow.toFixed(3)} ms, reference ${fRef.toFixed(3)} ms`,
    );
  }
}
if (dists.length === 1) {
  const ref = median(blanks.map((c) => c.total));
  console.log(
    `== against a blank page in the same browser (median total cores; runs ${blanks.map((c) => cores(c.total)).join(" ")})`,
  );
  for (const s of states) {
    const now = median(results[0][s].map((r) => r.cpu.total));
    console.log(`${s}: Tarvix ${cores(now)} cores, reference (blank page) ${cores(ref)} cores, ${ratioText(now, ref)}`);
  }
}
for (const b of bridges) await b.close();
