// The map's frame while the pin pulse runs, in Chromium, on a canvas of the
// window's start-up size (1678×884 CSS pixels) over a static layer of noise,
// strokes and markers: first that repainting only the rectangle around the
// pulse leaves every pixel as repainting the whole canvas does (sequences of
// frames in which the pin follows a path, jumps, leaves the canvas, the
// view pans and zooms, grain statistics and the iris change and playback
// stops and starts, at device-pixel ratios 1, 1.25 and 2; each sequence is
// read back once, at its end, so the canvas stays as Chromium would keep it),
// then the CPU of the browser's processes and the page's time per frame
// while each way runs on every animation frame, alternating, paired.
//   node bench/pulse.browser.mjs      (CHROMIUM_PATH, ROUNDS, SECONDS, GPU=0 for --disable-gpu)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { summary } from "./goal.mjs";
import { cpuOver } from "./processCpu.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 4);
const launchArgs = ["--no-sandbox", ...(process.env.GPU === "0" ? ["--disable-gpu"] : [])];
if (!existsSync(chromiumPath)) {
  console.log("pulse browser bench skipped: needs chromium");
  process.exit(0);
}

const bundle = await build({
  configFile: false,
  root: uiDir,
  logLevel: "silent",
  build: {
    write: false,
    minify: false,
    lib: { entry: { bench: join(uiDir, "bench/compositeEntry.ts") }, formats: ["iife"], name: "CompositeBench" },
  },
});
const code = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;

/** The page's side: a layer, two canvases and a frame sequence driven through both ways. */
function pageSide() {
  const css = { width: 1678, height: 884 };
  const random = (seed) => () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return seed / 0xffffffff;
  };
  const canvasOf = (w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h });

  /** A static layer like the map's: the translucent background, landscape-like noise, strokes and markers. */
  const makeLayer = (ratio, rnd) => {
    const w = Math.round(css.width * ratio);
    const h = Math.round(css.height * ratio);
    const layer = canvasOf(w, h);
    const ctx = layer.getContext("2d");
    ctx.fillStyle = "rgba(34,34,34,0.95)";
    ctx.fillRect(0, 0, w, h);
    for (let i = 0; i < 400; i++) {
      ctx.fillStyle = `rgba(${(rnd() * 255) | 0},${(rnd() * 255) | 0},${(rnd() * 255) | 0},${0.2 + 0.5 * rnd()})`;
      ctx.fillRect(rnd() * w, rnd() * h, 4 + rnd() * 200, 4 + rnd() * 120);
    }
    ctx.lineWidth = 0.6 * ratio;
    for (let i = 0; i < 300; i++) {
      ctx.strokeStyle = `hsl(${rnd() * 360} 60% 60%)`;
      ctx.beginPath();
      ctx.arc(rnd() * w, rnd() * h, 5 + rnd() * 300, 0, Math.PI * 2);
      ctx.stroke();
    }
    for (let i = 0; i < 2000; i++) {
      ctx.globalAlpha = 0.75;
      ctx.fillStyle = `hsl(${rnd() * 360} 70% 55%)`;
      ctx.beginPath();
      ctx.arc(rnd() * w, rnd() * h, (2.2 + rnd() * 6) * ratio, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
    return layer;
  };

  /** Frame inputs of one sequence: the pin follows, jumps, leaves; the view moves; playback pauses. */
  function* frames(count, ratio, rnd) {
    const view = { offsetX: 0, offsetY: 0, zoom: 1, minZoom: 0.25, maxZoom: 4, width: css.width, height: css.height };
    let pin = [css.width * rnd(), css.height * rnd()];
    let iris = rnd();
    let stats = null;
    let running = true;
    let t = 1000 * rnd();
    for (let f = 0; f < count; f++) {
      t += 16.7;
      const roll = rnd();
      // Somewhere on the canvas or just beyond its edges, in screen coordinates.
      const screenX = () => css.width * (1.2 * rnd() - 0.1);
      const screenY = () => css.height * (1.2 * rnd() - 0.1);
      if (roll < 0.03) pin = [(screenX() - view.offsetX) / view.zoom, (screenY() - view.offsetY) / view.zoom];
      else pin = [pin[0] + (rnd() - 0.5) * 6.3, pin[1] + (rnd() - 0.5) * 6.3];
      // Playback pauses now and then for a few frames; the sequence ends with the pulse shown.
      if (running ? roll > 0.98 : roll > 0.7) running = !running;
      if (f >= count - 3) running = true;
      if (rnd() < 0.05) iris = rnd();
      if (rnd() < 0.05) stats = { avg_rms: rnd(), avg_duration_ms: 100 + 2000 * rnd() };
      if (rnd() < 0.03) {
        view.zoom = 0.3 + 3 * rnd();
        view.offsetX = screenX() - view.zoom * pin[0];
        view.offsetY = screenY() - view.zoom * pin[1];
      } else if (rnd() < 0.05)
        Object.assign(view, { offsetX: view.offsetX + rnd() * 3.7, offsetY: view.offsetY - rnd() * 2.3 });
      yield {
        viewport: { ...view },
        scale: ratio,
        pin: [...pin],
        timeMs: t,
        cloudStats: stats,
        iris,
        audioRunning: running,
      };
    }
  }

  const clock = { start() {}, stop() {}, read: () => 0 };
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));

  /** Runs one sequence through both ways, a display frame each; answers the differing bytes at its end. */
  async function compare(count, ratio, seed) {
    const rnd = random(seed);
    const layer = makeLayer(ratio, rnd);
    const ways = [true, false].map((patchPulse) => {
      const canvas = canvasOf(layer.width, layer.height);
      canvas.style.width = `${css.width / 2}px`;
      document.body.append(canvas);
      return {
        canvas,
        ctx: canvas.getContext("2d"),
        compositor: window.CompositeBench.createMapCompositor({ patchPulse }),
      };
    });
    const outcomes = {};
    for (const pulse of frames(count, ratio, rnd)) {
      for (const [i, w] of ways.entries()) {
        const o = w.compositor.frame(w.canvas, w.ctx, {
          layer,
          layerVersion: 1,
          pulse,
          marquee: null,
          scale: ratio,
          clock,
        });
        if (i === 0) outcomes[o] = (outcomes[o] ?? 0) + 1;
      }
      await nextFrame();
    }
    const [a, b] = ways.map((w) => w.ctx.getImageData(0, 0, layer.width, layer.height).data);
    let differing = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
    for (const w of ways) w.canvas.remove();
    return { differing, outcomes };
  }

  let running = null;
  /** Draws the pulse on every animation frame, one way, until stop(); answers the page time per frame. */
  function start(patchPulse, ratio) {
    const rnd = random(7);
    const layer = makeLayer(ratio, rnd);
    const canvas = canvasOf(layer.width, layer.height);
    canvas.style.width = `${css.width}px`;
    document.body.append(canvas);
    const ctx = canvas.getContext("2d");
    const compositor = window.CompositeBench.createMapCompositor({ patchPulse });
    const view = { offsetX: 0, offsetY: 0, zoom: 1, minZoom: 0.25, maxZoom: 4, width: css.width, height: css.height };
    const times = [];
    let pin = [css.width / 2, css.height / 2];
    const step = (ts) => {
      if (!running) return;
      pin = [pin[0] + Math.sin(ts / 900) * 1.5, pin[1] + Math.cos(ts / 700) * 1.5];
      const t0 = performance.now();
      const pulse = { viewport: view, scale: ratio, pin, timeMs: ts, cloudStats: null, iris: 0.4, audioRunning: true };
      compositor.frame(canvas, ctx, { layer, layerVersion: 1, pulse, marquee: null, scale: ratio, clock });
      times.push(performance.now() - t0);
      requestAnimationFrame(step);
    };
    running = { canvas, times };
    requestAnimationFrame(step);
  }
  function stop() {
    const r = running;
    running = null;
    r.canvas.remove();
    return r.times;
  }
  window.pulseBench = { compare, start, stop };
}

const browser = await chromium.launch({ executablePath: chromiumPath, args: launchArgs });
const page = await browser.newPage({ viewport: { width: 1678, height: 946 } });
await page.addScriptTag({ content: code });
await page.addScriptTag({ content: `(${pageSide.toString()})()` });

console.log(
  `== pixels: repainting around the pulse against repainting the canvas (${process.env.GPU === "0" ? "--disable-gpu" : "default GPU"})`,
);
let failed = false;
for (const ratio of [1, 1.25, 2]) {
  for (const [count, seed] of [
    [1, 1],
    [2, 2],
    [3, 3],
    [12, 4],
    [30, 8],
    [60, 5],
    [240, 6],
    [240, 9],
  ]) {
    const r = await page.evaluate(([c, q, s]) => window.pulseBench.compare(c, q, s), [count, ratio, seed]);
    const line = `ratio ${ratio}, ${String(count).padStart(3)} frames: ${r.differing} bytes differ  (${Object.entries(
      r.outcomes,
    )
      .map(([k, v]) => `${k} ${v}`)
      .join(", ")})`;
    console.log(line);
    if (r.differing !== 0) failed = true;
  }
}

console.log(`== CPU of the browser's processes (cores) while the pulse runs, ${seconds} s each, ${rounds} rounds`);
for (const ratio of [1, 2]) {
  const result = { true: [], false: [] };
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 ? [false, true] : [true, false];
    for (const patch of order) {
      await page.evaluate(([p, q]) => window.pulseBench.start(p, q), [patch, ratio]);
      await page.waitForTimeout(500);
      const cpu = await cpuOver(process.pid, seconds * 1000);
      const times = await page.evaluate(() => window.pulseBench.stop());
      result[patch].push({ cpu, times });
    }
  }
  const med = (xs) => summary(xs).median;
  const line = (patch) => {
    const runs = result[patch];
    const times = runs.flatMap((r) => r.times);
    const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.cpu.byKind)))].sort();
    const per = kinds.map((k) => `${k} ${med(runs.map((r) => r.cpu.byKind[k] ?? 0)).toFixed(3)}`).join("  ");
    return {
      total: med(runs.map((r) => r.cpu.total)),
      text: `${med(runs.map((r) => r.cpu.total)).toFixed(3)} (runs ${runs.map((r) => r.cpu.total.toFixed(3)).join(" ")})  ${per}; frame ${(times.length / rounds / seconds).toFixed(1)}/s, median ${summary(times).median.toFixed(3)} ms`,
    };
  };
  const patched = line(true);
  const full = line(false);
  console.log(`ratio ${ratio}, around the pulse: ${patched.text}`);
  console.log(`ratio ${ratio}, whole canvas:     ${full.text}`);
  console.log(
    `ratio ${ratio}: Tarvix (around the pulse) ${patched.total.toFixed(3)} cores, reference (whole canvas) ${full.total.toFixed(3)} cores, ratio ${(patched.total / full.total).toFixed(2)}`,
  );
}
await browser.close();
if (failed) {
  console.log("FAILED: repainting around the pulse left pixels unlike the whole repaint");
  process.exit(1);
}
