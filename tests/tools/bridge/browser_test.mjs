// Browser test of the loopback bridge: Chromium loads the embedded page from
// the real bridge executable; the page's commands answer, an event reaches the
// page, and the bridge's log shows what the page sent, in order.
//   node --test browser_test.mjs   (BRIDGE and PLAYWRIGHT in the environment)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";

const bridgeBin = process.env.BRIDGE;
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const { chromium } = await import(pathToFileURL(process.env.PLAYWRIGHT).href);

const waitFor = async (check, what, ms = 15000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
};

describe("the page through tarvix-bridge", { skip: !existsSync(chromiumPath) && "no chromium" }, () => {
  let bridge, browser, page, url, token, origin;
  const pageErrors = [];
  const api = (path, init = {}) =>
    fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });

  before(async () => {
    bridge = spawn(bridgeBin, [], { stdio: ["ignore", "pipe", "inherit"] });
    const first = await new Promise((resolve, reject) => {
      createInterface({ input: bridge.stdout }).once("line", resolve);
      bridge.once("exit", (code) => reject(new Error(`bridge exited with ${code}`)));
    });
    const m = /^listening (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]+)$/.exec(first);
    assert.ok(m, `first line: ${first}`);
    [url, origin, token] = [first.slice("listening ".length), m[1], m[3]];
    browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
    page = await browser.newPage();
    page.on("pageerror", (e) => pageErrors.push(e));
  });

  after(async () => {
    await browser?.close();
    bridge?.kill();
  });

  it("refuses requests without the token", async () => {
    const bare = await fetch(origin + "/");
    assert.equal(bare.status, 401);
    const foreign = await fetch(origin + "/invoke/ping", {
      method: "POST",
      headers: { "X-Tarvix-Token": token, Origin: "http://example.org" },
      body: "{}",
    });
    assert.equal(foreign.status, 403);
  });

  it("loads the page, answers its commands and delivers an event", async () => {
    await page.goto(url);
    await waitFor(() => page.evaluate(() => document.getElementById("root")?.childElementCount > 0), "the page");
    const placeholder = await page.evaluate(() => document.getElementById("status") !== null);
    const log = async () => (await api("/test/commands")).json();
    if (placeholder) {
      await waitFor(() => page.evaluate(() => document.getElementById("status").textContent.startsWith("ready")),
        "the page's start-up commands");
      assert.equal(await page.textContent("#status"), "ready v1.0.26");
      const names = (await log()).map((e) => e.name).filter((n) => n !== "plugin:log|log");
      assert.deepEqual(names, [
        "plugin:window|set_background_color",
        "plugin:window|set_size",
        "plugin:window|set_min_size",
        "plugin:positioner|move_window",
        "plugin:app|version",
        "plugin:window|set_title",
        "ping",
      ]);
      const entries = await log();
      assert.deepEqual(entries.find((e) => e.name === "ping").args, { value: 7 });
      await waitFor(async () => {
        await api("/test/emit", { method: "POST", body: JSON.stringify({ event: "placeholder-test", payload: { n: 1 } }) });
        return (await page.textContent("#status")).startsWith("event placeholder-test");
      }, "the event on the page");
      assert.equal(await page.textContent("#status"), 'event placeholder-test {"n":1}');
    } else {
      // The real interface: it starts by talking to the back end.
      await waitFor(async () => (await log()).length > 0, "the interface's first commands");
    }
    assert.deepEqual(pageErrors, []);
  });
});
