// The onboarding tour in Chromium against the real tarvix-bridge: the
// first-run offer answered through the scripted dialog, "1 of 9", arrows step
// the tour, Escape leaves the follow-ups armed (the realtime tour on a mode
// switch while playing) and the close button disarms them; the offer does not
// come back after a reload. Also the theme: the header's stencil lines and a
// disabled button that does not grow on hover. Keeps a PNG of the tour.
//   BRIDGE=build/tarvix-bridge node --test e2e/tour.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, startBridge, uiDir, waitFor } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const screenshot = process.env.TARVIX_TOUR_PNG ?? join(uiDir, "..", "docs", "screenshots", "tour.png");

const skip = (!existsSync(chromiumPath) && "no chromium") || (!existsSync(bridgeBin) && "no bridge");
const offer = "ask: Welcome to Tarvix. Start the quick onboarding tour now?";

describe("the onboarding tour through tarvix-bridge", { skip }, () => {
  let bridge, browser, context, page, url, origin, token;
  const errors = [];
  const work = mkdtempSync(join(tmpdir(), "tarvix-tour-"));
  const wav = join(work, "tour.wav");
  const api = (path, init = {}) =>
    fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
  const dialogs = async () => (await api("/test/dialog")).json();
  const progress = () => page.locator(".driver-popover-progress-text").textContent();
  const title = () => page.locator(".driver-popover-title").textContent();
  // The overlay takes no keys while it animates a step in.
  const settle = () => page.waitForTimeout(800);
  const tourShown = () => page.evaluate(() => document.body.classList.contains("driver-active"));

  before(async () => {
    writeTestWav(wav);
    mkdirSync(dirname(screenshot), { recursive: true });
    bridge = await startBridge(bridgeBin, work);
    [url, origin, token] = [bridge.url, bridge.origin, bridge.token];
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    page = await context.newPage();
    page.on("pageerror", (e) => errors.push(e));
  });

  after(async () => {
    await browser?.close();
    bridge?.kill();
  });

  it("offers the tour on the first run and steps it with the keyboard", async () => {
    await api("/test/dialog", { method: "POST", body: JSON.stringify({ paths: null, confirm: true }) });
    await page.goto(url);
    await page.waitForSelector(".driver-popover", { timeout: 30000 });
    assert.ok((await dialogs()).includes(offer));
    assert.equal(await progress(), "1 of 9");
    assert.equal(await title(), "UI Overview");
    assert.ok(await page.locator(".driver-popover-prev-btn").isDisabled());
    writeFileSync(screenshot, await page.screenshot());

    const zoomBefore = await page.locator(".zoom-indicator__value").textContent();
    await settle();
    await page.keyboard.press("ArrowRight");
    await waitFor(async () => (await progress()) === "2 of 9", "the second step");
    await settle();
    await page.keyboard.press("ArrowLeft");
    await waitFor(async () => (await progress()) === "1 of 9", "back to the first step");
    assert.equal(await page.locator(".zoom-indicator__value").textContent(), zoomBefore);

    // Escape ends the tour but leaves the follow-ups armed.
    await settle();
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await tourShown()), "the tour to end");
  });

  it("shows the realtime tour of the new mode while playing, once", async () => {
    await api("/test/dialog", { method: "POST", body: JSON.stringify({ paths: [wav], confirm: true }) });
    await page.click('[data-tour="choose-file"]');
    await page.waitForFunction(
      () => document.querySelector(".canvas-header [data-status-label]")?.textContent?.startsWith("Source: tour.wav"),
      null,
      { timeout: 30000 },
    );
    await page.click('[data-tour="run-analysis"]');
    await page.waitForFunction(
      () => !document.querySelector('[data-tour="run-analysis"]')?.classList.contains("processing"),
      null,
      { timeout: 60000 },
    );
    await waitFor(
      async () => (await (await api("/test/commands")).json()).some((e) => e.name === "load_source_slot"),
      "the layer",
      60000,
    );
    await page.click(".transport-btn--play");
    await page.waitForSelector(".transport-btn--play.active", { timeout: 10000 });
    await page.click('[aria-label="Cloud"]');
    await page.waitForSelector(".driver-popover", { timeout: 10000 });
    assert.equal(await title(), "7) Realtime Controls · Cloud");
    assert.equal(await progress(), "1 of 3");
    await settle();
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await tourShown()), "the realtime tour to end");
    await page.click('[aria-label="One shot"]');
    await page.waitForSelector(".driver-popover", { timeout: 10000 });
    assert.equal(await title(), "7) Realtime Controls · One Shot");
    await settle();
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await tourShown()), "the one-shot tour to end");
    await page.click('[aria-label="Cloud"]');
    await page.waitForTimeout(600);
    assert.equal(await tourShown(), false, "a second switch to cloud shows nothing");
  });

  it("the menu starts the tour again; its close button disarms the follow-ups", async () => {
    await api("/test/emit", {
      method: "POST",
      body: JSON.stringify({ event: "restart-onboarding-tour", payload: true }),
    });
    await page.waitForSelector(".driver-popover", { timeout: 10000 });
    assert.equal(await progress(), "1 of 9");
    await page.click(".driver-popover-close-btn");
    await waitFor(async () => !(await tourShown()), "the tour to close");
    await page.click('[aria-label="One loop"]');
    await page.waitForTimeout(600);
    assert.equal(await tourShown(), false, "no realtime tour after the close button");
  });

  it("does not offer the tour again after a reload", async () => {
    const asked = (await dialogs()).filter((d) => d === offer).length;
    await page.reload();
    await page.waitForSelector(".transport-panel");
    await page.waitForTimeout(1500);
    assert.equal((await dialogs()).filter((d) => d === offer).length, asked);
    assert.equal(await tourShown(), false);
  });

  it("draws the header's stencil lines and keeps disabled buttons unscaled", async () => {
    // The stencil layer darkens the header where the artwork has strokes.
    const shades = await page.evaluate(() => {
      const header = document.querySelector(".app-header");
      const layer = getComputedStyle(header, "::before");
      return { colour: layer.backgroundColor, mask: layer.maskImage || layer.webkitMaskImage };
    });
    assert.equal(shades.colour, "rgba(20, 20, 20, 0.65)");
    assert.match(shades.mask, /contour_map_static\.svg/);
    const png = await page.locator(".app-header").screenshot();
    assert.ok(png.length > 0);

    await page.evaluate(() => {
      const b = document.createElement("button");
      b.id = "disabled-probe";
      b.className = "btn animated";
      b.textContent = "Disabled";
      b.disabled = true;
      b.style.cssText = "position:fixed;left:600px;top:400px;height:40px;z-index:99999";
      document.body.appendChild(b);
    });
    await page.mouse.move(640, 420);
    await page.waitForTimeout(800);
    const transform = await page.evaluate(() => getComputedStyle(document.getElementById("disabled-probe")).transform);
    assert.ok(transform === "none" || transform === "matrix(1, 0, 0, 1, 0, 0)", `transform ${transform}`);
    assert.deepEqual(errors, []);
  });
});
