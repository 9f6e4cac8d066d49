// The waveform strip and the contour sequencer in Chromium against the real
// tarvix-bridge: a generated WAV analysed into layer 1, the strip's overview
// and label, the cloud played (the overlay draws, the engine reports sounding
// events), a click on the strip moving the pin, and the sequencer at 120 BPM
// streaming changing levels while the mouse rests. Keeps a PNG of the map
// and the strip.
//   BRIDGE=build/tarvix-bridge node --test e2e/waveform.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, registered, startBridge, uiDir, waitFor, waitForStartup } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const screenshot = process.env.TARVIX_WAVEFORM_PNG ?? join(uiDir, "..", "docs", "screenshots", "waveform.png");
const engineCommands = ["start_multi_source_loops", "set_loop_levels", "load_source_slot", "get_cloud_stats"];
const missing = engineCommands.filter((n) => !registered(n));
const skip =
  (!existsSync(chromiumPath) && "no chromium") ||
  (!existsSync(bridgeBin) && "no bridge") ||
  (missing.length > 0 && `engine commands not registered: ${missing.join(", ")}`);

/** Pixels of a canvas that are drawn (alpha above 0), and the coloured ones. */
const drawnPixels = (page, selector) =>
  page.$eval(selector, (canvas) => {
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let drawn = 0;
    let coloured = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0) drawn++;
      if (Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 30) coloured++;
    }
    return { drawn, coloured };
  });

/** Where the map's green (the pin and the selected marker) is, in CSS pixels of the canvas. */
const greenAt = (page) =>
  page.$eval("#canvas-2d-map", (canvas) => {
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let x = 0;
    let y = 0;
    let n = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 1] > 200 && data[i] < 60 && data[i + 2] < 60) {
        x += (i / 4) % canvas.width;
        y += Math.floor(i / 4 / canvas.width);
        n++;
      }
    }
    const r = canvas.width / canvas.clientWidth;
    return n ? { x: x / n / r, y: y / n / r, w: canvas.clientWidth, h: canvas.clientHeight } : null;
  });

const statusIs = (page, text) =>
  page.waitForFunction((t) => document.querySelector(".canvas-header [data-status-label]")?.textContent === t, text, {
    timeout: 30000,
  });

describe("the waveform strip and the contour sequencer through tarvix-bridge", { skip }, () => {
  let bridge, browser, page;
  const errors = [];
  const work = mkdtempSync(join(tmpdir(), "tarvix-waveform-"));
  const wav = join(work, "a-rather-long-name-for-a-corpus.wav");

  before(async () => {
    writeTestWav(wav);
    mkdirSync(dirname(screenshot), { recursive: true });
    bridge = await startBridge(bridgeBin, work);
    browser = await launchChromium({ args: ["--autoplay-policy=no-user-gesture-required"] });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    // No first-run tour offer: it would take the scripted dialog answers.
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    page.on("pageerror", (e) => errors.push(e));
    page.on("dialog", (d) => d.accept());
    await page.goto(bridge.url);
    await page.waitForSelector(".waveform__canvas--overlay");
    await waitForStartup(bridge.api);
  });

  after(async () => {
    await browser?.close();
    bridge?.stop();
  });

  it("shows the layer, draws the cloud's activity, moves the pin from a click and follows a contour", async () => {
    assert.equal(await page.$(".waveform__slot-label"), null, "no label before a layer is loaded");
    await bridge.answerDialog({ paths: [wav], confirm: true });
    await page.click('[data-tour="choose-file"]');
    await page.waitForFunction(
      () => document.querySelector(".canvas-header [data-status-label]")?.textContent?.startsWith("Source: "),
      null,
      { timeout: 30000 },
    );
    await page.click('[data-tour="run-analysis"]');
    const layer = await waitFor(
      async () => (await bridge.log()).find((e) => e.name === "load_source_slot")?.args,
      "layer 1 loaded",
      60000,
    );
    const segments = layer.segments.length;
    assert.ok(segments > 4, `segments: ${segments}`);

    // The overview and the label ("Layer 1: " and the last 26 characters of the name).
    await page.waitForSelector(".waveform__slot-label-text");
    assert.equal(await page.textContent(".waveform__slot-label-text"), "Layer 1: ...long-name-for-a-corpus.wav");
    assert.equal(await page.$$eval(".waveform__slot-badge--active", (b) => b.length), 1);
    const overview = await waitFor(async () => {
      for (const k of ["a", "b"]) {
        const sel = `.waveform__canvas--static-${k}`;
        const opacity = await page.$eval(sel, (c) => getComputedStyle(c).opacity);
        const px = await drawnPixels(page, sel);
        if (opacity === "1" && px.coloured > 500) return px;
      }
      return null;
    }, "the overview on the visible static canvas");
    assert.ok(overview.drawn > 1000);
    assert.equal((await drawnPixels(page, ".waveform__canvas--overlay")).drawn, 0, "no activity while stopped");

    // Cloud: the overlay draws and the engine reports sounding events.
    await page.click('[aria-label="Cloud"]');
    await page.click(".transport-btn--play");
    await waitFor(async () => (await bridge.log()).some((e) => e.name === "set_loop_levels"), "the level stream");
    const activity = await waitFor(
      async () => {
        const px = await drawnPixels(page, ".waveform__canvas--overlay");
        return px.drawn > 200 ? px : null;
      },
      "the cloud's activity on the overlay",
      15000,
    );
    assert.ok(activity.drawn > 200);
    const stats = await waitFor(
      async () => {
        const s = await bridge.invoke("get_cloud_stats");
        return s && s.active_events > 0 ? s : null;
      },
      "sounding cloud events",
      15000,
    );
    assert.ok(stats.active_events > 0);
    writeFileSync(screenshot, await page.screenshot({ clip: await mapAndStrip(page) }));

    // A click on the strip's right end moves the pin onto the last segment: the cloud's levels follow.
    const strip = await page.locator(".waveform__canvas--overlay").boundingBox();
    await bridge.clearLog();
    await page.mouse.click(strip.x + strip.width - 2, strip.y + strip.height / 2);
    await waitFor(
      async () => (await bridge.log()).some((e) => e.name === "set_loop_levels"),
      "levels after the strip click",
    );
    // The view centres on the chosen segment's marker, where the pin now stands.
    await waitFor(
      async () => {
        const g = await greenAt(page);
        return g && Math.hypot(g.x - g.w / 2, g.y - g.h / 2) < 6 ? g : null;
      },
      "the pin at the centre of the view",
      10000,
    );

    // The sequencer at 120 BPM with the mouse at rest away from the map.
    await page.fill('input.transport-bpm__field[aria-label="Path BPM"]', "120");
    await page.keyboard.press("Enter");
    await page.mouse.move(5, 5);
    await page.click("text=Contour Sequencer");
    await page.mouse.move(5, 5);
    await page.waitForTimeout(300);
    await bridge.clearLog();
    // At most one vector per display frame: a starved page shows a few frames a second, so after 2 s the
    // test waits for six vectors if fewer came.
    await page.waitForTimeout(2000);
    const levelsIn = (log) => log.filter((e) => e.name === "set_loop_levels");
    const window = await waitFor(
      async () => {
        const log = await bridge.log();
        return levelsIn(log).length >= 6 ? log : null;
      },
      "six level vectors from the sequencer",
      20000,
    );
    // A restart ends with a pin refresh that repeats the current vector.
    assert.deepEqual(
      window.filter((e) => e.name.startsWith("start_")).map((e) => e.name),
      [],
      "no restart while measuring",
    );
    // Every vector differs from the one before it. Earlier vectors may come back: the follower retraces its
    // last step where it turns back at the edge of its area, and a closed contour brings it round again.
    const vectors = levelsIn(window).map((e) => JSON.stringify(e.args.levels));
    const repeats = vectors.flatMap((v, i) => (i > 0 && vectors[i - 1] === v ? [[i, i - 1]] : []));
    assert.deepEqual(repeats, [], `repeated vectors (index, earlier index) of ${vectors.length}`);

    await page.click("text=Contour Sequencer");
    await page.click(".transport-btn--play");
    await statusIs(page, "Playback stopped.");
    await waitFor(
      async () => (await drawnPixels(page, ".waveform__canvas--overlay")).drawn === 0,
      "the blank overlay after the stop",
    );
    assert.deepEqual(errors, []);
  });
});

/** The region of the map and the strip under it, in page pixels. */
async function mapAndStrip(page) {
  const map = await page.locator(".canvas-wrap").boundingBox();
  const strip = await page.locator(".waveform").boundingBox();
  const x = Math.min(map.x, strip.x);
  const y = Math.min(map.y, strip.y);
  return {
    x,
    y,
    width: Math.max(map.x + map.width, strip.x + strip.width) - x,
    height: Math.max(map.y + map.height, strip.y + strip.height) - y,
  };
}
