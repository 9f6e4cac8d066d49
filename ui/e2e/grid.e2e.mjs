// The grid layout in Chromium against the real tarvix-bridge (GPU batch on
// lavapipe): two generated WAVs analysed into two layers, the grid switched
// on through the layout controls (one batch, one grid_slot_result per
// layer), back to "pca" and to the grid again (the cache, no second batch),
// then a Shift-drag of one point past the right edge of the map: it stops
// 24 px inside, and the engine gets the slot's points at most every 80 ms
// during the drag and once more at the release. Keeps a PNG of the grid.
//   BRIDGE=build/tarvix-bridge node --test e2e/grid.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import {
  analyseIntoLayer,
  bridgeBin,
  chromiumPath,
  commandRegistered,
  startBridge,
  statusLabel,
  uiDir,
  waitFor,
  waitForStartup,
} from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const screenshot = process.env.TARVIX_GRID_PNG ?? join(uiDir, "..", "docs", "screenshots", "grid.png");
const commandsJson = process.env.TARVIX_COMMANDS_JSON ?? join(uiDir, "..", "build", "commands.json");

const needed = ["compute_grid_points_batch", "set_source_slot_points", "load_source_slot"];
const missing = needed.filter((n) => !commandRegistered(commandsJson, n, false));
const skip =
  (!existsSync(chromiumPath) && "no chromium") ||
  (!existsSync(bridgeBin) && "no bridge") ||
  (missing.length > 0 && `commands not registered: ${missing.join(", ")}`);

const control = (id) => `[data-grid-control="${id}"]`;

describe("the grid layout through tarvix-bridge", { skip }, () => {
  let session, browser, page, stream;
  const errors = [];
  const work = mkdtempSync(join(tmpdir(), "tarvix-grid-"));
  const wavs = [join(work, "first.wav"), join(work, "second.wav")];
  let layers;

  before(async () => {
    writeTestWav(wavs[0]);
    writeTestWav(wavs[1], { seconds: 4, rate: 48000 });
    mkdirSync(dirname(screenshot), { recursive: true });
    session = await startBridge(bridgeBin, work);
    stream = await session.listenEvents();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    // No first-run tour offer: it would take the scripted dialog answers.
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    page.on("pageerror", (e) => errors.push(e));
    page.on("dialog", (d) => d.accept());
    // Times of the page's point sends and of its pointer releases.
    await page.addInitScript(() => {
      const real = window.fetch.bind(window);
      window.__slotSends = [];
      window.fetch = (input, init) => {
        const url = typeof input === "string" ? input : input.url;
        if (url.includes("/invoke/set_source_slot_points")) window.__slotSends.push(performance.now());
        return real(input, init);
      };
      window.addEventListener("pointerup", () => (window.__pointerUpAt = performance.now()), true);
    });
    await page.goto(session.url);
    await page.waitForSelector(".transport-panel");
    await waitForStartup(session.api);
    layers = [await analyseIntoLayer(page, session, wavs[0], 0), await analyseIntoLayer(page, session, wavs[1], 1)];
    await page.waitForSelector(".grid-layout-controls");
  });

  after(async () => {
    await stream?.close();
    await browser?.close();
    session?.stop();
  });

  const status = () => page.textContent(statusLabel);
  const modeShown = () => page.textContent(`${control("mode")} .grid-layout-controls__value`);
  const batches = async () => (await session.log()).filter((e) => e.name === "compute_grid_points_batch");

  it("grid on sends one batch and gets one result per layer; pca and back reuse it", async () => {
    await session.clearLog();
    stream.events.length = 0;
    await page.click('[data-tour="layout-menu"]');
    await page.waitForSelector(`${control("mode")}:not([disabled])`);
    const clickedAt = Date.now();
    await page.click(control("mode"));
    await page.waitForFunction(
      (sel) => document.querySelector(sel)?.textContent === "Grid layout applied.",
      statusLabel,
      {
        timeout: 60000,
      },
    );
    const passMs = Date.now() - clickedAt;
    console.log(`grid pass for ${layers.reduce((n, l) => n + l.segments.length, 0)} points in 2 layers: ${passMs} ms`);
    const sent = await batches();
    assert.equal(sent.length, 1);
    const { items, jobId, overSample, extent, axis } = sent[0].args;
    assert.deepEqual(
      items.map((i) => i.slot),
      [0, 1],
    );
    assert.deepEqual(
      items.map((i) => i.points),
      layers.map((l) => l.points),
    );
    assert.deepEqual([overSample, extent, axis], [1, 0, 0]);
    const results = await waitFor(() => {
      const mine = stream.events.filter((e) => e.name === "grid_slot_result" && e.payload.job_id === jobId);
      return mine.length >= 2 ? mine : null;
    }, "a grid_slot_result per layer");
    assert.equal(results.length, 2);
    assert.deepEqual(results.map((e) => e.payload.slot).sort(), [0, 1]);
    for (const e of results) {
      assert.equal(e.payload.points.length, layers[e.payload.slot].points.length);
      assert.equal(e.payload.total, 2);
    }
    assert.equal(await modeShown(), "grid");
    // Busy is over: the label shows the status, not progress.
    assert.equal(await status(), "Grid layout applied.");
    await page.waitForTimeout(400);
    writeFileSync(screenshot, await page.locator(".canvas-wrap").screenshot());

    await page.click(control("mode"));
    await page.waitForFunction(
      (sel) => document.querySelector(sel)?.textContent === "pca",
      `${control("mode")} .grid-layout-controls__value`,
    );
    await page.waitForTimeout(300);
    await page.click(control("mode"));
    await page.waitForFunction(
      (sel) => document.querySelector(sel)?.textContent === "grid",
      `${control("mode")} .grid-layout-controls__value`,
    );
    await page.waitForTimeout(500);
    assert.equal((await batches()).length, 1, "the cache answers the second switch");
    assert.notEqual(await status(), "Working...");
    // Back to "pca" for the drag: the analysis points are the map's anchors.
    await page.click(control("mode"));
    await page.waitForTimeout(400);
    assert.deepEqual(errors, []);
  });

  it("a Shift-drag past the right edge stops 24 px inside, sending at most every 80 ms and at the release", async () => {
    const box = await page.locator("#canvas-2d-map").boundingBox();
    const all = layers.flatMap((l) => l.points);
    const xs = all.map((p) => p[0]);
    const ys = all.map((p) => p[1]);
    const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const toWorld = (p) => [
      ((p[0] - minX) / (maxX - minX)) * (box.width - 48) + 24,
      box.height - 24 - ((p[1] - minY) / (maxY - minY)) * (box.height - 48),
    ];
    // A point of layer 1 near the middle with no other point within 12 px, so the press picks it.
    const points = layers[0].points;
    const alone = (i) =>
      all.every(
        (q) =>
          q === points[i] ||
          Math.hypot(toWorld(q)[0] - toWorld(points[i])[0], toWorld(q)[1] - toWorld(points[i])[1]) >= 12,
      );
    const byMiddle = points
      .map((_, i) => i)
      .sort((a, b) => Math.abs(points[a][0] - (minX + maxX) / 2) - Math.abs(points[b][0] - (minX + maxX) / 2));
    const k = byMiddle.find(alone) ?? byMiddle[0];
    const [x0, y0] = toWorld(points[k]);

    const viewportWidth = page.viewportSize().width;
    const beyond = Math.min(box.width + 100, viewportWidth - 1 - box.x);
    assert.ok(beyond > box.width, "room right of the map");
    await session.clearLog();
    await page.evaluate(() => (window.__slotSends = []));
    await page.keyboard.down("Shift");
    await page.mouse.move(box.x + x0, box.y + y0);
    await page.mouse.down();
    const steps = 40;
    for (let i = 1; i <= steps; i++) {
      await page.mouse.move(box.x + x0 + ((beyond - x0) * i) / steps, box.y + y0);
      await page.waitForTimeout(15);
    }
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await page.waitForTimeout(300);

    const sends = (await session.log()).filter((e) => e.name === "set_source_slot_points");
    const { times, upAt } = await page.evaluate(() => ({ times: window.__slotSends, upAt: window.__pointerUpAt }));
    assert.equal(sends.length, times.length);
    assert.ok(sends.length >= 2, `${sends.length} sends`);
    assert.ok(sends.every((s) => s.args.slot === 0));
    const during = times.filter((t) => t < upAt);
    assert.equal(times.length - during.length, 1, "one send at the release");
    for (let i = 1; i < during.length; i++)
      assert.ok(during[i] - during[i - 1] >= 79, `gap ${during[i] - during[i - 1]} ms`);
    const last = sends[sends.length - 1].args.points;
    assert.equal(last.length, points.length);
    // The right edge of the bounds is 24 px inside the canvas.
    assert.ok(Math.abs(toWorld(last[k])[0] - (box.width - 24)) < 1e-6, `x ${toWorld(last[k])[0]} of ${box.width}`);
    assert.ok(Math.abs(last[k][1] - points[k][1]) < 1e-6);
    last.forEach((p, i) => i !== k && assert.deepEqual(p, points[i]));
    assert.equal(await page.$(".edit-points-indicator"), null, "Shift up ends editing and clears the selection");
    assert.deepEqual(errors, []);
  });
});
