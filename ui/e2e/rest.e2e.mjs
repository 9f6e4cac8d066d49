// The built interface at rest, in Chromium against the fake bridge: with
// nothing loaded and with a map shown, and while "cloud_stats" arrives every
// 50 ms as the back end sends it, the page runs no animation-frame callback
// and no timer and changes nothing in its document; playback makes the pin
// pulse take every frame, and stopping it lets the page rest again.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "../bench/syntheticAnalysis.mjs";
import { chromiumPath, uiDir } from "./bridgeSession.mjs";
import { startFakeBridge } from "./fakeBridge.mjs";

const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");

/** Counts, from the page's start, every frame callback and timer callback that runs and every change to the document. */
const installCounters = () => {
  const counts = { frames: 0, timers: 0, mutations: 0 };
  window.__rest = counts;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      counts.frames++;
      cb(t);
    });
  for (const name of ["setTimeout", "setInterval"]) {
    const original = window[name].bind(window);
    window[name] = (cb, ...rest) =>
      original(typeof cb === "function" ? (...a) => (counts.timers++, cb(...a)) : cb, ...rest);
  }
  addEventListener("DOMContentLoaded", () =>
    new MutationObserver((records) => (counts.mutations += records.length)).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    }),
  );
};

// What a stopped engine reports every 50 ms: the reset statistics block.
const restingStats = {
  sum_rms: 0,
  norm: 1,
  front_norm: 1,
  meter_l: 0,
  meter_r: 0,
  active_events: 0,
  scheduled: 0,
  dropped: 0,
  avg_duration_ms: 0,
  avg_rms: 0,
  loop_peak: 0,
  oneshot_peak: 0,
  loop_active_idx: -1,
  loop_active_gain: 0,
  loop_active_phase: 0,
  active_segment_id: -1,
  active_segment_rms: 0,
  grain_count: 0,
  active_slots: [],
  oversampling_active: false,
  slot_meters: [0, 0, 0, 0],
  slot_active_indices: [[], [], [], []],
  slot_active_phases: [[], [], [], []],
  slot_active_gains: [[], [], [], []],
};

describe("the interface at rest", { skip: !existsSync(chromiumPath) && "no chromium" }, () => {
  let bridge;
  let browser;
  let page;
  let stats;
  const pageErrors = [];

  before(async () => {
    assert.ok(existsSync(join(distDir, "index.html")), "build the interface first (npm run build)");
    bridge = await startFakeBridge({
      distDir,
      answers: {
        ...shellAnswers,
        "plugin:dialog|open": "/rest/corpus.wav",
        prepare_audio: { params: benchParams, overview: [] },
        analyze_audio: syntheticAnalysis(300, makeRandom(5)),
        get_waveform_overview: [],
        estimate_analysis_time: 1,
      },
    });
    // The back end's emitter: the statistics every 50 ms, whether or not anything plays.
    stats = setInterval(() => bridge.emit("cloud_stats", restingStats), 50);
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    await page.addInitScript(installCounters);
    page.on("pageerror", (e) => pageErrors.push(e));
    await page.goto(`${bridge.url}/?token=${bridge.token}`);
    await page.waitForSelector('[data-tour="choose-file"]');
    await landscapeSince(0);
  });

  after(async () => {
    clearInterval(stats);
    await browser?.close();
    await bridge?.close?.();
    assert.deepEqual(pageErrors, []);
  });

  /** What the page did over `ms`, once it has had `settleMs` to finish what it was doing. */
  const activity = async (ms = 1500, settleMs = 1500) => {
    await page.waitForTimeout(settleMs);
    const start = await page.evaluate(() => ({ ...window.__rest }));
    await page.waitForTimeout(ms);
    const end = await page.evaluate(() => ({ ...window.__rest }));
    return Object.fromEntries(Object.keys(end).map((k) => [k, end[k] - start[k]]));
  };
  const still = { frames: 0, timers: 0, mutations: 0 };
  /** Waits for a landscape applied after `t` (page time, ms): its worker may take seconds on a busy machine. */
  const landscapeSince = (t) =>
    page.waitForFunction(
      (since) => performance.getEntriesByName("contour landscape accept").some((e) => e.startTime > since),
      t,
      { timeout: 120000 },
    );
  const label = ".canvas-header [data-status-label]";
  const playButton = ".transport-btn--play";
  const playing = () => page.waitForFunction((sel) => document.querySelector(sel)?.ariaLabel === "Stop", playButton);
  const stopped = () => page.waitForFunction((sel) => document.querySelector(sel)?.ariaLabel !== "Stop", playButton);

  it("does nothing with nothing loaded", async () => {
    assert.deepEqual(await activity(), still);
  });

  it("draws the header strip held to its own box exactly as a free one, through the pulse", async () => {
    const header = await page.locator(".canvas-header").boundingBox();
    assert.equal(await page.$eval(".canvas-header", (el) => getComputedStyle(el).contain), "size layout");
    // The strip and a margin round it: a shadow or a scale that left it would show there.
    const clip = { x: header.x - 12, y: header.y - 12, width: header.width + 24, height: header.height + 24 };
    const shot = () => page.screenshot({ clip, animations: "allow" });
    const seek = (ms) =>
      page.evaluate((t) => {
        for (const a of document.querySelector('[data-tour="choose-file"]').getAnimations()) {
          a.pause();
          a.currentTime = t;
        }
      }, ms);
    const free = await page.addStyleTag({ content: "/* free */" });
    const frames = new Map();
    for (const ms of [0, 60, 130, 200, 270, 340, 399]) {
      await seek(ms);
      await free.evaluate((el) => (el.textContent = ""));
      const held = await shot();
      await free.evaluate((el) => (el.textContent = ".canvas-header { contain: none !important; }"));
      assert.ok(held.equals(await shot()), `the strip differs ${ms} ms into the pulse`);
      frames.set(ms, held);
    }
    await free.evaluate((el) => el.remove());
    // The frames compared are the pulse's: its peak is not its rest.
    assert.ok(!frames.get(200).equals(frames.get(0)), "the pulse's peak draws as its rest");
    // The pulse goes on from where it stood.
    await page.evaluate(() => {
      for (const a of document.querySelector('[data-tour="choose-file"]').getAnimations()) a.play();
    });
  });

  it("does nothing with a map shown", async () => {
    await page.click('[data-tour="choose-file"]');
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("Source:"), label);
    const ranAt = await page.evaluate(() => performance.now());
    await page.click('[data-tour="run-analysis"]');
    await landscapeSince(ranAt);
    assert.deepEqual(await activity(), still);
  });

  it("takes every frame while the pin pulses, and rests again once playback stops", async () => {
    const box = await page.locator("#canvas-2d-map").boundingBox();
    await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.45);
    await page.mouse.move(2, 2);
    await playing();
    const pulsing = await activity(1000, 500);
    // Chromium draws at the display's rate; a loaded machine drops some frames.
    assert.ok(pulsing.frames >= 20, `frames while the pin pulses: ${pulsing.frames}`);
    await page.click(playButton);
    await stopped();
    assert.deepEqual(await activity(), still);
  });
});
