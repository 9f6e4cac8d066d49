// Recording, WAV export and postcards in Chromium against the real
// tarvix-bridge: a recording to a scripted path whose WAV header matches the
// file, a recording into a missing folder, exports whose cue markers match
// the segments, and the postcards drawer (eight cells, rename and delete
// through the page's own boxes, recall starting audio, "auto" oversampling
// recalled as "1x" above 48 kHz). Keeps a PNG of the drawer.
//   BRIDGE=build/tarvix-bridge node --test e2e/recording.e2e.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { analyseInto, openSession, skipReason, uiDir, waitFor } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const screenshot = process.env.TARVIX_POSTCARDS_PNG ?? join(uiDir, "..", "docs", "screenshots", "postcards.png");

/** The RIFF chunks of a WAV file: {id, offset of the body, size}. */
function chunks(buf) {
  assert.equal(buf.toString("ascii", 0, 4), "RIFF");
  assert.equal(buf.toString("ascii", 8, 12), "WAVE");
  const out = [];
  for (let at = 12; at + 8 <= buf.length;) {
    const size = buf.readUInt32LE(at + 4);
    out.push({ id: buf.toString("ascii", at, at + 4), body: at + 8, size });
    at += 8 + size + (size % 2);
  }
  return out;
}

const cueCount = (path) => {
  const buf = readFileSync(path);
  const cue = chunks(buf).find((c) => c.id === "cue ");
  assert.ok(cue, `${path} has a cue chunk`);
  return buf.readUInt32LE(cue.body);
};

describe(
  "recording, export and postcards through tarvix-bridge",
  {
    skip: skipReason(["start_recording", "stop_recording", "export_wav", "analyze_audio", "load_source_slot"]),
  },
  () => {
    let s;
    let layer;
    const prompts = [];

    before(async () => {
      s = await openSession({
        prefix: "tarvix-recording-",
        onDialog: (d) => {
          prompts.push([d.type(), d.message(), d.defaultValue()]);
          return d.type() === "prompt" ? d.accept("Groove A") : d.accept();
        },
      });
      const wav = join(s.work, "My Loop (1).wav");
      writeTestWav(wav);
      mkdirSync(dirname(screenshot), { recursive: true });
      layer = await analyseInto(s, wav, 0);
      assert.ok(layer.segments.length > 1);
    });

    after(async () => {
      await s?.close();
    });

    /** Opens the options menu and chooses the entries of `path` in turn. */
    const clickMenu = async (...path) => {
      const { page } = s;
      await page.getByRole("button", { name: "Options", exact: true }).click();
      for (const name of path)
        await page.getByRole("menuitem", { name }).or(page.getByRole("menuitemcheckbox", { name })).first().click();
    };

    it("records to the chosen path and stops; the WAV header matches the file", async () => {
      const { page } = s;
      // Loops build the engine the recorder listens to.
      await page.click('[aria-label="One loop"]');
      await page.click(".transport-btn--play");
      await s.waitForStatus("Looping enabled. Move the pin to steer segments.");
      await page.waitForSelector(".transport-btn--record:not([disabled])");
      const path = join(s.work, "take.wav");
      await s.scriptDialog([path]);
      await page.click(".transport-btn--record");
      await page.waitForFunction(() => document.querySelector(".transport-btn--record")?.textContent === "Stop");
      const start = (await s.log()).find((e) => e.name === "start_recording");
      assert.deepEqual(start.args, { outputPath: path });
      await waitFor(() => existsSync(path) && statSync(path).size > 48000, "recorded audio");
      await page.click(".transport-btn--record");
      await s.waitForStatus("Recording stopped.");
      assert.equal(await page.textContent(".record-indicator__text"), "0%");
      const wav = await waitFor(() => {
        const buf = readFileSync(path);
        return buf.readUInt32LE(4) === buf.length - 8 ? buf : null;
      }, "a finished header");
      const parts = chunks(wav);
      const fmt = parts.find((c) => c.id === "fmt ");
      const data = parts.find((c) => c.id === "data");
      assert.equal(wav.readUInt16LE(fmt.body + 2), 2, "stereo");
      assert.equal(wav.readUInt16LE(fmt.body + 14), 24, "24-bit");
      assert.equal(data.body + data.size, wav.length);
      assert.equal(data.size % 6, 0);
    });

    it("a recording into a missing folder fails with the recorder's words", async () => {
      await s.scriptDialog([join(s.work, "no-such-folder", "take.wav")]);
      await s.page.click(".transport-btn--record");
      const status = await s.waitForStatus((t) => t.startsWith("Recording failed: "), "the recorder's failure");
      // The recorder's own words, not a missing engine or the empty fallback.
      assert.notEqual(status, "Recording failed: no active audio engine.");
      assert.notEqual(status, "Recording failed: unable to start recorder");
      assert.equal(await s.page.textContent(".transport-btn--record"), "Record");
    });

    it("exports 'similarity' and 'loops' with one cue per segment", async () => {
      const similarity = join(s.work, "sim.wav");
      await s.clearLog();
      await s.scriptDialog([similarity]);
      await clickMenu("Export", "WAV — Similarity");
      const n = layer.segments.length;
      await s.waitForStatus(
        `Exported WAV (similarity) from Layer 1 with ${n} markers.`,
        "the similarity export",
        60000,
      );
      const sent = (await s.log()).find((e) => e.name === "export_wav").args;
      assert.equal(sent.sort, "similarity");
      assert.equal(sent.reverse, false);
      assert.equal(cueCount(similarity), n);

      const loops = join(s.work, "loops.wav");
      await s.clearLog();
      await s.scriptDialog([loops]);
      await clickMenu("Export", "WAV — Loops");
      const done = await s.waitForStatus(
        (t) => /^Exported WAV \(loops\) from Layer 1 with \d+ markers\.$/.test(t),
        "the loops export",
        90000,
      );
      const markers = Number(/with (\d+) markers/.exec(done)[1]);
      const analysed = (await s.log()).find((e) => e.name === "analyze_audio");
      assert.equal(analysed.args.loopLocked, true);
      assert.equal((await s.log()).find((e) => e.name === "export_wav").args.sort, "loops");
      assert.ok(markers > 0);
      assert.equal(cueCount(loops), markers);
    });

    it("saves eight postcards into eight cells, renames, replaces and deletes through the page's boxes", async () => {
      const { page } = s;
      await page.click(".transport-btn--postcards");
      await page.waitForSelector(".postcards-drawer__content");
      // The open drawer takes room from the map.
      const box = await page.locator("#canvas-2d-map").boundingBox();
      assert.equal(await page.locator(".postcard").count(), 8);
      assert.equal(await page.getAttribute(".postcard--empty >> nth=0", "title"), "Save here");
      for (let i = 0; i < 8; i++) {
        await page.mouse.click(box.x + box.width * (0.2 + 0.08 * i), box.y + box.height * (0.3 + 0.05 * i));
        await page.locator(".postcard--empty").last().click();
        await waitFor(
          async () => (await page.locator(".postcard:not(.postcard--empty)").count()) === i + 1,
          `postcard ${i + 1}`,
        );
      }
      assert.equal(await page.locator(".postcard").count(), 8);
      assert.equal(await page.locator(".postcard--empty").count(), 0);
      assert.equal(await page.locator(".postcard__thumb[src^='data:image/png;base64,']").count(), 8);
      // The newest sits first and is active.
      assert.equal(await page.locator(".postcard >> nth=0").getAttribute("class"), "postcard postcard--active");

      // Rename the oldest through the page's prompt.
      const oldest = page.locator(".postcard >> nth=7");
      const oldLabel = await oldest.locator(".postcard__label").textContent();
      await oldest.click({ button: "right" });
      await page.locator(".postcard-menu").getByText("Rename").click();
      assert.deepEqual(prompts.at(-1), ["prompt", "Rename postcard", oldLabel]);
      assert.equal(await page.locator(".postcard >> nth=7 >> .postcard__label").textContent(), "Groove A");
      writeFileSync(screenshot, await page.locator(".transport-drawer-wrap").screenshot());

      // Replace: a ninth save keeps eight cells and moves the renamed one to the front.
      await page.locator(".postcard >> nth=7").click({ button: "right" });
      await page.locator(".postcard-menu").getByText("Replace").click();
      await waitFor(
        async () => (await page.locator(".postcard >> nth=0 >> .postcard__label").textContent()) === "Groove A",
        "the replaced postcard in front",
      );
      assert.equal(await page.locator(".postcard").count(), 8);
      assert.equal(await page.locator(".postcard--empty").count(), 0);

      // Escape closes the menu; Delete asks and removes.
      await page.locator(".postcard >> nth=1").click({ button: "right" });
      await page.waitForSelector(".postcard-menu");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".postcard-menu", { state: "detached" });
      await page.locator(".postcard >> nth=1").click({ button: "right" });
      await page.locator(".postcard-menu").getByText("Delete").click();
      assert.deepEqual(prompts.at(-1).slice(0, 2), ["confirm", "Delete this postcard?"]);
      await waitFor(async () => (await page.locator(".postcard--empty").count()) === 1, "one empty cell");
    });

    it("recall while stopped starts audio; an 'auto' postcard recalls as '1x' after the rate rises to 96000", async () => {
      const { page } = s;
      await clickMenu("Oversampling");
      await page.keyboard.press("Escape");
      await waitFor(
        async () => (await s.log()).some((e) => e.name === "set_oversampling_mode" && e.args.mode === "auto"),
        "oversampling on",
      );
      await page.locator(".postcard--empty").first().click();
      await waitFor(async () => (await page.locator(".postcard--empty").count()) === 0, "the 'auto' postcard");
      await s.emit("audio-sample-rate-changed", {
        previous_sample_rate: 48000,
        detected_sample_rate: 96000,
        reinitialized: true,
      });
      await s.waitForStatus("Audio device sample rate changed 48000 -> 96000 Hz. Engine reinitialized.");

      await page.click(".transport-btn--play");
      await page.waitForSelector(".transport-btn--play:not(.active)");
      await s.clearLog();
      await page.locator(".postcard >> nth=0").click();
      const recall = await waitFor(async () => {
        const l = await s.log();
        return l.filter((e) => e.name === "set_layer_rate").length >= 4 ? l : null;
      }, "the recall's layer rates");
      const modes = recall.filter((e) => e.name === "set_oversampling_mode").map((e) => e.args.mode);
      assert.deepEqual(modes, ["1x"]);
      await page.waitForSelector(".transport-btn--play.active");
      assert.deepEqual(s.errors, []);
    });
  },
);
