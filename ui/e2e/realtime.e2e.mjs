// The realtime panel in Chromium against the real tarvix-bridge: start-up's
// flat preset, a preset click and its command order, the 140-envelope set
// browsed by index, a 9 s WAV refused with the reject dialog, and a 0.1 s WAV
// loaded as one frame. Keeps a PNG of the page.
//   BRIDGE=build/tarvix-bridge node --test e2e/realtime.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, registered, startBridge, uiDir } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const screenshot = process.env.TARVIX_REALTIME_PNG ?? join(uiDir, "..", "docs", "screenshots", "realtime.png");

const windowCommands = [
  "resolve_window_preset_path",
  "load_window_table",
  "get_window_thumbnail",
  "set_window_morph",
  "get_window_plot_frames",
];
const missing = windowCommands.filter((n) => !registered(n));

const skip =
  (!existsSync(chromiumPath) && "no chromium") ||
  (!existsSync(bridgeBin) && "no bridge") ||
  (missing.length > 0 && `envelope commands not registered: ${missing.join(", ")}`);

const envelopeCommands = new Set([
  "load_window_table",
  "get_window_thumbnail",
  "set_window_morph",
  "get_window_plot_frames",
]);
const tooLong = "Window file is 9.00s. Maximum supported window length is 8.00s.";

describe("the realtime panel through tarvix-bridge", { skip }, () => {
  let bridge, browser, page, origin, token;
  const errors = [];
  const work = mkdtempSync(join(tmpdir(), "tarvix-realtime-"));
  const longWav = join(work, "long.wav");
  const shortWav = join(work, "short.wav");
  const api = (path, init = {}) =>
    fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
  const log = async () => (await (await api("/test/commands")).json()).filter((e) => envelopeCommands.has(e.name));
  const clearLog = () => api("/test/commands", { method: "DELETE" });
  const invoke = async (name, args = {}) =>
    (await api(`/invoke/${name}`, { method: "POST", body: JSON.stringify(args) })).json();
  const waitStatus = (text) =>
    page.waitForFunction((t) => document.querySelector(".canvas-header [data-status-label]")?.textContent === t, text, {
      timeout: 30000,
    });
  const importFile = async (path) => {
    await api("/test/dialog", { method: "POST", body: JSON.stringify({ paths: [path], confirm: true }) });
    await page.click("#window-table-file");
  };
  const morphInput = '[data-tour="envelope-morph"] input[type="range"]';

  before(async () => {
    writeTestWav(longWav, { seconds: 9, rate: 22050 });
    writeTestWav(shortWav, { seconds: 0.1, rate: 44100 });
    mkdirSync(dirname(screenshot), { recursive: true });
    bridge = await startBridge(bridgeBin, work);
    [origin, token] = [bridge.origin, bridge.token];
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    // No first-run tour offer: it would take the scripted dialog answers.
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    page.on("pageerror", (e) => errors.push(e));
    await page.goto(bridge.url);
    await page.waitForSelector(".realtime-panel");
  });

  after(async () => {
    await browser?.close();
    bridge?.kill();
  });

  it("applies the flat preset at start-up", async () => {
    await waitStatus("Grain Envelope: Flat");
    assert.ok(
      await page.$eval('[aria-label="Flat"]', (e) => e.classList.contains("realtime-panel__preset-btn--active")),
    );
    // Flat keeps duration, deviation and the segment toggle off.
    assert.equal(await page.$eval('[data-tour="envelope-duration"] input', (e) => e.disabled), true);
    assert.equal(
      await page.$eval(".realtime-panel__segment-toggle-btn", (e) => e.title),
      "Envelope Duration/Deviation are disabled for Flat preset.",
    );
    assert.equal(await page.$eval(morphInput, (e) => e.disabled), true);
    await page.waitForSelector(".window-thumb");
    assert.equal(await page.getAttribute(".window-thumb", "title"), "Load envelope");
    // Six presets, import, segment toggle, duration, deviation and morph start the envelope tour.
    assert.equal(await page.$$eval('[data-envelope-control="true"]', (els) => els.length), 11);
    assert.deepEqual(
      await page
        .$$eval("[data-midi-target]", (els) => els.map((e) => e.getAttribute("data-midi-target")))
        .then((t) => t.filter((x) => !x.startsWith("layer_rate:"))),
      ["cloud_density", "cloud_iris", "output_attenuation_db", "stereo_width"],
    );
  });

  it("a preset loads its table, then its thumbnail, then resets the morph", async () => {
    await clearLog();
    await page.click('[aria-label="Gaussian"]');
    await waitStatus("Grain Envelope: Gaussian");
    const sent = await log();
    assert.deepEqual(
      sent.map((e) => e.name),
      ["load_window_table", "get_window_thumbnail", "set_window_morph"],
    );
    assert.ok(sent[0].args.path.endsWith("factory_gaussian.wt"), sent[0].args.path);
    assert.equal(sent[1].args.path, sent[0].args.path);
    assert.deepEqual(sent[2].args, { morph: 0 });
    assert.equal(await page.$eval('[data-tour="envelope-duration"] input', (e) => e.disabled), false);
    assert.equal(
      await page.$eval(".realtime-panel__segment-toggle-btn", (e) => e.title),
      "Use current segment duration instead of musical division",
    );
  });

  it("browses the 140-envelope set by index", async () => {
    await clearLog();
    await page.click(".realtime-panel__preset-btn:has(.realtime-panel__preset-brand)");
    await page.waitForFunction(() =>
      document
        .querySelector(".canvas-header [data-status-label]")
        ?.textContent?.startsWith("Grain Envelope: 140 Handmade Envelopes"),
    );
    await page.waitForFunction(() => document.querySelectorAll(".window-thumb img").length === 1);
    const sent = await log();
    assert.deepEqual(
      sent.map((e) => e.name),
      ["load_window_table", "get_window_thumbnail", "set_window_morph", "get_window_plot_frames"],
    );
    assert.deepEqual(sent[3].args, { path: sent[0].args.path, width: 84, height: 84 });
    assert.equal(await page.$eval(morphInput, (e) => e.disabled), false);
    const row = '[data-tour="envelope-morph"] .realtime-control__row';
    assert.equal(await page.textContent(`${row} .realtime-control__label`), "Envelope Index");
    assert.equal(await page.textContent(`${row} .realtime-control__value`), "0");
    await page.$eval(morphInput, (e) => {
      e.value = e.max;
      e.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.equal(await page.textContent(`${row} .realtime-control__value`), "140");
    writeFileSync(screenshot, await page.screenshot());
  });

  it("refuses a 9 s WAV with the reject dialog until dismissed", async () => {
    await importFile(longWav);
    await page.waitForSelector(".modal-card");
    assert.equal(await page.textContent(".modal-card__title"), "ENVELOPE LOAD REJECTED");
    assert.equal(await page.textContent(".modal-card__message"), tooLong);
    assert.equal(await page.getAttribute(".modal-card", "role"), "dialog");
    assert.equal(await page.getAttribute(".modal-card", "aria-modal"), "true");
    assert.equal(await page.getAttribute(".modal-card__icon", "alt"), "App icon");
    assert.match(await page.getAttribute(".modal-card__icon", "src"), /128x128-etDRGMiG\.png$/);
    // The label takes up the status at its next 250 ms tick.
    await waitStatus(`Envelope load failed: ${tooLong}`);
    // A click on the card keeps it open.
    await page.click(".modal-card__message");
    assert.ok(await page.$(".modal-card"));
    await page.click('.modal-card button:text("Dismiss")');
    await page.waitForSelector(".modal-card", { state: "detached" });
    // Refused: the name shown stays, the thumbnail falls back to it.
    await page.waitForSelector(".window-thumb-fallback");

    await importFile(longWav);
    await page.waitForSelector(".modal-card");
    await page.mouse.click(10, 10);
    await page.waitForSelector(".modal-card", { state: "detached" });
  });

  it("loads a 0.1 s WAV as one frame that cannot be morphed", async () => {
    await clearLog();
    await importFile(shortWav);
    await waitStatus("Grain Envelope: short.wav");
    const sent = await log();
    assert.deepEqual(
      sent.map((e) => e.name),
      ["load_window_table", "get_window_thumbnail", "set_window_morph"],
    );
    assert.equal(sent[0].args.path, shortWav);
    assert.equal(await page.$eval(morphInput, (e) => e.disabled), true);
    assert.equal(await page.$$eval(".realtime-panel__preset-btn--active", (els) => els.length), 0);
    const answer = await invoke("load_window_table", { path: shortWav });
    assert.equal(answer.ok.frames, 1);
    assert.deepEqual(errors, []);
  });
});
