// The endless pulses' look in Chromium, the reference build (the first of
// TARVIX_UI_DISTS) against this one (the last): the "Choose Audio File"
// button's transform and box-shadow, and the cloud-density label's opacity
// (the play mode set to cloud, the density to 0).
//  - chosen moments: every 10 ms of a cycle (and the frames' own moments
//    below), each build's animation paused and sought there;
//  - the real frames: every frame of a few cycles as the page shows them,
//    each against the reference sought to the same moment of its cycle,
//    with the frames of the hold on which an animation was running;
//  - the class removed mid-pulse and in the hold, with the pointer on the
//    button and off it: the frames after it.
// Values agree within rounding when every number in them (matrix entries,
// pixels, colour channels, opacity) is within 0.005 of the reference's.
//   npm run build && node bench/endlessPulse.browser.mjs
//   TARVIX_UI_DISTS=/tmp/dist-before,dist CYCLES=4 ...      (CHROMIUM_PATH, GPU=0 for --disable-gpu)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { benchParams, shellAnswers } from "./syntheticAnalysis.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const dists = (process.env.TARVIX_UI_DISTS ?? "").split(",").filter(Boolean);
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const cycles = Number(process.env.CYCLES ?? 4);
const launchArgs = ["--no-sandbox", ...(process.env.GPU === "0" ? ["--disable-gpu"] : [])];
const tolerance = 0.005;

if (dists.length < 2 || !existsSync(chromiumPath) || dists.some((d) => !existsSync(join(d, "index.html")))) {
  console.log(
    "endless pulse bench skipped: needs chromium and two built interfaces, " +
      `TARVIX_UI_DISTS=<reference>,<build> (e.g. /tmp/dist-before,${join(uiDir, "dist")})`,
  );
  process.exit(0);
}

const subjects = {
  button: { selector: '[data-tour="choose-file"]', props: ["transform", "boxShadow"], periodMs: 2000 },
  label: { selector: ".realtime-control__label.nudge", props: ["opacity"], periodMs: 1800 },
};

/** The page's side: an element's values, and its animations (start time, in the active phase or not). */
const installTools = () => {
  window.pulseBench = {
    read(el, props) {
      const style = getComputedStyle(el);
      return props.map((p) => style[p]);
    },
    animations: (el) =>
      el.getAnimations().map((a) => {
        const timing = a.effect.getComputedTiming();
        const local = timing.localTime;
        const active = local !== null && local >= timing.delay && local < timing.delay + timing.activeDuration;
        return { start: a.startTime, active };
      }),
  };
};

/** Every frame for `ms`: the moment, and each subject's values and animations. */
async function recordFrames(page, ms) {
  return page.evaluate(
    async ({ subjects, ms }) => {
      const { read, animations } = window.pulseBench;
      const frames = [];
      const end = document.timeline.currentTime + ms;
      await new Promise((done) => {
        const frame = () => {
          const t = document.timeline.currentTime;
          const row = { t };
          for (const [name, s] of Object.entries(subjects)) {
            const el = document.querySelector(s.selector);
            row[name] = el && { values: read(el, s.props), animations: animations(el) };
          }
          frames.push(row);
          if (t < end) requestAnimationFrame(frame);
          else done();
        };
        requestAnimationFrame(frame);
      });
      return frames;
    },
    { subjects, ms },
  );
}

/**
 * Each subject's values at moments of its cycle: its animation (the running
 * one, or the one whose fill holds) paused and sought there.
 */
async function seek(page, phasesByName) {
  return page.evaluate(
    ({ subjects, phasesByName }) => {
      const { read } = window.pulseBench;
      const out = {};
      for (const [name, phases] of Object.entries(phasesByName)) {
        const s = subjects[name];
        const el = document.querySelector(s.selector);
        const list = el.getAnimations();
        const a = list[list.length - 1];
        a.pause();
        out[name] = phases.map((phase) => {
          a.currentTime = phase;
          return read(el, s.props);
        });
      }
      return out;
    },
    { subjects, phasesByName },
  );
}

const numbers = (text) => (String(text).match(/-?\d+(\.\d+)?(e-?\d+)?/g) ?? []).map(Number);
/** The largest difference between two values' numbers (Infinity when their shapes differ). */
function difference(a, b) {
  const x = numbers(a);
  const y = numbers(b);
  if (x.length !== y.length || a.replace(/[-\d.e]+/g, "#") !== b.replace(/[-\d.e]+/g, "#")) return Infinity;
  return Math.max(0, ...x.map((v, i) => Math.abs(v - y[i])));
}

async function openPage(browser, bridge) {
  const page = await browser.newPage({ viewport: { width: 1678, height: 946 } });
  await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
  await page.goto(`${bridge.url}/?token=${bridge.token}`);
  await page.waitForSelector(subjects.button.selector);
  await page.evaluate(installTools);
  await page.mouse.move(2, 2);
  // The label nudges in cloud mode with the density at 0.
  await page.click('[aria-label="Cloud"]');
  await page.focus('input[aria-label="Cloud Density"]');
  await page.keyboard.press("Home");
  await page.waitForSelector(subjects.label.selector);
  await page.mouse.move(2, 2);
  await page.waitForTimeout(300);
  return page;
}

/**
 * The button's class removed at `phase` of its cycle (the file chosen by a
 * click on it), the pointer on it or off it: the frames from just before
 * to 1 s after, each with its time from the removal.
 */
async function removal(browser, bridge, phase, hovered) {
  const page = await openPage(browser, bridge);
  const box = await page.locator(subjects.button.selector).boundingBox();
  if (hovered) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForTimeout(700);
  const frames = await page.evaluate(
    async ({ s, phase }) => {
      const el = document.querySelector(s.selector);
      const origin = el.getAnimations().at(-1).startTime;
      const period = s.periodMs;
      const frames = [];
      let removedAt = null;
      new MutationObserver(() => {
        if (removedAt === null && !el.classList.contains("animated")) removedAt = document.timeline.currentTime;
      }).observe(el, { attributes: true, attributeFilter: ["class"] });
      // The click goes out on the frame that reaches the phase; the class goes when the dialog answers.
      await new Promise((done) => {
        let clicked = false;
        const frame = () => {
          const t = document.timeline.currentTime;
          const style = getComputedStyle(el);
          frames.push({ t, values: [style.transform, style.boxShadow], animated: el.classList.contains("animated") });
          const at = (((t - origin) % period) + period) % period;
          if (!clicked && at >= phase && at < phase + 40) {
            clicked = true;
            el.click();
          }
          if (removedAt !== null && t > removedAt + 1000) done();
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
      const removedPhase = (((removedAt - origin) % period) + period) % period;
      return frames.map((f) => ({ ...f, since: f.t - removedAt, removedPhase }));
    },
    { s: subjects.button, phase },
  );
  await page.close();
  return frames.filter((f) => f.since > -100);
}

async function runBuild(distDir, samplePhases) {
  const bridge = await startFakeBridge({
    distDir,
    answers: {
      ...shellAnswers,
      "plugin:dialog|open": "/bench/corpus.wav",
      prepare_audio: { params: benchParams, overview: [] },
      get_waveform_overview: [],
      estimate_analysis_time: 1,
    },
  });
  const browser = await chromium.launch({ executablePath: chromiumPath, args: launchArgs });
  try {
    const page = await openPage(browser, bridge);
    const frames = await recordFrames(page, cycles * subjects.button.periodMs);
    // The moment of each frame in its subject's cycle, from the subject's start times.
    const phases = {};
    for (const name of Object.keys(subjects)) {
      const period = subjects[name].periodMs;
      const starts = frames.flatMap((f) => f[name].animations.map((a) => a.start));
      const origin = Math.min(...starts);
      const offGrid = starts.map((s) => Math.abs((s - origin) / period - Math.round((s - origin) / period)));
      for (const f of frames) f[name].phase = (((f.t - origin) % period) + period) % period;
      phases[name] = { origin, starts: new Set(starts).size, drift: Math.max(...offGrid) * period };
    }
    const chosen = {};
    for (const [name, s] of Object.entries(subjects)) {
      const grid = Array.from({ length: s.periodMs / 10 }, (_, i) => i * 10);
      chosen[name] = [...grid, ...(samplePhases?.[name] ?? [])];
    }
    const sought = await seek(page, chosen);
    await page.close();
    const removals = [];
    for (const [phase, hovered] of [
      [150, false],
      [150, true],
      [1000, false],
      [1000, true],
    ])
      removals.push({ phase, hovered, frames: await removal(browser, bridge, phase, hovered) });
    return { frames, phases, chosen, sought, removals };
  } finally {
    await browser.close();
    await bridge.close();
  }
}

// The build first: the reference is then sought at the build's own frame moments too.
const build = await runBuild(dists[dists.length - 1]);
const framePhases = Object.fromEntries(
  Object.keys(subjects).map((name) => [name, build.frames.map((f) => f[name].phase)]),
);
const ref = await runBuild(dists[0], framePhases);

let worst = 0;
const line = (text) => console.log(text);
line(`== endless pulses in Chromium: reference ${dists[0]}, build ${dists[dists.length - 1]}`);
for (const [name, s] of Object.entries(subjects)) {
  const gridCount = s.periodMs / 10;
  // Chosen moments: both sought.
  const chosenDiff = Math.max(
    ...Array.from({ length: gridCount }, (_, i) =>
      Math.max(...s.props.map((_, p) => difference(build.sought[name][i][p], ref.sought[name][i][p]))),
    ),
  );
  // Real frames of the build against the reference sought to the same moments.
  const refAtFrames = ref.sought[name].slice(gridCount);
  const frameDiffs = build.frames.map((f, i) =>
    Math.max(...s.props.map((_, p) => difference(f[name].values[p], refAtFrames[i][p]))),
  );
  const frameDiff = Math.max(...frameDiffs);
  const worstFrame = frameDiffs.indexOf(frameDiff);
  const moving = s.periodMs * 0.2;
  const holdFrames = (r) => r.frames.filter((f) => f[name].phase >= moving + 1 && f[name].phase < s.periodMs - 1);
  const running = (r) => holdFrames(r).filter((f) => f[name].animations.some((a) => a.active)).length;
  // The reference's own frames against itself sought: the check's own noise.
  const refFrames = ref.frames.map((f) => f[name].values);
  const refPhases = ref.frames.map((f) => f[name].phase);
  worst = Math.max(worst, chosenDiff, frameDiff);
  line(`-- ${name} (${s.props.join(", ")}), period ${s.periodMs} ms`);
  line(`   chosen moments (every 10 ms of the cycle, ${gridCount}): largest difference ${chosenDiff.toFixed(6)}`);
  line(
    `   the build's ${build.frames.length} frames over ${cycles} cycles against the reference at the same moments: ` +
      `largest difference ${frameDiff.toFixed(6)}; frames moving ${build.frames.filter((f) => f[name].phase < moving).length}`,
  );
  if (frameDiff > tolerance) {
    const f = build.frames[worstFrame];
    line(
      `   the largest at ${f[name].phase.toFixed(3)} ms of its cycle: Tarvix ${f[name].values.join(" / ")} ` +
        `(${JSON.stringify(f[name].animations)}), reference ${refAtFrames[worstFrame].join(" / ")}; ` +
        `frames over ${tolerance}: ${frameDiffs.filter((d) => d > tolerance).length}`,
    );
  }
  line(
    `   frames of the hold with an animation running: Tarvix ${running(build)} of ${holdFrames(build).length}, ` +
      `reference ${running(ref)} of ${holdFrames(ref).length}`,
  );
  line(
    `   cycle starts: Tarvix ${build.phases[name].starts} animations, largest distance from origin + k × period ` +
      `${build.phases[name].drift.toFixed(6)} ms; reference ${ref.phases[name].starts} animation`,
  );
  line(
    `   values seen: ${[...new Set(build.frames.map((f) => f[name].values.join(" / ")))].length} distinct in the build, ` +
      `${[...new Set(refFrames.map((v) => v.join(" / ")))].length} in the reference; ` +
      `reference frames at phases ${Math.min(...refPhases).toFixed(1)}..${Math.max(...refPhases).toFixed(1)} ms`,
  );
}
for (const [i, r] of build.removals.entries()) {
  const q = ref.removals[i];
  const after = (frames) => frames.filter((f) => !f.animated);
  const a = after(r.frames);
  const b = after(q.frames);
  const finalDiff = Math.max(...[0, 1].map((p) => difference(a[a.length - 1].values[p], b[b.length - 1].values[p])));
  const firstDiff = Math.max(...[0, 1].map((p) => difference(a[0].values[p], b[0].values[p])));
  const settled = (frames) => frames.findIndex((f) => f.values.join() === frames[frames.length - 1].values.join());
  worst = Math.max(worst, finalDiff, firstDiff);
  const before = (frames) => frames.filter((f) => f.animated).at(-1);
  // In the hold both show the rest values, the pointer on the button or not; mid-pulse the moments differ.
  if (r.phase >= 400)
    worst = Math.max(worst, ...[0, 1].map((p) => difference(before(r.frames).values[p], before(q.frames).values[p])));
  line(
    `-- class removed in the cycle at ${r.frames[0].removedPhase.toFixed(1)} ms (Tarvix), ` +
      `${q.frames[0].removedPhase.toFixed(1)} ms (reference), pointer ${r.hovered ? "on" : "off"} the button`,
  );
  line(
    `   last frame before: Tarvix ${before(r.frames).values.join(" / ")}; reference ${before(q.frames).values.join(" / ")}`,
  );
  line(`   first frame after: Tarvix ${a[0].values.join(" / ")}; reference ${b[0].values.join(" / ")}`);
  line(
    `   frames until still: Tarvix ${settled(a)}, reference ${settled(b)}; ` +
      `last frame difference ${finalDiff.toFixed(6)}, first frame difference ${firstDiff.toFixed(6)}`,
  );
}
line(
  `== largest difference: Tarvix against the reference ${worst.toFixed(6)} ` +
    `(${worst <= tolerance ? "within" : "OVER"} ${tolerance}, the rounding of the values)`,
);
