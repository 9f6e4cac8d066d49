// Sessions and the persisted settings in Chromium against the real
// tarvix-bridge: two generated WAVs analysed, a few settings changed, the
// session saved and loaded through the menu events (scripted dialogs), a
// declined New, the settings store across bridge restarts (a corrupt file is
// kept aside and restores nothing), and Space typed into the tempo field.
// Keeps a PNG of the loaded session.
//   BRIDGE=build/tarvix-bridge node --test e2e/sessions.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { bridgeBin, chromiumPath, registered, startBridge, uiDir, waitFor, waitForStartup } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const screenshot = process.env.TARVIX_SESSIONS_PNG ?? join(uiDir, "..", "docs", "screenshots", "sessions.png");

const needed = ["save_session", "load_session", "estimate_session_archive_size", "load_source_slot", "analyze_audio"];
const missing = needed.filter((n) => !registered(n));

const skip =
  (!existsSync(chromiumPath) && "no chromium") ||
  (!existsSync(bridgeBin) && "no bridge") ||
  (missing.length > 0 && `commands not registered: ${missing.join(", ")}`);

describe("sessions through tarvix-bridge", { skip }, () => {
  const work = mkdtempSync(join(tmpdir(), "tarvix-sessions-"));
  const configDir = join(work, "config");
  const settingsFile = join(configDir, "tarvix", "tarvix-settings.json");
  const wavs = [join(work, "first.wav"), join(work, "second.wav")];
  const archive = join(work, "x.zaz");
  const errors = [];
  let bridge, browser, page, origin, token;
  let savedPayload = null;

  const api = (path, init = {}) =>
    fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
  const log = async () => (await (await api("/test/commands")).json()).filter((e) => !e.name.startsWith("plugin:"));
  const clearLog = () => api("/test/commands", { method: "DELETE" });
  const answerDialog = (answer) => api("/test/dialog", { method: "POST", body: JSON.stringify(answer) });
  const emit = (event) => api("/test/emit", { method: "POST", body: JSON.stringify({ event, payload: true }) });
  const status = () =>
    page.evaluate(() => document.querySelector(".canvas-header [data-status-label]")?.textContent ?? "");
  const waitStatus = (predicate, what, ms) =>
    waitFor(
      async () => {
        const s = await status();
        return predicate(s) ? s : null;
      },
      what,
      ms,
    );
  const paramValues = () =>
    page.$$eval('[data-analysis-param="true"]', (inputs) => Object.fromEntries(inputs.map((i) => [i.id, i.value])));

  /** A fresh bridge process (a new run of the program) over the same settings folder, with a page on it. */
  async function restartProgram() {
    await page?.close();
    bridge?.kill();
    bridge = await startBridge(bridgeBin, work, {
      env: { XDG_CONFIG_HOME: configDir, XDG_STATE_HOME: join(work, "state") },
    });
    [origin, token] = [bridge.origin, bridge.token];
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    // No first-run tour offer: it would take the scripted dialog answers.
    await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
    page.on("pageerror", (e) => errors.push(e));
    page.on("dialog", (d) => d.accept());
    await page.goto(bridge.url);
    await page.waitForSelector(".transport-panel");
    // Start-up subscribes to the menu events right after it opens the settings store.
    await waitFor(async () => {
      const all = await (await api("/test/commands")).json();
      return all.some((e) => e.name === "plugin:store|load");
    }, "the settings store opened");
    // The settings are restored by the end of start-up.
    await waitForStartup(api);
    await page.waitForTimeout(500);
  }

  async function analyse(path, slot) {
    await answerDialog({ paths: [path], confirm: true });
    await page.click('[data-tour="choose-file"]');
    const name = path.slice(path.lastIndexOf("/") + 1);
    await waitStatus((s) => s.startsWith(`Source: ${name}`), `${name} prepared`);
    await page.click('[data-tour="run-analysis"]');
    await waitFor(
      async () => (await log()).find((e) => e.name === "load_source_slot" && e.args.slot === slot),
      `layer ${slot + 1} loaded`,
      60000,
    );
    await waitFor(
      async () =>
        !(await page.evaluate(() => document.querySelector(".canvas-header")?.textContent?.includes("Analysing"))),
      "analysis done",
    );
  }

  before(async () => {
    writeTestWav(wavs[0]);
    writeTestWav(wavs[1], { seconds: 4, rate: 48000 });
    mkdirSync(dirname(screenshot), { recursive: true });
    browser = await launchChromium();
    await restartProgram();
  });

  after(async () => {
    await browser?.close();
    bridge?.kill();
  });

  it("saves a session, keeps it on a declined New and loads it back", async () => {
    await analyse(wavs[0], 0);
    await analyse(wavs[1], 1);
    // Settings away from their defaults: one loop, ping-pong, a halved grid tempo.
    await page.click('[aria-label="One loop"]');
    await page.click('[aria-label="Loop direction"]');
    await page.click(".transport-quantize button[title]:not([aria-label])");

    await clearLog();
    await answerDialog({ paths: [archive], confirm: true });
    await emit("save-session");
    const saved = await waitStatus((s) => s.startsWith("Session saved: x.zaz"), "the save");
    assert.match(saved, /^Session saved: x\.zaz \(\d+(\.\d)? (B|KB|MB)\)$/);
    assert.ok(existsSync(archive) && statSync(archive).size > 1000, "the archive exists");
    const requests = await (await api("/test/dialog")).json();
    assert.ok(
      requests.some((r) => /^save: Save Tarvix Session \(Estimated archive: \d/.test(r)),
      requests.join(" | "),
    );
    const payload = (await log()).find((e) => e.name === "save_session").args.payload;
    savedPayload = payload;
    assert.deepEqual(
      payload.sources.map((s) => s.slot),
      [0, 1],
    );
    assert.equal(payload.settings.play_mode, "oneLoop");
    assert.equal(payload.settings.loop_mode, "pingpong");

    // New, declined: nothing is cleared.
    await clearLog();
    await answerDialog({ paths: null, confirm: false });
    await emit("new-session");
    await waitFor(
      async () =>
        (await (await api("/test/dialog")).json()).some((r) =>
          r.includes("You have unsaved changes. New will discard current session edits. Continue?"),
        ),
      "the New question",
    );
    await page.waitForTimeout(300);
    assert.deepEqual(
      (await log()).map((e) => e.name).filter((n) => n !== "estimate_analysis_time"),
      [],
    );
    assert.equal(await status(), saved);

    await clearLog();
    const asked = Date.now();
    await answerDialog({ paths: [archive], confirm: true });
    await emit("load-session");
    await waitStatus((s) => s === "Session loaded: x.zaz", "the load", 60000);
    const loadMs = Date.now() - asked;
    const names = (await log()).map((e) => e.name).filter((n) => n !== "estimate_analysis_time");
    const replay = names.slice(names.indexOf("load_session") + 1);
    const expected = [
      "set_oversampling_mode",
      "load_source_slot",
      "load_source_slot",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_layer_rate",
      "set_limiter_enabled",
      "set_loop_overlap",
    ];
    // The envelope file goes back when the session has one (any preset file counts).
    if (payload.window.window_table_path) expected.push("load_window_table");
    // The mode is sent without waiting for its answer, so its request may reach the bridge after the first load's.
    const ordered = expected.slice(1);
    assert.deepEqual(
      replay.filter((n) => ordered.includes(n)),
      ordered,
    );
    assert.deepEqual(
      replay.filter((n) => n === "set_oversampling_mode"),
      ["set_oversampling_mode"],
    );
    const slots = (await log()).filter((e) => e.name === "load_source_slot").map((e) => e.args);
    assert.deepEqual(
      slots.map((a) => [a.slot, a.activate, a.loopMode]),
      [
        [0, false, "pingpong"],
        [1, false, "pingpong"],
      ],
    );
    assert.ok(
      slots.every((a) => !a.path.startsWith(work)),
      "the slots play the extracted copies",
    );
    console.log(`load of two sources: ${loadMs} ms from the dialog answer to the status`);
    writeFileSync(screenshot, await page.screenshot());
  });

  it("keeps the settings across a restart; a corrupt file restores nothing and is replaced", async () => {
    const stored = await waitFor(() => {
      if (!existsSync(settingsFile)) return null;
      const s = JSON.parse(readFileSync(settingsFile, "utf8")).settings;
      return s?.last_audio_path ? s : null;
    }, "the settings write");
    const before = await paramValues();
    await restartProgram();
    assert.deepEqual(await paramValues(), before);
    assert.equal(String(stored.analysis_params.novelty_threshold), before["novelty-threshold"]);
    assert.equal(String(stored.analysis_params.hop_size), before["hop-size"]);
    // The restored file is the one Run Analysis takes next: the header asks to analyse it.
    assert.equal(await page.textContent(".canvas-header__title"), "Analyse.");

    writeFileSync(settingsFile, "{ this is not json");
    await restartProgram();
    const defaults = await paramValues();
    assert.deepEqual(
      [
        defaults["novelty-threshold"],
        defaults["slice-length"],
        defaults["novelty-kernel"],
        defaults["hop-size"],
        defaults["fft-size"],
      ],
      ["0.1", "32", "33", "256", "1024"],
    );
    assert.equal(await page.textContent(".canvas-header__title"), "Prepare.");
    assert.ok(
      readdirSync(dirname(settingsFile)).some((f) => f.startsWith("tarvix-settings.json.corrupt")),
      "the corrupt file is kept aside",
    );
    const field = page.locator("#hop-size");
    await field.fill("128");
    const replaced = await waitFor(() => {
      try {
        return JSON.parse(readFileSync(settingsFile, "utf8")).settings;
      } catch {
        return null;
      }
    }, "the new settings file");
    assert.equal(replaced.analysis_params.hop_size, 128);
  });

  // Four 5-minute sources: the dialog answer to "Session loaded:", against the back end's own share
  // (load_session and the four load_source_slot sent straight to the bridge).
  it(
    "measures the load of four 5-minute sources",
    { skip: !process.env.TARVIX_SESSION_PERF && "set TARVIX_SESSION_PERF=1" },
    async () => {
      const seconds = 300;
      const long = [0, 1, 2, 3].map((i) => join(work, `long${i}.wav`));
      long.forEach((p, i) => writeTestWav(p, { seconds, rate: 44100 + i }));
      const real = savedPayload.sources[0].analysis;
      const n = seconds * 2;
      const analysis = (rate) => ({
        segments: Array.from({ length: n }, (_, k) => ({
          start: Math.floor((k * rate) / 2),
          end: Math.floor(((k + 1) * rate) / 2),
        })),
        features: Array.from({ length: n }, () =>
          Array.isArray(real.features[0]) ? real.features[0] : real.features.slice(0, 18),
        ),
        points: Array.from({ length: n }, (_, k) => [Math.cos(k), Math.sin(k * 1.3)]),
        positions: Array.from({ length: n }, (_, k) => k / n),
        novelty: [],
        rms: Array.from({ length: n }, () => 0.5),
      });
      const payload = {
        ...savedPayload,
        sources: long.map((path, slot) => ({
          slot,
          path,
          analysis: analysis(44100 + slot),
          overview: [0, 1],
          overview_bins: 1,
          waveform_thumbnail: null,
        })),
        postcards: [],
        thumbnails: [],
      };
      const big = join(work, "long.zaz");
      const invoke = async (name, args) => {
        const body = await (await api(`/invoke/${name}`, { method: "POST", body: JSON.stringify(args) })).json();
        if ("error" in body) throw new Error(`${name}: ${body.error}`);
        return body.ok;
      };
      await invoke("save_session", { path: big, payload });

      await clearLog();
      const asked = Date.now();
      await answerDialog({ paths: [big], confirm: true });
      await emit("load-session");
      await waitStatus((s) => s === "Session loaded: long.zaz", "the long load", 300000);
      const uiMs = Date.now() - asked;

      const t0 = Date.now();
      const result = await invoke("load_session", { path: big });
      for (const src of result.sources) {
        const a = src.analysis;
        await invoke("load_source_slot", {
          slot: src.slot,
          path: src.path,
          segments: a.segments,
          rms: a.rms,
          points: a.points,
          pans: a.positions.map((p) => 2 * p - 1),
          loopMode: "forward",
          activate: false,
        });
      }
      const backendMs = Date.now() - t0;
      console.log(
        `four 5-minute sources: ${uiMs} ms through the interface, ${backendMs} ms for the back end's own commands`,
      );
    },
  );

  it("zooms the web view from the View menu and leaves the map's zoom alone", async () => {
    const mapZoom = await page.textContent(".zoom-indicator");
    for (const percent of [110, 120, 130]) {
      await emit("view-font-size-up");
      await waitStatus((s) => s === `Zoom ${percent}%.`, `zoom ${percent}`);
    }
    await emit("view-zoom-reset");
    await waitStatus((s) => s === "Zoom 100%.", "the zoom reset");
    assert.equal(await page.textContent(".zoom-indicator"), mapZoom);
  });

  it("types a space into the tempo field", async () => {
    const field = page.locator(".transport-bpm__field").first();
    await field.click();
    await field.press("End");
    await page.keyboard.press("Space");
    assert.match(await field.inputValue(), / $/);
    assert.deepEqual(errors, []);
  });

  it("a new session while playing stops the engine once and ends new", async () => {
    await answerDialog({ paths: [archive], confirm: true });
    await emit("load-session");
    await waitStatus((s) => s === "Session loaded: x.zaz", "the load", 60000);
    await page.click(".transport-btn--play");
    await waitStatus((s) => s === "Looping enabled. Move the pin to steer segments.", "the loops");
    await clearLog();
    await answerDialog({ paths: null, confirm: true });
    await emit("new-session");
    await waitStatus((s) => s === "New session.", "the new session");
    // Anything a restarted engine would send has had its time.
    await page.waitForTimeout(500);
    assert.equal(await status(), "New session.");
    const names = (await log()).map((e) => e.name);
    assert.deepEqual(
      names.filter((n) => n === "stop_loops" || n === "midi_send_notes_reset"),
      ["midi_send_notes_reset", "stop_loops"],
    );
    for (const start of ["start_multi_source_loops", "start_loops", "stop_looping", "play_segment_once"])
      assert.ok(!names.includes(start), names.join(" "));
    assert.equal(await page.getAttribute(".transport-btn--play", "aria-label"), "Play");
    assert.deepEqual(errors, []);
  });
});
