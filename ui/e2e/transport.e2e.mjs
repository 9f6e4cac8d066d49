// The transport in Chromium against the real tarvix-bridge: two generated
// WAVs analysed into two layers, "oneLoop" played, the pin dragged with the
// mouse (the level stream at most once per frame, one segment per layer),
// the engine's statistics, a one-shot under the pin in "oneShot", and the
// stop. Keeps a PNG of the map with the pin.
//   BRIDGE=build/tarvix-bridge node --test e2e/transport.e2e.mjs
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { analyseInto, openSession, skipReason, uiDir, waitFor } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

const outDir = process.env.TARVIX_TEST_OUTPUT ?? join(uiDir, "..", "build", "test-output", "ui-transport");
const screenshot = process.env.TARVIX_TRANSPORT_PNG ?? join(uiDir, "..", "docs", "screenshots", "transport.png");
const engineCommands = [
  "start_multi_source_loops",
  "set_loop_levels",
  "play_segment_once",
  "stop_loops",
  "load_source_slot",
];

const settingsOrder = [
  "set_segment_burn_fades",
  "set_cloud_mode",
  "set_cloud_density",
  "set_cloud_cost",
  "set_cloud_iris",
  "set_max_simultaneous_grains",
  "set_bpm_align",
  "set_loop_overlap",
  "set_global_bpm",
  "set_output_attenuation",
  "set_stereo_width",
  "set_window_duration",
  "set_window_duration_deviation",
  "set_window_use_segment_duration",
];

/** True when `needle` appears in `hay` in order. */
const inOrder = (hay, needle) => {
  let i = 0;
  for (const x of hay) if (x === needle[i]) i++;
  return i === needle.length;
};

describe("the transport through tarvix-bridge", { skip: skipReason(engineCommands) }, () => {
  let s, page, errors, log, clearLog, invoke;

  before(async () => {
    mkdirSync(outDir, { recursive: true });
    mkdirSync(dirname(screenshot), { recursive: true });
    s = await openSession({ prefix: "tarvix-transport-" });
    ({ page, errors, log, clearLog } = s);
    invoke = async (name, args = {}) =>
      (await (await s.api(`/invoke/${name}`, { method: "POST", body: JSON.stringify(args) })).json()).ok;
  });

  after(async () => {
    await s?.close();
  });

  const wavs = () => {
    const paths = [join(s.work, "first.wav"), join(s.work, "second.wav")];
    writeTestWav(paths[0]);
    writeTestWav(paths[1], { seconds: 4, rate: 48000 });
    return paths;
  };
  const analyse = (path, slot) => analyseInto(s, path, slot);

  /** World position of a loaded point, against the bounds of every loaded point. */
  async function worldOf(layers, slot, index) {
    const box = await page.locator("#canvas-2d-map").boundingBox();
    const all = layers.flatMap((l) => l.points);
    const xs = all.map((p) => p[0]);
    const ys = all.map((p) => p[1]);
    const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const p = layers[slot].points[index];
    const x = ((p[0] - minX) / (maxX - minX)) * (box.width - 48) + 24;
    const y = box.height - 48 - ((p[1] - minY) / (maxY - minY)) * (box.height - 48) + 24;
    return { box, x, y };
  }

  it("plays one loop, streams the pin's levels, fires a one-shot and stops", async () => {
    const files = wavs();
    const layers = [await analyse(files[0], 0), await analyse(files[1], 1)];
    const sizes = layers.map((l) => l.segments.length);
    assert.ok(
      sizes.every((n) => n > 1),
      `segments per layer: ${sizes}`,
    );

    // "oneLoop" while stopped only stores the mode; play starts it.
    await page.click('[aria-label="One loop"]');
    await clearLog();
    await page.click(".transport-btn--play");
    await page.waitForFunction(
      () =>
        document.querySelector(".canvas-header [data-status-label]")?.textContent ===
        "Looping enabled. Move the pin to steer segments.",
    );
    const start = await waitFor(async () => {
      const l = await log();
      return l.filter((e) => e.name === "set_window_use_segment_duration").length >= 2 ? l : null;
    }, "both settings sequences");
    const names = start.map((e) => e.name);
    assert.equal(names[0], "start_multi_source_loops", names.join(" "));
    assert.deepEqual(
      start[0].args.sources.map((s) => s.slot),
      [0, 1],
    );
    assert.equal(start[0].args.loopMode, "forward");
    // startAudio's sequence and the loop update's run side by side, each in its order.
    assert.equal(names.filter((n) => n === "start_multi_source_loops").length, 2);
    assert.ok(inOrder(names, settingsOrder), names.join(" "));
    for (const n of settingsOrder) assert.equal(names.filter((x) => x === n).length, 2, n);

    // Drag the pin across the map, counting display frames meanwhile.
    const total = sizes[0] + sizes[1];
    const a = await worldOf(layers, 0, 0);
    const b = await worldOf(layers, 1, sizes[1] - 1);
    await clearLog();
    await page.evaluate(() => {
      window.__frames = 0;
      const tick = () => {
        window.__frames++;
        window.__frameHandle = requestAnimationFrame(tick);
      };
      window.__frameHandle = requestAnimationFrame(tick);
    });
    await page.mouse.move(a.box.x + a.x, a.box.y + a.y);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++) {
      const t = i / 40;
      await page.mouse.move(a.box.x + a.x + (b.x - a.x) * t, a.box.y + a.y + (b.y - a.y) * t);
    }
    await page.mouse.up();
    await page.waitForTimeout(300);
    const frames = await page.evaluate(() => {
      cancelAnimationFrame(window.__frameHandle);
      return window.__frames;
    });
    const vectors = (await log()).filter((e) => e.name === "set_loop_levels").map((e) => e.args.levels);
    assert.ok(vectors.length >= 1, "the drag streams levels");
    assert.ok(vectors.length <= frames, `${vectors.length} vectors in ${frames} frames`);
    for (const v of vectors) {
      assert.equal(v.length, total);
      const perLayer = [v.slice(0, sizes[0]), v.slice(sizes[0])].map((l) => l.filter((x) => x > 0).length);
      assert.ok(
        perLayer.every((n) => n <= 1),
        `non-zero entries per layer: ${perLayer}`,
      );
    }
    assert.ok(
      vectors.some((v) => v.filter((x) => x > 0).length === 2),
      "one segment per layer sounds",
    );
    // Settled: the stream ends with the drag. A page starved by a busy machine may still owe a few of
    // the drag's frames, so a quiet 300 ms must come within 10 s; a page that streamed at rest never
    // gives one.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await waitFor(
      async () => {
        await clearLog();
        await page.waitForTimeout(300);
        return (await log()).filter((e) => e.name === "set_loop_levels").length === 0;
      },
      "300 ms without set_loop_levels after the drag",
      10000,
    );

    const stats = await waitFor(
      async () => {
        const s = await invoke("get_cloud_stats");
        return s && s.loop_active_idx >= 0 && (s.slot_meters ?? []).some((m) => m > 0) ? s : null;
      },
      "the engine's loop statistics",
      10000,
    );
    assert.ok(stats.loop_active_idx < total);
    writeFileSync(screenshot, await page.locator("#canvas-2d-map").screenshot());
    writeFileSync(join(outDir, "transport-panel.png"), await page.locator(".transport-panel").screenshot());

    // One-shots: the segment under the pin sounds once.
    await clearLog();
    await page.click('[aria-label="One shot"]');
    await page.waitForFunction(
      () => document.querySelector(".canvas-header [data-status-label]")?.textContent === "Looping disabled.",
    );
    assert.ok((await log()).some((e) => e.name === "stop_looping"));
    const k = Math.floor(sizes[0] / 2);
    const target = await worldOf(layers, 0, k);
    await clearLog();
    await page.mouse.move(target.box.x + target.x, target.box.y + target.y);
    await page.mouse.down();
    await page.mouse.up();
    const shot = await waitFor(
      async () => (await log()).find((e) => e.name === "play_segment_once")?.args,
      "a one-shot",
    );
    assert.equal(shot.slot, 0);
    assert.deepEqual(shot.segment, layers[0].segments[k]);
    assert.ok(shot.gain > 0 && shot.gain <= 1);

    await clearLog();
    await page.click(".transport-btn--play");
    await page.waitForFunction(
      () => document.querySelector(".canvas-header [data-status-label]")?.textContent === "Playback stopped.",
    );
    // The one-shot made its slot the displayed one, so that file's analysis
    // estimate may go out around the stop; and its MIDI note, sent without
    // waiting over a connection of its own, may reach the bridge only now.
    const stop = (await log())
      .map((e) => e.name)
      .filter((n) => n !== "estimate_analysis_time" && n !== "midi_send_note");
    assert.deepEqual(stop.slice(-2), ["midi_send_notes_reset", "stop_loops"]);
    assert.deepEqual(errors, []);
  });

  it("reaches every control of the three panels with Tab and the arrows, with a ring, and plays by keyboard", async () => {
    // Two layers are loaded and playback is stopped (the test before).
    const panels = ".transport-panel, .realtime-panel, .analysis-panel";
    // Every enabled control of the panels, and every layer's fader and rate dial, numbered in document order (a
    // slider's own input is its thumb's).
    const controls = await page.evaluate((panels) => {
      const kept = [...document.querySelectorAll("button, input, [role=slider]")].filter(
        (el) =>
          el.closest(panels) &&
          !el.disabled &&
          (!el.closest("[data-disabled]") || el.closest(".transport-attenuators")) &&
          el.type !== "hidden" &&
          !(el.matches("input") && el.closest("[role=slider]")),
      );
      kept.forEach((el, i) => (el.dataset.walk = String(i)));
      return kept.map(
        (el) =>
          el.getAttribute("aria-label") ||
          el.querySelector("input")?.getAttribute("aria-label") ||
          el.textContent.trim() ||
          el.id,
      );
    }, panels);
    assert.ok(controls.length > 40, `${controls.length} controls`);

    /** The focused control: its number, label, the size of its group of buttons, whether a dial, its ring. */
    const focused = () =>
      page.evaluate((panels) => {
        const el = document.activeElement;
        if (!el || !el.closest(panels)) return null;
        const group = el.closest("[role=group]");
        const buttons = group && !group.querySelector("[role=slider]") ? group.querySelectorAll("button:enabled") : [];
        const ringed = el.matches("input") && el.nextElementSibling?.matches(".switch") ? el.nextElementSibling : el;
        const style = getComputedStyle(ringed);
        return {
          walk: el.dataset.walk === undefined ? null : Number(el.dataset.walk),
          label: el.getAttribute("aria-label") || el.textContent.trim(),
          groupSize: buttons.length,
          dial: el.matches(".transport-delay-dial, .transport-rate-dial") && el.ariaDisabled !== "true",
          ring: el.matches(".SliderThumb") ? style.boxShadow !== "none" : style.outlineStyle === "solid",
        };
      }, panels);
    const map = () => page.locator("#canvas-2d-map").screenshot();
    /** Whether two pictures of the map differ in more than 1 % of their pixels (a pan moves all of them). */
    const moved = (a, b) =>
      page.evaluate(
        async ([a, b]) => {
          const pixels = async (b64) => {
            const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
            const canvas = new OffscreenCanvas(image.width, image.height);
            const ctx = canvas.getContext("2d");
            ctx.drawImage(image, 0, 0);
            return ctx.getImageData(0, 0, image.width, image.height).data;
          };
          const [p, q] = [await pixels(a), await pixels(b)];
          let differing = 0;
          for (let i = 0; i < p.length; i += 4)
            if (Math.max(...[0, 1, 2].map((c) => Math.abs(p[i + c] - q[i + c]))) > 24) differing++;
          return differing > p.length / 4 / 100;
        },
        [a.toString("base64"), b.toString("base64")],
      );
    // A dial's position as its arc draws it.
    const dialText = () =>
      page.evaluate(() => document.activeElement.querySelector(".dial__value").getAttribute("stroke-dashoffset"));

    await page.evaluate(() => document.activeElement?.blur());
    const reached = new Set();
    const tabStops = [];
    const unringed = [];
    const panned = [];
    for (let i = 0; i < 300; i++) {
      await page.keyboard.press("Tab");
      const f = await focused();
      if (!f) {
        // A stop outside the panels needs its ring as well, inside the window; the page body is never one.
        const outside = await page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return "the page body";
          const r = el.getBoundingClientRect();
          const shown = r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth;
          return shown && getComputedStyle(el).outlineStyle === "solid" ? null : el.outerHTML.slice(0, 80);
        });
        if (outside) unringed.push(outside);
        if (tabStops.length > 0 && i > tabStops.length + 40) break;
        continue;
      }
      if (tabStops.length > 0 && f.walk === tabStops[0]) break;
      tabStops.push(f.walk);
      reached.add(f.walk);
      if (!f.ring) unringed.push(f.label);
      if (f.groupSize > 1 || f.dial) {
        const before = await map();
        if (f.dial) {
          const text = await dialText();
          await page.keyboard.press("ArrowUp");
          assert.notEqual(await dialText(), text, `ArrowUp turns ${f.label}`);
          await page.keyboard.press("ArrowDown");
          assert.equal(await dialText(), text, `ArrowDown turns ${f.label} back`);
        } else {
          // Right through the group and once more, which wraps to where it began.
          for (let k = 0; k < f.groupSize; k++) {
            await page.keyboard.press("ArrowRight");
            const inside = await focused();
            assert.ok(inside, `the focus stays in the group of ${f.label}`);
            reached.add(inside.walk);
          }
          assert.equal((await focused()).walk, f.walk, `the arrows wrap around the group of ${f.label}`);
        }
        if (await moved(before, await map())) panned.push(f.label);
      }
    }
    const missing = controls.filter((_, i) => !reached.has(i));
    assert.deepEqual(missing, [], "controls not reached");
    assert.deepEqual(unringed, [], "focused controls without a ring");
    assert.deepEqual(panned, [], "arrows that panned the map");
    // Reading order: the Tab stops come in document order, from wherever the walk began.
    const first = tabStops.indexOf(Math.min(...tabStops));
    const walked = [...tabStops.slice(first), ...tabStops.slice(0, first)];
    assert.deepEqual(
      walked,
      [...walked].sort((a, b) => a - b),
    );

    // A play mode by keyboard alone: Tab to the modes, the arrows to Cloud, Enter; then Play with Enter.
    await page.evaluate(() => document.activeElement?.blur());
    await waitFor(async () => {
      await page.keyboard.press("Tab");
      return ["One shot", "One loop", "Cloud"].includes((await focused())?.label);
    }, "the play modes by Tab");
    while ((await focused()).label !== "Cloud") await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    assert.equal(await page.getAttribute('[aria-label="Cloud"]', "aria-pressed"), "true");
    writeFileSync(join(outDir, "focus-ring.png"), await page.locator(".transport-panel").screenshot());
    // The loop direction switch after the modes: Enter switches it.
    const loopSwitch = ".transport-switch__root input";
    await page.keyboard.press("Tab");
    assert.ok(await page.$eval(loopSwitch, (el) => el === document.activeElement), "the loop direction switch");
    await page.keyboard.press("Enter");
    assert.equal(await page.isChecked(loopSwitch), true);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal((await focused()).label, "Play");
    await clearLog();
    await page.keyboard.press("Enter");
    await page.waitForFunction(
      () => document.querySelector(".canvas-header [data-status-label]")?.textContent === "Cloud playback enabled.",
    );
    assert.ok((await log()).some((e) => e.name === "start_multi_source_loops"));
    await page.keyboard.press("Enter");
    await page.waitForFunction(
      () => document.querySelector(".canvas-header [data-status-label]")?.textContent === "Playback stopped.",
    );

    // A pointer press ends the rings: a clicked field or button draws none.
    for (const target of ["#hop-size", '[aria-label="Resync BPM grid phase"]']) {
      await page.click(target);
      const outline = await page.$eval(target, (el) => getComputedStyle(el).outlineStyle);
      assert.equal(outline, "none", target);
    }
    assert.deepEqual(errors, []);
  });
});
