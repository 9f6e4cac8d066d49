// The built interface in Chromium against the real tarvix-bridge: choose a
// generated WAV (answered through the bridge's scripted dialog), prepare and
// analyse it, see the map turn from the grey landscape to the coloured one,
// select a marker by clicking beside it, pan and zoom with wheel and keys;
// then once more at device-pixel ratio 2. Keeps PNGs of the map.
//   BRIDGE=build/tarvix-bridge node --test e2e/map.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, commandRegistered, startBridge, uiDir, waitFor } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const outDir = process.env.TARVIX_TEST_OUTPUT ?? join(uiDir, "..", "build", "test-output", "ui-map");
const commandsJson = process.env.TARVIX_COMMANDS_JSON ?? join(uiDir, "..", "build", "commands.json");

const registered = (name) => commandRegistered(commandsJson, name, true);

/** Pixels of the map canvas: how many are coloured, and where the selection green is. */
const canvasStats = (page) =>
  page.$eval("#canvas-2d-map", (canvas) => {
    const ctx = canvas.getContext("2d");
    const { width, height } = canvas;
    const data = ctx.getImageData(0, 0, width, height).data;
    let coloured = 0;
    let lit = 0;
    let gx = 0;
    let gy = 0;
    let green = 0;
    for (let i = 0; i < data.length; i += 4) {
      const r = data[i];
      const g = data[i + 1];
      const b = data[i + 2];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 40) coloured++;
      if (r > 45 || g > 45 || b > 45) lit++;
      if (g > 200 && r < 60 && b < 60) {
        const p = i / 4;
        gx += p % width;
        gy += Math.floor(p / width);
        green++;
      }
    }
    return { width, height, coloured, lit, green, greenAt: green ? [gx / green, gy / green] : null };
  });

describe(
  "the map through tarvix-bridge",
  { skip: (!existsSync(chromiumPath) && "no chromium") || (!existsSync(bridgeBin) && "no bridge") },
  () => {
    let session, browser, api;
    const work = mkdtempSync(join(tmpdir(), "tarvix-map-"));
    const wav = join(work, "corpus.wav");

    before(async () => {
      writeTestWav(wav);
      mkdirSync(outDir, { recursive: true });
      session = await startBridge(bridgeBin, work);
      api = session.api;
      browser = await launchChromium();
    });

    after(async () => {
      await browser?.close();
      session?.stop();
    });

    /** Opens the page, chooses the WAV and analyses it; answers the page and what the run showed. */
    async function chooseAndAnalyse(deviceScaleFactor) {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor });
      // No first-run tour offer: it would take the scripted dialog answers.
      await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
      const errors = [];
      page.on("pageerror", (e) => errors.push(e));
      page.on("dialog", (d) => d.accept());
      await api("/test/commands", { method: "DELETE" });
      await page.goto(session.url);
      await page.waitForSelector(".canvas-header__title");
      assert.equal(await page.textContent(".canvas-header__title"), "Prepare.");
      assert.equal(await page.getAttribute('[data-tour="run-analysis"]', "disabled"), "");
      // The grey landscape arrives without any points.
      const grey = await waitFor(async () => {
        const s = await canvasStats(page);
        return s.lit > 2000 ? s : null;
      }, "the grey landscape");
      assert.ok(grey.coloured < grey.lit / 50, `grey map: ${JSON.stringify(grey)}`);

      await api("/test/dialog", { method: "POST", body: JSON.stringify({ paths: [wav], confirm: true }) });
      await page.click('[data-tour="choose-file"]');
      const label = ".canvas-header [data-status-label]";
      await page.waitForFunction(
        (sel) =>
          document.querySelector(sel)?.textContent?.startsWith("Source: corpus.wav ✂︎┈┈ Ready to segment into layer 1"),
        label,
        { timeout: 30000 },
      );
      assert.equal(await page.textContent(".canvas-header__title"), "Analyse.");
      assert.equal(await page.textContent('[data-tour="run-analysis"]'), "Create Corpus");
      await page.click('[data-tour="run-analysis"]');
      await page.waitForFunction(
        (sel) =>
          /^(Analysis complete\. Segments: \d+|Analysis failed: )/.test(document.querySelector(sel)?.textContent ?? ""),
        label,
        { timeout: 60000 },
      );
      const status = await page.textContent(label);
      const log = await (await api("/test/commands")).json();
      return { page, errors, status, log };
    }

    it("analyses a chosen file and colours the map; a click beside a marker selects it; wheel and keys steer", async () => {
      const { page, errors, status, log } = await chooseAndAnalyse(1);
      const names = log.map((e) => e.name).filter((n) => !n.startsWith("plugin:"));
      const from = names.lastIndexOf("cancel_analysis");
      const engineReady = registered("load_source_slot") && registered("set_max_simultaneous_grains");
      if (engineReady) {
        assert.match(status, /^Analysis complete\. Segments: \d+ \(Preset A\)\.$/);
        assert.deepEqual(names.slice(from, from + 5), [
          "cancel_analysis",
          "set_max_simultaneous_grains",
          "analyze_audio",
          "get_waveform_overview",
          "load_source_slot",
        ]);
        assert.equal(await page.textContent(".canvas-header__title"), "Prepare.");
      } else {
        // An engine command this build does not register yet: the run says so.
        assert.match(status, /^Analysis failed: /);
      }
      assert.ok(names.indexOf("prepare_audio") < names.indexOf("analyze_audio"));
      const prepare = log.find((e) => e.name === "prepare_audio").args;
      assert.equal(prepare.path, wav);
      assert.equal(prepare.preNormalize, true);

      const coloured = await waitFor(async () => {
        const s = await canvasStats(page);
        return s.coloured > 4000 ? s : null;
      }, "the coloured landscape");
      await page.$eval("#canvas-2d-map", () => new Promise((r) => requestAnimationFrame(() => r())));
      writeFileSync(join(outDir, "map.png"), await page.locator("#canvas-2d-map").screenshot());

      {
        // The marker positions: the same analysis, answered from the back end's cache.
        const run = log.find((e) => e.name === "analyze_audio").args;
        const answer = await (await api("/invoke/analyze_audio", { method: "POST", body: JSON.stringify(run) })).json();
        const load = { points: answer.ok.points };
        const box = await page.locator("#canvas-2d-map").boundingBox();
        const xs = load.points.map((p) => p[0]);
        const ys = load.points.map((p) => p[1]);
        const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
        const innerW = box.width - 48;
        const innerH = box.height - 48;
        const k = Math.floor(load.points.length / 2);
        const mx = ((load.points[k][0] - minX) / (maxX - minX)) * innerW + 24;
        const my = innerH - ((load.points[k][1] - minY) / (maxY - minY)) * innerH + 24;
        assert.equal((await canvasStats(page)).green, 0, "nothing highlighted yet");
        await page.mouse.click(box.x + mx + 6, box.y + my);
        const selected = await waitFor(async () => {
          const s = await canvasStats(page);
          return s.green > 0 ? s : null;
        }, "the highlighted marker");
        assert.ok(
          Math.hypot(selected.greenAt[0] - mx, selected.greenAt[1] - my) < 4,
          `highlight at ${selected.greenAt}, marker at ${[mx, my]}`,
        );

        // A plain wheel pans the map by its deltas (towards the middle, so the marker stays in view).
        const dy = my > box.height / 2 ? 100 : -100;
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel(0, dy);
        const panned = await waitFor(async () => {
          const s = await canvasStats(page);
          return s.greenAt && Math.abs(s.greenAt[1] - (selected.greenAt[1] - dy)) < 2 ? s : null;
        }, `the map panned by ${-dy} px`);
        assert.ok(Math.abs(panned.greenAt[0] - selected.greenAt[0]) < 2);
      }

      const zoom = ".zoom-indicator";
      assert.equal(await page.textContent(zoom), "Zoom＊1.00");
      const map = await page.locator("#canvas-2d-map").boundingBox();
      await page.mouse.move(map.x + map.width / 2, map.y + map.height / 2);
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, 100);
      await page.keyboard.up("Control");
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "Zoom＊0.90", zoom);
      await page.keyboard.press("=");
      await page.keyboard.press("+");
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "Zoom＊1.10", zoom);
      await page.keyboard.press("Home");
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "Zoom＊1.00", zoom);
      await page.focus(zoom);
      await page.keyboard.press("Enter");
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "Zoom＊1.25", zoom);

      const measures = await page.evaluate(() =>
        performance.getEntriesByType("measure").map((e) => ({ name: e.name, duration: e.duration })),
      );
      assert.ok(measures.some((m) => m.name === "map renderStatic"));
      assert.ok(measures.some((m) => m.name === "map frame"));
      assert.deepEqual(errors, []);
      assert.ok(coloured.coloured > 4000);
      await page.close();
    });

    it("draws at device-pixel ratio 2", async () => {
      const { page, errors } = await chooseAndAnalyse(2);
      const box = await page.locator("#canvas-2d-map").boundingBox();
      const stats = await waitFor(async () => {
        const s = await canvasStats(page);
        return s.coloured > 8000 ? s : null;
      }, "the coloured landscape at ratio 2");
      assert.equal(stats.width, Math.round(box.width * 2));
      assert.equal(stats.height, Math.round(box.height * 2));
      writeFileSync(join(outDir, "map@2x.png"), await page.locator("#canvas-2d-map").screenshot());
      assert.deepEqual(errors, []);
      await page.close();
    });
  },
);
