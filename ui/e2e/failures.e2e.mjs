// Failures the interface shows, in Chromium against the real tarvix-bridge:
// a file that is not audio (its error in the status line, nothing ready, a
// good file after it loads into the same layer), an engine start failure
// sent as "audio_start_failed" while loops play (Play goes dark, Record
// refuses), and, once the back end sends that event, the same flow on the
// system's audio devices with no server reachable. Keeps PNGs of both
// failures.
//   BRIDGE=build/tarvix-bridge node --test e2e/failures.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { analyseInto, eventDeclared, openSession, skipReason, uiDir, waitFor } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const outDir = process.env.TARVIX_TEST_OUTPUT ?? join(uiDir, "..", "build", "test-output", "ui-failures");
const notAudioPng = process.env.TARVIX_NOT_AUDIO_PNG ?? join(outDir, "not-audio-failure.png");
const noDevicePng = process.env.TARVIX_NO_DEVICE_PNG ?? join(outDir, "no-device-failure.png");
const commands = ["prepare_audio", "analyze_audio", "load_source_slot", "start_multi_source_loops"];

const header = ".canvas-header";
const run = '[data-tour="run-analysis"]';
const play = ".transport-btn--play";
const record = ".transport-btn--record";

/** Play is lit while playback runs and reads "Stop" while the transport plays. */
const playState = (page) =>
  page.$eval(play, (b) => ({ lit: b.classList.contains("active"), label: b.getAttribute("aria-label") }));

async function playOneLoop(s) {
  await s.page.click('[aria-label="One loop"]');
  await s.page.click(play);
}

/** What the page and the bridge show once an engine start has failed with `error`. */
async function assertStopped(s, error) {
  const status = `Audio start failed: ${error}`;
  await s.waitForStatus(status);
  await waitFor(async () => !(await playState(s.page)).lit, "Play no longer lit");
  assert.deepEqual(await playState(s.page), { lit: false, label: "Play" });
  assert.equal(await s.page.$eval(record, (b) => b.disabled), true, "Record is off");
  // Record asks for no file; the status keeps the failure.
  await s.page.click(record, { force: true });
  const dialogs = await (await s.api("/test/dialog")).json();
  assert.ok(!dialogs.some((d) => d.startsWith("save:")), JSON.stringify(dialogs));
  assert.equal(await s.status(), status);
}

describe("failures in the status line through tarvix-bridge", { skip: skipReason(commands) }, () => {
  let s;
  let wav;

  before(async () => {
    mkdirSync(outDir, { recursive: true });
    for (const png of [notAudioPng, noDevicePng]) mkdirSync(dirname(png), { recursive: true });
    s = await openSession({ prefix: "tarvix-failures-" });
    wav = join(s.work, "loop.wav");
    writeTestWav(wav);
  });

  after(async () => {
    await s?.close();
  });

  it("a file that is not audio shows its error and is not made ready; a good file then loads", async () => {
    const { page } = s;
    const notes = join(s.work, "notes.txt");
    writeFileSync(notes, "shopping list\neggs\nmilk\n");
    await s.scriptDialog([notes]);
    await page.click('[data-tour="choose-file"]');
    await s.waitForStatus((t) => t.startsWith("Loading notes.txt failed: "), "the preparation's failure");
    assert.equal(await s.status(), "Loading notes.txt failed: Invalid data found when processing input");
    assert.equal(await page.$eval(run, (b) => b.disabled), true, "Run Analysis is off");
    assert.equal(await page.textContent(`${header}__title`), "Prepare.");
    writeFileSync(notAudioPng, await page.locator(".canvas-panel").screenshot());

    await s.scriptDialog([wav]);
    await page.click('[data-tour="choose-file"]');
    await s.waitForStatus("Source: loop.wav ✂︎┈┈ Ready to segment into layer 1 (Preset A).");
    assert.equal(await page.$eval(run, (b) => b.disabled), false, "Run Analysis is on");
    assert.deepEqual(s.errors, []);
  });

  it("an engine start failure sent while loops play stops the transport; Record refuses", async () => {
    // loop.wav is ready from the test before.
    await s.page.click(run);
    await waitFor(async () => (await s.log()).some((e) => e.name === "load_source_slot"), "layer 1 loaded", 60000);
    await s.waitForStatus((t) => t.startsWith("Analysis complete."), "the analysis");
    await playOneLoop(s);
    await s.waitForStatus("Looping enabled. Move the pin to steer segments.");
    assert.deepEqual(await playState(s.page), { lit: true, label: "Stop" });
    await s.clearLog();
    await s.emit("audio_start_failed", { error: "No default output device", context: "loops" });
    await assertStopped(s, "No default output device");
    // No new start follows the failure.
    const names = (await s.log()).map((e) => e.name);
    assert.ok(!names.includes("start_multi_source_loops"), names.join(" "));
    assert.deepEqual(s.errors, []);
  });
});

// The back end's own event: the system's audio devices with no JACK or
// PulseAudio server reachable and, without a sound card, no ALSA device.
const noServer = {
  JACK_DEFAULT_SERVER: `tarvix-unreachable-${process.pid}`,
  JACK_NO_START_SERVER: "1",
  PULSE_SERVER: "unix:/nonexistent/pulse/native",
  PULSE_RUNTIME_PATH: "/nonexistent/pulse",
};

describe(
  "no reachable audio server through tarvix-bridge --audio rtaudio",
  {
    skip:
      skipReason(commands) ||
      (!eventDeclared("audio_start_failed") && "the back end does not send audio_start_failed") ||
      (existsSync("/dev/snd") && "a sound card is present"),
  },
  () => {
    let s;
    let stream;
    let layer;

    before(async () => {
      mkdirSync(dirname(noDevicePng), { recursive: true });
      s = await openSession({ prefix: "tarvix-nodevice-", bridge: { args: ["--audio", "rtaudio"], env: noServer } });
      stream = await s.listenEvents();
    });

    after(async () => {
      await stream?.close();
      await s?.close();
    });

    it("Play shows the engine's failure, goes dark, and Record refuses with it", async () => {
      const wav = join(s.work, "loop.wav");
      writeTestWav(wav);
      layer = await analyseInto(s, wav, 0);
      await s.waitForStatus((t) => t.startsWith("Analysis complete."), "the analysis");
      await playOneLoop(s);
      const failure = await waitFor(
        () => stream.events.find((e) => e.name === "audio_start_failed")?.payload,
        "audio_start_failed",
      );
      assert.equal(failure.context, "loops");
      assert.ok(failure.error.length > 0);
      await assertStopped(s, failure.error);
      writeFileSync(noDevicePng, await s.page.locator(".canvas-panel").screenshot());
      assert.deepEqual(s.errors, []);
    });

    it("Play in one-shot mode finds no output device: the same, and no engine is started", async () => {
      const { page } = s;
      await page.click('[aria-label="One shot"]');
      await s.clearLog();
      const before = stream.events.length;
      await page.click(play);
      const status = await waitFor(async () => {
        const text = await s.status();
        return text.startsWith("Audio start failed: ") && text;
      }, "the failure of Play");
      await assertStopped(s, status.slice("Audio start failed: ".length));
      const sent = (await s.log()).map((e) => e.name);
      assert.ok(sent.includes("get_output_sample_rate"), sent.join(" "));
      assert.ok(!sent.some((n) => n.startsWith("play_") || n.startsWith("start_")), sent.join(" "));
      assert.deepEqual(
        stream.events.slice(before).filter((e) => e.name === "audio_start_failed"),
        [],
        "no engine start was tried",
      );
      assert.deepEqual(s.errors, []);
    });

    it("clicks on points in one-shot mode each try the engine and show its failure; elsewhere the failure stays", async () => {
      const { page } = s;
      const failures = () => stream.events.filter((e) => e.name === "audio_start_failed");
      const box = await page.locator("#canvas-2d-map").boundingBox();
      const xs = layer.points.map((p) => p[0]);
      const ys = layer.points.map((p) => p[1]);
      const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      // A user's clicks on three markers, each on the stopped map, which starts playback and sounds the marker.
      for (const index of [0, Math.floor(layer.points.length / 2), layer.points.length - 1]) {
        const [px, py] = layer.points[index];
        const x = box.x + 24 + ((px - minX) / (maxX - minX)) * (box.width - 48);
        const y = box.y + 24 + (1 - (py - minY) / (maxY - minY)) * (box.height - 48);
        const before = failures().length;
        await s.clearLog();
        await page.mouse.click(x, y, { delay: 120 });
        await waitFor(() => failures().length > before, `the failure of the click on segment ${index}`);
        // The start's own device check fails alongside, perhaps in other words.
        await page.waitForTimeout(300);
        await assertStopped(s, (await s.status()).slice("Audio start failed: ".length));
        const shot = (await s.log()).find((e) => e.name === "play_segment_once")?.args;
        assert.deepEqual(shot?.segment, layer.segments[index], `the click on segment ${index} plays it`);
      }
      // A click on the map where no marker is near: the start is tried and fails again.
      const screenOf = ([px, py]) => [
        box.x + 24 + ((px - minX) / (maxX - minX)) * (box.width - 48),
        box.y + 24 + (1 - (py - minY) / (maxY - minY)) * (box.height - 48),
      ];
      const markers = layer.points.map(screenOf);
      const clear = ([x, y]) => Math.min(...markers.map(([mx, my]) => Math.hypot(mx - x, my - y)));
      const candidates = [];
      for (let fy = 0.3; fy <= 0.7; fy += 0.05)
        for (let fx = 0.3; fx <= 0.7; fx += 0.05) candidates.push([box.x + fx * box.width, box.y + fy * box.height]);
      const empty = candidates.reduce((a, b) => (clear(b) > clear(a) ? b : a));
      assert.ok(clear(empty) > 20, `no marker within ${clear(empty)} px`);
      await s.clearLog();
      await page.mouse.click(empty[0], empty[1], { delay: 120 });
      await waitFor(async () => (await s.log()).some((e) => e.name === "get_output_sample_rate"), "the start tried");
      await page.waitForTimeout(300);
      assert.match(await s.status(), /^Audio start failed: ./);
      assert.deepEqual(await playState(page), { lit: false, label: "Play" });
      assert.deepEqual(s.errors, []);
    });
  },
);
