// The map's pixels against a recorded reference: 2,000 seeded markers on the
// coloured landscape (stand-in bridge), at device-pixel ratios 1 and 2, at
// home, after wheel pans back and forth, after zooming in (a fractional pan),
// after a long pan in one direction and at the far zoom-out. Each view is
// kept as the mean colour of every 8×8 block of device pixels, which a
// missing marker, a missing stroke band or a seam changes by far more than
// the tolerance.
//   npm run build && node --test e2e/mapPixels.e2e.mjs      (TARVIX_UI_DIST, CHROMIUM_PATH)
//   TARVIX_RECORD_MAP_PIXELS=1 ... records the reference instead;
//   TARVIX_MAP_PIXELS_PNG=DIR also keeps a PNG of every view there.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { gunzipSync, gzipSync } from "node:zlib";
import { chromiumPath, launchChromium } from "./chromium.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "../bench/syntheticAnalysis.mjs";
import { startFakeBridge } from "./fakeBridge.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");
const referencePath = join(uiDir, "e2e", "fixtures", "map-pixels.json.gz");
const record = process.env.TARVIX_RECORD_MAP_PIXELS === "1";
const pngDir = process.env.TARVIX_MAP_PIXELS_PNG;
const block = 8;
/** Largest difference of one block's mean channel, and of the mean over all blocks, in 0-255 levels. */
const blockTolerance = 6;
const meanTolerance = 0.35;

/** Mean colour of every block×block square of the map canvas, as bytes RGBRGB... row by row. */
const blockMeans = (page) =>
  page.$eval(
    "#canvas-2d-map",
    (canvas, b) => {
      const { width, height } = canvas;
      const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
      const bw = Math.floor(width / b);
      const bh = Math.floor(height / b);
      const out = [];
      for (let by = 0; by < bh; by++)
        for (let bx = 0; bx < bw; bx++) {
          const sum = [0, 0, 0];
          for (let y = by * b; y < by * b + b; y++)
            for (let x = bx * b; x < bx * b + b; x++) {
              const i = (y * width + x) * 4;
              for (let c = 0; c < 3; c++) sum[c] += data[i + c];
            }
          for (let c = 0; c < 3; c++) out.push(Math.round(sum[c] / (b * b)));
        }
      return { width: bw, height: bh, means: out };
    },
    block,
  );

const frames = (page, n) =>
  page.evaluate(
    (count) =>
      new Promise((r) => {
        let left = count;
        const step = () => (--left <= 0 ? r() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    n,
  );

/** The canvas once two captures some frames apart agree (the landscape's fade has ended). */
async function settled(page) {
  let last = null;
  for (let i = 0; i < 60; i++) {
    await frames(page, 6);
    const now = await blockMeans(page);
    if (last && now.means.every((v, j) => v === last.means[j])) return now;
    last = now;
  }
  throw new Error("the map did not settle");
}

const views = [
  { name: "home", steps: async () => {} },
  {
    name: "wheel pans back and forth",
    steps: async (page) => {
      for (let i = 0; i < 12; i++) await page.mouse.wheel(i % 2 ? 13 : -7, i % 3 ? 11 : -17);
    },
  },
  {
    name: "zoomed in",
    steps: async (page) => {
      for (let i = 0; i < 7; i++) await page.keyboard.press("=");
      await page.mouse.wheel(-9, 5);
    },
  },
  {
    name: "zoomed in, long pan one way",
    steps: async (page) => {
      for (let i = 0; i < 40; i++) await page.mouse.wheel(-13, -4);
    },
  },
  {
    name: "zoomed out",
    steps: async (page) => {
      await page.keyboard.press("Home");
      for (let i = 0; i < 12; i++) await page.keyboard.press("-");
    },
  },
];

describe(
  "the map's pixels",
  {
    skip:
      (!existsSync(chromiumPath) && "no chromium") ||
      (!existsSync(join(distDir, "index.html")) && "no built interface") ||
      (!record && !existsSync(referencePath) && "no reference"),
  },
  () => {
    let bridge, browser;
    const captured = {};
    const reference = record || !existsSync(referencePath) ? null : JSON.parse(gunzipSync(readFileSync(referencePath)));

    before(async () => {
      const analysis = syntheticAnalysis(2000, makeRandom(7));
      bridge = await startFakeBridge({
        distDir,
        answers: {
          ...shellAnswers,
          "plugin:dialog|open": "/test/corpus.wav",
          prepare_audio: { params: benchParams, overview: [] },
          analyze_audio: analysis,
          get_waveform_overview: [],
          estimate_analysis_time: 1,
        },
      });
      browser = await launchChromium();
    });

    after(async () => {
      await browser?.close();
      await bridge?.close();
      if (record) writeFileSync(referencePath, gzipSync(JSON.stringify(captured)));
    });

    for (const deviceScaleFactor of [1, 2]) {
      it(`matches the reference at device-pixel ratio ${deviceScaleFactor}`, async () => {
        const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor });
        await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
        const errors = [];
        page.on("pageerror", (e) => errors.push(e));
        await page.goto(`${bridge.url}/?token=${bridge.token}`);
        await page.waitForSelector('[data-tour="choose-file"]');
        await page.click('[data-tour="choose-file"]');
        const label = ".canvas-header [data-status-label]";
        await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Source:"), label);
        const clickAt = await page.evaluate(() => performance.now());
        await page.click('[data-tour="run-analysis"]');
        await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Analysis"), label, {
          timeout: 60000,
        });
        const statusAt = await page.evaluate(() => performance.now());
        // The coloured landscape's arrival: a reply accepted after the run
        // ended, or the second one since the click (the first being the grey
        // landscape, if it was still on its way), or, when the coloured one
        // came before the run's status, the only one after some seconds.
        await page.waitForFunction(
          ([click, status]) => {
            const starts = performance
              .getEntriesByName("contour landscape accept")
              .map((e) => e.startTime)
              .filter((t) => t > click);
            return (
              starts.some((t) => t > status) ||
              starts.length >= 2 ||
              (starts.length === 1 && performance.now() - status > 8000)
            );
          },
          [clickAt, statusAt],
          { timeout: 120000, polling: 200 },
        );
        const box = await page.locator("#canvas-2d-map").boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        for (const view of views) {
          await view.steps(page);
          const got = await settled(page);
          const key = `${deviceScaleFactor}: ${view.name}`;
          captured[key] = got;
          if (pngDir) {
            const file = `${key.replace(/[^a-z0-9]+/gi, "-")}.png`;
            writeFileSync(join(pngDir, file), await page.locator("#canvas-2d-map").screenshot());
          }
          if (!reference) continue;
          const want = reference[key];
          assert.ok(want, `reference for ${key}`);
          assert.deepEqual([got.width, got.height], [want.width, want.height], key);
          let worst = 0;
          let worstAt = 0;
          let total = 0;
          for (let i = 0; i < want.means.length; i++) {
            const d = Math.abs(got.means[i] - want.means[i]);
            total += d;
            if (d > worst) [worst, worstAt] = [d, i];
          }
          const at = Math.floor(worstAt / 3);
          const where = `block (${(at % want.width) * block}, ${Math.floor(at / want.width) * block})`;
          assert.ok(worst <= blockTolerance, `${key}: a block differs by ${worst} levels at ${where}`);
          assert.ok(total / want.means.length <= meanTolerance, `${key}: mean difference ${total / want.means.length}`);
        }
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  },
);
