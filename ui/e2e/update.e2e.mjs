// The update check in Chromium against the real tarvix-bridge and an HTTPS
// feed served here (openssl certificate, minisign signature): the pill, the
// modal and Later, a tampered package refused with the reason in the status
// line, then a good one installed into a throw-away install and the restart
// asked for its new bin/tarvix.
//   BRIDGE=build/tarvix-bridge node --test e2e/update.e2e.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, startBridge, uiDir } from "./bridgeSession.mjs";

const screenshot = process.env.TARVIX_UPDATE_PNG ?? join(uiDir, "..", "docs", "screenshots", "update-modal.png");
const tools = ["openssl", "minisign", "tar"].every((t) => {
  try {
    execFileSync("sh", ["-c", `command -v ${t}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
});

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "ignore", "pipe"] });

/** An install tree: VERSION, bin/tarvix and the self-contained marker. */
function writeTree(root, version, program) {
  mkdirSync(join(root, "bin"), { recursive: true });
  mkdirSync(join(root, "share", "tarvix"), { recursive: true });
  writeFileSync(join(root, "VERSION"), `${version}\n`);
  writeFileSync(join(root, "bin", "tarvix"), program, { mode: 0o755 });
  writeFileSync(join(root, "share", "tarvix", "self-contained-install"), `tarvix ${version}\n`);
}

describe(
  "the update check through tarvix-bridge",
  {
    skip:
      (!existsSync(chromiumPath) && "no chromium") ||
      (!existsSync(bridgeBin) && "no bridge") ||
      (!tools && "no openssl/minisign"),
  },
  () => {
    const work = mkdtempSync(join(tmpdir(), "tarvix-update-"));
    const install = join(work, "apps", "tarvix");
    const files = {};
    let feed,
      feedPort,
      packagePath = "/pkg.tar.gz";
    let bridge, browser, page, url, origin, token;
    const api = (path, init = {}) =>
      fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
    const emit = (event) => api("/test/emit", { method: "POST", body: JSON.stringify({ event, payload: true }) });
    const status = () => page.textContent(".canvas-header [data-status-label]");

    before(async () => {
      // Certificate, key pair, the install and two packages: one signed, one not.
      run("openssl", [
        "req",
        "-x509",
        "-newkey",
        "ec",
        "-pkeyopt",
        "ec_paramgen_curve:prime256v1",
        "-nodes",
        "-days",
        "2",
        "-subj",
        "/CN=127.0.0.1",
        "-addext",
        "subjectAltName=IP:127.0.0.1",
        "-keyout",
        join(work, "tls.key"),
        "-out",
        join(work, "tls.pem"),
      ]);
      run("minisign", ["-G", "-W", "-f", "-p", join(work, "release.pub"), "-s", join(work, "release.key")]);
      writeTree(install, "1.0.26", "old program\n");
      writeTree(join(work, "good"), "1.0.27", "#!/bin/sh\necho 1.0.27\n");
      writeTree(join(work, "evil"), "1.0.27", "#!/bin/sh\necho evil\n");
      run("tar", ["-czf", join(work, "good.tar.gz"), "-C", join(work, "good"), "."]);
      run("tar", ["-czf", join(work, "evil.tar.gz"), "-C", join(work, "evil"), "."]);
      run("minisign", [
        "-S",
        "-W",
        "-s",
        join(work, "release.key"),
        "-m",
        join(work, "good.tar.gz"),
        "-t",
        "tarvix 1.0.27",
      ]);
      files["/pkg.tar.gz"] = readFileSync(join(work, "good.tar.gz"));
      files["/tampered.tar.gz"] = readFileSync(join(work, "evil.tar.gz"));
      const signature = readFileSync(join(work, "good.tar.gz.minisig"), "utf8");

      feed = createServer(
        { key: readFileSync(join(work, "tls.key")), cert: readFileSync(join(work, "tls.pem")) },
        (req, res) => {
          if (req.url === "/feed") {
            res.writeHead(200, { "content-type": "application/json" });
            res.end(
              JSON.stringify({
                version: "1.0.27",
                notes: "# Fixes\n\n- faster maps\n- <b>bold</b> stays text",
                pub_date: "2026-12-01T10:00:00Z",
                platforms: { "linux-x86_64": { url: `https://127.0.0.1:${feedPort}${packagePath}`, signature } },
              }),
            );
          } else if (files[req.url]) {
            res.writeHead(200, { "content-type": "application/gzip" });
            res.end(files[req.url]);
          } else {
            res.writeHead(404);
            res.end();
          }
        },
      );
      await new Promise((r) => feed.listen(0, "127.0.0.1", r));
      feedPort = feed.address().port;

      const pubkey = Buffer.from(readFileSync(join(work, "release.pub"))).toString("base64");
      bridge = await startBridge(bridgeBin, work, {
        args: [
          "--update-feed",
          `https://127.0.0.1:${feedPort}/feed`,
          "--update-ca",
          join(work, "tls.pem"),
          "--update-pubkey",
          pubkey,
          "--update-install",
          install,
        ],
      });
      [url, origin, token] = [bridge.url, bridge.origin, bridge.token];
      browser = await launchChromium();
      page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      // No first-run tour offer: it would take the scripted dialog answers.
      await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
      await page.goto(url);
    });

    after(async () => {
      await browser?.close();
      bridge?.kill();
      feed?.close();
      rmSync(work, { recursive: true, force: true });
    });

    it("offers the newer version at start; the modal shows it and Later keeps the pill", async () => {
      await page.waitForSelector(".update-pill", { timeout: 20000 });
      assert.equal(await page.textContent(".update-pill"), "Update Available: v1.0.27");
      await page.click(".update-pill");
      await page.waitForSelector(".update-modal");
      assert.equal(await page.textContent(".update-modal__title"), "Update Available");
      const values = await page.$$eval(".update-modal__value", (els) => els.map((e) => e.textContent));
      assert.deepEqual(values, ["1.0.27", "2026-12-01"]);
      const notes = page.locator(".update-modal__notes-body");
      assert.equal(await notes.locator("h1").textContent(), "Fixes");
      assert.match(await notes.textContent(), /<b>bold<\/b> stays text/);
      assert.equal(await notes.locator("b").count(), 0);
      mkdirSync(dirname(screenshot), { recursive: true });
      await page.screenshot({ path: screenshot });
      await page.click("text=Later");
      await page.waitForSelector(".update-modal", { state: "detached" });
      assert.equal(await page.isVisible(".update-pill"), true);
      // Escape closes it too, and the pill opens it again.
      await page.click(".update-pill");
      await page.waitForSelector(".update-modal");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".update-modal", { state: "detached" });
      assert.equal(await page.isVisible(".update-pill"), true);
    });

    it("a tampered package fails with the reason in the status line and leaves the install", async () => {
      packagePath = "/tampered.tar.gz";
      await emit("update-check");
      await new Promise((r) => setTimeout(r, 500));
      await page.click(".update-pill");
      await page.click("text=Update Now");
      await page.waitForFunction(
        (sel) => (document.querySelector(sel)?.textContent ?? "").startsWith("Update failed: "),
        ".canvas-header [data-status-label]",
        { timeout: 20000 },
      );
      assert.match(await status(), /^Update failed: .*signature does not match/);
      assert.equal(readFileSync(join(install, "VERSION"), "utf8"), "1.0.26\n");
      assert.equal(await page.isVisible(".update-pill"), true);
      const host = await (await api("/test/host")).json();
      assert.equal(
        host.some((e) => e.call === "restart"),
        false,
      );
    });

    it("Update Now installs the signed package and restarts the new bin/tarvix", async () => {
      packagePath = "/pkg.tar.gz";
      await emit("update-check");
      await new Promise((r) => setTimeout(r, 500));
      await page.click(".update-pill");
      await page.click("text=Update Now");
      const end = Date.now() + 20000;
      let restart;
      while (!restart && Date.now() < end) {
        const host = await (await api("/test/host")).json();
        restart = host.find((e) => e.call === "restart");
        if (!restart) await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(restart, "a restart was asked for");
      assert.equal(restart.detail, join(install, "bin", "tarvix"));
      assert.equal(readFileSync(join(install, "VERSION"), "utf8"), "1.0.27\n");
      assert.equal(readFileSync(join(install, "bin", "tarvix"), "utf8"), "#!/bin/sh\necho 1.0.27\n");
      assert.equal(readFileSync(join(work, "apps", ".tarvix.old", "bin", "tarvix"), "utf8"), "old program\n");
    });

    it("checks hourly under the 12-hour rule, on the page's clock", async () => {
      const clocked = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      // No first-run tour offer: it would take the scripted dialog answers.
      await clocked.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
      await clocked.clock.install({ time: Date.now() });
      await api("/test/commands", { method: "DELETE" });
      const checks = async () =>
        (await (await api("/test/commands")).json()).filter((e) => e.name === "plugin:updater|check").length;
      await clocked.goto(url);
      await clocked.waitForSelector(".canvas-header");
      await clocked.waitForTimeout(1000);
      assert.equal(await checks(), 0, "the stamp of the first page's check is fresh");
      await clocked.clock.fastForward("01:00:00");
      await clocked.waitForTimeout(500);
      assert.equal(await checks(), 0, "an hour later the stamp is still under 12 hours old");
      await clocked.clock.fastForward("11:00:00");
      const end = Date.now() + 10000;
      while ((await checks()) === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.equal(await checks(), 1, "the hourly run past 12 hours checks");
      await clocked.close();
    });
  },
);
