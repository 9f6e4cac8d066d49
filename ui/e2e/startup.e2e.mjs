// The built interface in Chromium against the fake bridge: start-up order
// from the command log, layout anchors and grid, events and the status line.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { featuresDropped, launchChromium } from "./chromium.mjs";
import { chromiumPath, uiDir } from "./bridgeSession.mjs";
import { startFakeBridge } from "./fakeBridge.mjs";

const distDir = process.env.TARVIX_UI_DIST ?? join(uiDir, "dist");

// The MIDI refresh sends its four requests at once and waits for all four.
// Each is answered only once all four have arrived (or after 5 s), and the
// first answer records whether they had: requests sent one after another's
// answer would wait out the 5 s.
const midiRefresh = ["midi_list_inputs", "midi_list_outputs", "midi_status", "midi_get_bindings"];
const refreshSeen = new Set();
let refreshAllArrived;
const refreshArrived = new Promise((resolve) => (refreshAllArrived = resolve));
let refreshInFlightTogether = null;
const heldRefreshAnswer = (name) => async () => {
  refreshSeen.add(name);
  if (refreshSeen.size === midiRefresh.length) refreshAllArrived(true);
  const together = await Promise.race([refreshArrived, new Promise((r) => setTimeout(() => r(false), 5000))]);
  refreshInFlightTogether ??= together;
  return null;
};

const answers = {
  ...Object.fromEntries(midiRefresh.map((name) => [name, heldRefreshAnswer(name)])),
  get_output_sample_rate: 48000,
  "plugin:app|version": "1.0.26",
  "plugin:os|platform": "linux",
  resolve_window_preset_path: (a) =>
    a.preset === "tarvix_preset_D.wt" ? new Error(`Preset not found: ${a.preset}`) : `/res/preset-windows/${a.preset}`,
  get_window_plot_frames: ["data:image/svg+xml,a", "data:image/svg+xml,b"],
  set_window_flat: { frame_size: 2048, frames: 1 },
  get_window_generated_frames: ["data:image/svg+xml,f", "data:image/svg+xml,f", "data:image/svg+xml,f"],
  load_window_table: { frame_size: 2048, frames: 1 },
  get_window_thumbnail: "data:image/svg+xml,t",
  // The settings store is resource 1, the update check's stamp store 2.
  "plugin:store|load": (a) => (a.path === "update-stamp.json" ? 2 : 1),
};

// The update check runs on its own from the moment its pill mounts.
const isUpdateCall = (e) =>
  e.name.startsWith("plugin:updater|") || e.args?.path === "update-stamp.json" || e.args?.rid === 2;

// The last start-up step reads the tour's seen mark, whenever the steps before it end.
const isTourMark = (e) => e.args?.key === "onboardingTourSeen";

const waitFor = async (check, what, ms = 10000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
};

describe("interface start-up through the bridge", { skip: !existsSync(chromiumPath) && "no chromium" }, () => {
  let bridge;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    assert.ok(existsSync(join(distDir, "index.html")), "build the interface first (npm run build)");
    bridge = await startFakeBridge({ distDir, answers });
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    // No first-run tour offer: it would take the scripted dialog answers.
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    page.on("pageerror", (e) => pageErrors.push(e));
    await page.goto(`${bridge.url}/?token=${bridge.token}`);
    await waitFor(
      () => bridge.log.some((e) => e.name === "plugin:store|load" && e.args.path === "tarvix-settings.json"),
      "the settings store step",
    );
    // Long enough for a refresh whose requests wait out their hold one by one.
    await waitFor(() => bridge.log.some((e) => e.name === "midi_get_bindings"), "the MIDI refresh", 30000);
  });

  after(async () => {
    await browser?.close();
    await bridge?.close();
  });

  it("runs no browser-interface pages beside the page under test", async () => {
    const cdp = await browser.newBrowserCDPSession();
    const { targetInfos } = await cdp.send("Target.getTargets");
    await cdp.detach();
    assert.deepEqual(
      targetInfos.filter((t) => t.type === "browser_ui").map((t) => t.url),
      [],
      "the address bar's popups are prewarmed as renderers of their own",
    );
    assert.deepEqual(featuresDropped(["--disable-features=A,B", "--x", "--disable-features=B,C"]), ["A"]);
    assert.deepEqual(featuresDropped(["--disable-features=A,B", "--disable-features=B,A,C"]), []);
    assert.deepEqual(featuresDropped(["--disable-features=A"]), []);
  });

  it("builds every file the page refers to, named by the build's manifest", async () => {
    const manifest = JSON.parse(readFileSync(join(distDir, ".vite", "manifest.json"), "utf8"));
    const entry = Object.values(manifest).find((c) => c.isEntry);
    assert.ok(entry, "the manifest names an entry");
    const built = Object.values(manifest).map((c) => c.file);
    const style = built.find((f) => f.endsWith(".css"));
    assert.ok(style, "the manifest names the style sheet");
    const html = readFileSync(join(distDir, "index.html"), "utf8");
    assert.ok(html.includes(`src="/${entry.file}"`), `index.html loads /${entry.file}`);
    assert.ok(html.includes(`href="/${style}"`), `index.html links /${style}`);
    // Every asset the page, the script or the style sheet names, and every
    // file of public/ (copied as it is).
    const referenced = [html, ...built.map((f) => readFileSync(join(distDir, f), "utf8"))].flatMap((text) =>
      [...text.matchAll(/\/assets\/[\w@.-]+\.\w+/g)].map((m) => m[0]),
    );
    const publicDir = join(uiDir, "public");
    const copied = readdirSync(publicDir, { recursive: true })
      .filter((f) => statSync(join(publicDir, f)).isFile())
      .map((f) => `/${f.split(sep).join("/")}`);
    assert.ok(copied.length > 0, "public/ holds the artwork, icons and fonts (npm run assets)");
    for (const key of new Set([...referenced, ...copied])) assert.ok(existsSync(join(distDir, key)), `missing ${key}`);
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`);
    });
    assert.ok(
      loaded.some((f) => f.includes("Space Grotesk")),
      `fonts loaded: ${loaded}`,
    );
  });

  it("sends the start-up commands in order", () => {
    const commands = bridge.log
      .filter((e) => !isUpdateCall(e) && !isTourMark(e))
      .map((e) => e.name)
      .filter((n) => n !== "plugin:log|log");
    // Through the first read of the settings store; the MIDI steps follow.
    const throughRestore = commands.slice(0, commands.indexOf("plugin:store|load") + 2);
    // The first sample-rate query is not awaited: it and the version read are
    // in flight together and may arrive in either order.
    assert.deepEqual(throughRestore.slice(0, 2).sort(), ["get_output_sample_rate", "plugin:app|version"]);
    assert.deepEqual(throughRestore.slice(2), [
      "plugin:os|platform",
      "get_output_sample_rate",
      "plugin:window|set_background_color",
      "plugin:window|set_always_on_top",
      "plugin:window|set_resizable",
      "plugin:window|set_maximizable",
      "plugin:window|set_closable",
      "plugin:window|set_size",
      "plugin:window|set_min_size",
      "plugin:positioner|move_window",
      ...Array(6).fill("resolve_window_preset_path"),
      ...Array(5).fill("get_window_plot_frames"),
      "load_window_table",
      "get_window_thumbnail",
      "set_window_morph",
      "plugin:store|load",
      // The persisted settings are read back right after the store opens.
      "plugin:store|get",
    ]);
    // The MIDI refresh sends its four requests at once, so they arrive in any
    // order, all before the first of them is answered.
    assert.deepEqual(
      commands
        .slice(throughRestore.length)
        .filter((n) => n.startsWith("midi_"))
        .slice(0, 4)
        .sort(),
      [...midiRefresh].sort(),
    );
    assert.equal(refreshInFlightTogether, true, "the four refresh requests were in flight together");
    const byName = (n) => bridge.log.find((e) => e.name === n && !isUpdateCall(e)).args;
    assert.deepEqual(byName("plugin:window|set_size"), {
      label: "main",
      value: { type: "Logical", width: 1678, height: 946 },
    });
    assert.deepEqual(byName("plugin:window|set_background_color"), { label: "main", value: "#222" });
    // The preset plots are requested concurrently: their arrival order varies.
    const plots = bridge.log.filter((e) => e.name === "get_window_plot_frames").map((e) => e.args);
    assert.deepEqual(
      plots.find((a) => a.path === "/res/preset-windows/factory_flat.wt"),
      { path: "/res/preset-windows/factory_flat.wt", width: 160, height: 120 },
    );
    assert.deepEqual(byName("load_window_table"), { path: "/res/preset-windows/factory_flat.wt" });
    assert.deepEqual(byName("set_window_morph"), { morph: 0 });
    assert.deepEqual(byName("plugin:store|load"), { path: "tarvix-settings.json" });
    const update = bridge.log.filter(isUpdateCall).slice(0, 3);
    assert.deepEqual(update, [
      { name: "plugin:store|load", args: { path: "update-stamp.json" } },
      { name: "plugin:store|get", args: { rid: 2, key: "last" } },
      { name: "plugin:updater|check", args: { timeout: 5000 } },
    ]);
  });

  it("ends with the tour offer, which web storage has marked seen", async () => {
    await waitFor(() => bridge.log.some((e) => e.name === "plugin:store|get" && isTourMark(e)), "the tour's mark");
    assert.ok(!bridge.log.some((e) => e.name === "plugin:dialog|confirm"), "no offer");
    assert.ok(!bridge.log.some((e) => e.name === "plugin:store|set" && isTourMark(e)), "no mark written");
  });

  it("forwards console output into the shell's log", () => {
    const lines = bridge.log.filter((e) => e.name === "plugin:log|log").map((e) => e.args);
    assert.ok(
      lines.some((a) => a.level === 1 && a.message === "init audio"),
      JSON.stringify(lines.slice(0, 5)),
    );
    assert.ok(lines.some((a) => a.level === 5 && a.message.includes("Preset not found: tarvix_preset_D.wt")));
  });

  it("lays out the page with its anchors", async () => {
    const anchors = await page.$$eval("[data-tour]", (els) => els.map((e) => e.getAttribute("data-tour")));
    assert.deepEqual(anchors, [
      "main-left-panel",
      "realtime-controls",
      "realtime-cloud-density",
      "realtime-cluster-iris",
      "envelope-controls",
      "envelope-presets",
      "envelope-duration",
      "envelope-deviation",
      "envelope-morph",
      "analysis-presets",
      "main-canvas-panel",
      "choose-file",
      "run-analysis",
      "zoom-controls",
      "map-canvas",
      "waveform-overview",
      "waveform-actions",
      "transport-panel",
      "play-modes",
    ]);
    assert.equal(await page.textContent(".app-header__title"), "Tarvix");
    assert.equal(await page.textContent(".app-header__version"), "v1.0.26");
    assert.equal(await page.getAttribute(".zoom-indicator", "data-platform"), "linux");
    assert.equal(await page.getAttribute(".zoom-indicator", "title"), "Cycle zoom");
    assert.equal(await page.textContent(".zoom-indicator"), "Zoom＊1.00");
    assert.equal(await page.$eval("#canvas-2d-map", (e) => e.className), "canvas-2d-map");
    assert.equal(await page.$eval("#canvas-header", (e) => e.className), "canvas-panel");
    assert.equal(await page.getAttribute(".vqm-logo", "alt"), "Quorvath logo");
    await page.click(".vqm-logo");
    await waitFor(() => bridge.log.some((e) => e.name === "plugin:opener|open_url"), "the logo link");
    assert.equal(page.context().pages().length, 1, "the link opens no window of the page's own");
  });

  it("keeps the left column within 280..420 px at 24 % of the width", async () => {
    for (const [width, expected] of [
      [1440, 345.6],
      [1750, 420],
      [1900, 420],
      [1166, 280],
      [1000, 280],
    ]) {
      await page.setViewportSize({ width, height: 900 });
      const panel = await page.$eval(".panel", (e) => e.getBoundingClientRect().width);
      assert.ok(Math.abs(panel - expected) < 0.5, `width ${width}: left column ${panel}, expected ${expected}`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    const mapHeight = await page.$eval(".canvas-wrap", (e) => e.getBoundingClientRect().height);
    assert.ok(mapHeight >= 280, `map area ${mapHeight}px high`);
  });

  it("shows event outcomes in the status line and shrugs off bad payloads", async () => {
    await waitFor(() => bridge.clientCount() > 0, "the event stream");
    const label = ".canvas-header [data-status-label]";
    // Start-up's flat preset is the first status.
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "Grain Envelope: Flat", label);

    bridge.emit("audio-sample-rate-changed", {
      previous_sample_rate: 48000,
      detected_sample_rate: 96000,
      reinitialized: false,
    });
    await page.waitForSelector(label);
    await page.waitForFunction(
      (sel) =>
        document.querySelector(sel)?.textContent ===
        "Audio device sample rate changed 48000 -> 96000 Hz. Reinitialize failed.",
      label,
    );
    await waitFor(
      () => bridge.log.some((e) => e.name === "set_oversampling_mode" && e.args.mode === "1x"),
      "oversampling forced to 1x",
    );

    const before = bridge.log.length;
    bridge.emit("analysis_progress", "fifty");
    bridge.emit("analysis_progress", null);
    bridge.emit("analysis_progress", 37);
    await waitFor(
      () =>
        bridge.log
          .slice(before)
          .some(
            (e) =>
              e.name === "plugin:log|log" &&
              e.args.level === 4 &&
              e.args.message.startsWith("Ignoring analysis_progress"),
          ),
      "the warning about the bad payload",
    );
    // Not busy: the label keeps showing the status text. A later status
    // change shows once a refresh has read the progress of 37 too.
    bridge.emit("audio-sample-rate-changed", {
      previous_sample_rate: 96000,
      detected_sample_rate: 44100,
      reinitialized: false,
    });
    const after = "Audio device sample rate changed 96000 -> 44100 Hz. Reinitialize failed.";
    await page.waitForFunction(([sel, text]) => document.querySelector(sel)?.textContent === text, [label, after]);
    assert.equal(await page.$eval(".canvas-header", (e) => e.classList.contains("canvas-header--progress")), false);
    assert.deepEqual(pageErrors, []);
  });
});
