// MIDI in Chromium against the real tarvix-bridge: Ctrl+L over the density
// control arms learn for it, two controller values of one frame move their
// control once, and on the JACK dummy server (TARVIX_TEST_JACK=1, the server
// named by JACK_DEFAULT_SERVER) the first refresh shows the program's own
// virtual ports as chosen. Keeps a PNG of the MIDI devices menu.
//   BRIDGE=build/tarvix-bridge node --test e2e/midi.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, startBridge, uiDir, waitFor } from "./bridgeSession.mjs";

const outDir = process.env.TARVIX_TEST_OUTPUT ?? join(uiDir, "..", "build", "test-output", "ui-midi");
const screenshot = process.env.TARVIX_MIDI_PNG ?? join(uiDir, "..", "docs", "screenshots", "midi.png");
const jack = process.env.TARVIX_TEST_JACK === "1" && !!process.env.JACK_DEFAULT_SERVER;
// Under CI the JACK test must run: a skip there would leave the run green.
const jackSkip = jack ? false : process.env.CI === "true" ? false : "no JACK dummy server (TARVIX_TEST_JACK unset)";

const skip = (!existsSync(chromiumPath) && "no chromium") || (!existsSync(bridgeBin) && "no bridge");

describe("MIDI through tarvix-bridge", { skip }, () => {
  let bridge, browser, page, url, origin, token;
  const errors = [];
  const work = mkdtempSync(join(tmpdir(), "tarvix-midi-"));
  const api = (path, init = {}) =>
    fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
  const log = async () => (await (await api("/test/commands")).json()).filter((e) => !e.name.startsWith("plugin:"));
  const clearLog = () => api("/test/commands", { method: "DELETE" });
  const emit = (event, payload) => api("/test/emit", { method: "POST", body: JSON.stringify({ event, payload }) });
  const statusText = () =>
    page.evaluate(() => document.querySelector(".canvas-header [data-status-label]")?.textContent ?? "");

  before(async () => {
    mkdirSync(outDir, { recursive: true });
    mkdirSync(dirname(screenshot), { recursive: true });
    bridge = await startBridge(bridgeBin, work);
    [url, origin, token] = [bridge.url, bridge.origin, bridge.token];
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    // No first-run tour offer: it would take the scripted dialog answers.
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    page.on("pageerror", (e) => errors.push(e));
    await page.goto(url);
    await page.waitForSelector(".transport__midi");
    // Start-up ends with the MIDI refresh; its four requests have gone out once the list has come back.
    await waitFor(async () => (await log()).some((e) => e.name === "midi_get_bindings"), "the first MIDI refresh");
  });

  after(async () => {
    await browser?.close();
    bridge?.kill();
  });

  it("shows the virtual ports the back end opened as chosen", { skip: jackSkip }, async () => {
    const names = (await log()).map((e) => e.name);
    for (const n of ["midi_list_inputs", "midi_list_outputs", "midi_status", "midi_get_bindings"])
      assert.ok(names.includes(n), n);
    await page.click(".transport__midi");
    const hint = (label) =>
      page.evaluate((l) => {
        const trigger = [...document.querySelectorAll(".transport-midi-menu .menu__sub-trigger")].find((t) =>
          t.textContent.startsWith(l),
        );
        return trigger?.querySelector(".menu__hint")?.textContent ?? null;
      }, label);
    // The requests have gone out; their answers may still be on their way on a busy machine.
    await waitFor(
      async () => (await hint("MIDI Input")) === "Tarvix Midi In" && (await hint("MIDI Output")) === "Tarvix Midi Out",
      "the chosen ports shown",
    );
    assert.equal(await hint("MIDI Input"), "Tarvix Midi In");
    assert.equal(await hint("MIDI Input Channel"), "Ch 1");
    assert.equal(await hint("MIDI Output"), "Tarvix Midi Out");
    await page
      .locator(".transport-midi-menu .menu__sub-trigger")
      .filter({ hasText: "MIDI Output" })
      .filter({ hasNotText: "Channel" })
      .hover();
    await page.waitForSelector(".menu--sub [role=menuitemradio]");
    const checked = await page.evaluate(() =>
      [...document.querySelectorAll(".menu--sub [role=menuitemradio][aria-checked=true]")].map((e) =>
        e.textContent.replace("✓", "").trim(),
      ),
    );
    assert.deepEqual(checked, ["Tarvix Midi Out"]);
    writeFileSync(screenshot, await page.screenshot());
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
  });

  it("arms learn for the density control under the pointer on Ctrl+L", async () => {
    // The realtime panel holds the density control; a build without it gets a stand-in with its attribute.
    if ((await page.locator('[data-midi-target="cloud_density"]').count()) === 0) {
      await page.evaluate(() => {
        const el = Object.assign(document.createElement("div"), { textContent: "Density" });
        el.dataset.midiTarget = "cloud_density";
        Object.assign(el.style, { position: "fixed", left: "40px", top: "300px", width: "120px", height: "30px" });
        document.body.appendChild(el);
      });
    }
    await clearLog();
    await page.locator('[data-midi-target="cloud_density"]').first().hover();
    await page.keyboard.press("Control+l");
    const learn = await waitFor(
      async () => (await log()).find((e) => e.name === "midi_begin_learn"),
      "midi_begin_learn",
    );
    assert.deepEqual(learn.args, { target: { kind: "cloud_density" }, pairXy: false });
    if (jack) {
      await page.waitForSelector(".midi-learn-badge");
      assert.equal(await page.textContent(".midi-learn-badge"), "Listening for MIDI…");
      await waitFor(
        async () => (await statusText()) === "MIDI Learn armed for Cloud Density. Move a control within 2.5s.",
        "the armed status",
      );
      writeFileSync(join(outDir, "midi-learn.png"), await page.screenshot());
    } else {
      await waitFor(async () => (await statusText()).startsWith("MIDI Learn failed: "), "the learn failure");
    }
    // Over empty space the chord only switches listening off.
    await page.mouse.move(700, 60);
    await clearLog();
    await page.keyboard.press("Control+l");
    await page.waitForSelector(".midi-learn-badge", { state: "detached" });
    await page.waitForTimeout(100);
    assert.equal((await log()).filter((e) => e.name === "midi_begin_learn").length, 0);
  });

  it("moves a control once for two controller values of one frame", async () => {
    const label = '[data-midi-target="layer_rate:0"] .dial__label';
    assert.equal(await page.textContent(label), "x1.0");
    await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      window.__rateLabels = [];
      new MutationObserver(() => window.__rateLabels.push(el.textContent)).observe(el, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    }, label);
    // With the page busy both events wait in its queue and are handled before the next frame.
    // Busy long enough that both emits land within it on a loaded machine too.
    const busy = page.evaluate(() => {
      const end = performance.now() + 2000;
      while (performance.now() < end);
    });
    await new Promise((r) => setTimeout(r, 100));
    const sent = Date.now();
    await emit("midi_param_update", { target: { kind: "layer_rate", slot: 0 }, value: 2 });
    await emit("midi_param_update", { target: { kind: "layer_rate", slot: 0 }, value: 0.5 });
    const emitting = Date.now() - sent;
    await busy;
    assert.ok(emitting < 1800, `the two events took ${emitting} ms to send, past the page's busy spell`);
    await waitFor(() => page.evaluate(() => window.__rateLabels.length > 0), "the dial to move");
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(() => window.__rateLabels), ["x0.50"]);
    // The back end had applied the value already: nothing goes out.
    assert.equal((await log()).filter((e) => e.name === "set_layer_rate").length, 0);
    assert.deepEqual(errors, []);
  });
});
