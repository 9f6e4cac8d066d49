// The idle benchmark (idle.browser.mjs) in WebKitGTK, the engine of the
// desktop window: its MiniBrowser, full screen on an X server of its own
// (Xvfb, 1678×946, the window's start-up size), against the stand-in bridge.
// The CPU counted is that of every process under this one: the X server,
// the browser and its web and network processes. The page goes through the
// same states (idle, a map of 2,000 markers, the pin pulse running) driven by
// a script added to the page's copy of index.html; it asks the bridge
// "bench_phase" at each state, and the answer comes once the state has been
// measured. Builds alternate as in the Chromium benchmark; with one build
// the reference is a blank page.
//   npm run build && node bench/idle.webkit.mjs
//   TARVIX_UI_DISTS=/tmp/dist-before,dist ROUNDS=3 SECONDS=5 ...      (MINIBROWSER, XVFB)
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeBridge } from "../e2e/fakeBridge.mjs";
import { alternateRounds, summary } from "./goal.mjs";
import { cpuOver, ratioText } from "./processCpu.mjs";
import { benchParams, makeRandom, shellAnswers, syntheticAnalysis } from "./syntheticAnalysis.mjs";
import { startXvfb } from "./xvfb.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const dists = (process.env.TARVIX_UI_DISTS ?? process.env.TARVIX_UI_DIST ?? join(uiDir, "dist")).split(",");
const miniBrowser = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const xvfb = process.env.XVFB ?? "/usr/bin/Xvfb";
const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 5);
const markers = Number(process.env.MARKERS ?? 2000);

if (!existsSync(miniBrowser) || !existsSync(xvfb) || dists.some((d) => !existsSync(join(d, "index.html")))) {
  console.log("idle WebKit bench skipped: needs MiniBrowser, Xvfb and a built interface");
  process.exit(0);
}

/** The page's side: walks the states, each announced to the bridge and held until it answers. */
const driver = () => {
  localStorage.setItem("onboarding.tour.v1.seen", "1");
  const token = new URLSearchParams(location.search).get("token");
  const phase = (name) =>
    fetch(`/invoke/bench_phase?token=${token}`, { method: "POST", body: JSON.stringify({ phase: name }) });
  const until = async (test) => {
    while (!test()) await new Promise((r) => setTimeout(r, 100));
  };
  const label = () => document.querySelector(".canvas-header [data-status-label]")?.textContent ?? "";
  const settle = () => new Promise((r) => setTimeout(r, 1500));
  addEventListener("load", async () => {
    await until(() => document.querySelector('[data-tour="choose-file"]'));
    await settle();
    await phase("idle");
    document.querySelector('[data-tour="choose-file"]').click();
    await until(() => label().startsWith("Source:"));
    document.querySelector('[data-tour="run-analysis"]').click();
    await until(() => label().startsWith("Analysis"));
    await until(() => performance.getEntriesByName("contour landscape accept").length > 0);
    await settle();
    await phase("loaded");
    const canvas = document.querySelector("#canvas-2d-map");
    const box = canvas.getBoundingClientRect();
    const at = { clientX: box.left + box.width * 0.4, clientY: box.top + box.height * 0.45, bubbles: true };
    const pointer = { ...at, pointerId: 1, isPrimary: true, button: 0 };
    canvas.dispatchEvent(new PointerEvent("pointerdown", { ...pointer, buttons: 1 }));
    canvas.dispatchEvent(new PointerEvent("pointerup", { ...pointer, buttons: 0 }));
    canvas.dispatchEvent(new MouseEvent("click", { ...at, button: 0 }));
    await until(() => document.querySelector(".transport-btn--play")?.getAttribute("aria-label") === "Stop");
    await settle();
    await phase("pulse");
    await phase("done");
  });
};

/** A copy of the build whose page runs the driver first. */
function drivenCopy(distDir) {
  const dir = mkdtempSync(join(tmpdir(), "tarvix-webkit-bench-"));
  cpSync(distDir, dir, { recursive: true });
  const index = join(dir, "index.html");
  const html = readFileSync(index, "utf8").replace("<head>", `<head><script>(${driver.toString()})()</script>`);
  writeFileSync(index, html);
  return dir;
}

const stopChild = (child) =>
  new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
    setTimeout(() => child.kill("SIGKILL"), 5000).unref();
  });

const analysis = syntheticAnalysis(markers, makeRandom(3));
const copies = dists.map(drivenCopy);
const states = ["idle", "loaded", "pulse"];

/** The browser on `url`, on its own X server, in a home folder of its own; answers its stopper. */
async function openBrowser(url) {
  const { display, x } = await startXvfb(xvfb, "1678x946");
  const home = mkdtempSync(join(tmpdir(), "tarvix-webkit-home-"));
  const browser = spawn(miniBrowser, ["--full-screen", "--private", url], {
    stdio: "ignore",
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      GSETTINGS_BACKEND: "memory",
      NO_AT_BRIDGE: "1",
    },
  });
  return async () => {
    await stopChild(browser);
    await stopChild(x);
    rmSync(home, { recursive: true, force: true });
  };
}

/** The floor: a blank page. */
async function blank() {
  const close = await openBrowser("about:blank");
  await new Promise((r) => setTimeout(r, 3000));
  const cpu = await cpuOver(process.pid, seconds * 1000);
  await close();
  return cpu;
}

/** One build's states in a fresh X server and browser. */
async function run(distDir) {
  let onPhase = () => {};
  const bridge = await startFakeBridge({
    distDir,
    answers: {
      ...shellAnswers,
      "plugin:dialog|open": "/bench/corpus.wav",
      prepare_audio: { params: benchParams, overview: [] },
      analyze_audio: analysis,
      get_waveform_overview: [],
      estimate_analysis_time: 1,
      bench_phase: (args) => onPhase(args.phase),
    },
  });
  const out = {};
  const finished = new Promise((resolve) => {
    onPhase = async (phase) => {
      if (phase === "done") return resolve();
      out[phase] = await cpuOver(process.pid, seconds * 1000);
    };
  });
  const close = await openBrowser(`${bridge.url}/?token=${bridge.token}`);
  const timeout = new Promise((_, reject) =>
    setTimeout(() => reject(new Error("the page did not reach every state")), 180000).unref(),
  );
  try {
    await Promise.race([finished, timeout]);
  } finally {
    await close();
    await bridge.close();
  }
  return out;
}

const results = dists.map(() => ({ idle: [], loaded: [], pulse: [] }));
const blanks = [];
await alternateRounds(rounds, dists.length, async (i) => {
  const r = await run(copies[i]);
  for (const s of states) results[i][s].push(r[s]);
  if (dists.length === 1) blanks.push(await blank());
});
for (const dir of copies) rmSync(dir, { recursive: true, force: true });

const median = (values) => summary(values).median;
const cores = (v) => v.toFixed(3);
console.log(
  `== CPU of WebKitGTK and its X server (cores), ${seconds} s per state, ${rounds} rounds, ${markers} markers`,
);
for (const [i, dist] of dists.entries()) {
  console.log(`-- ${i === 0 && dists.length > 1 ? "reference" : "build"} ${dist}`);
  for (const s of states) {
    const runs = results[i][s];
    const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.byKind)))].sort();
    const perKind = kinds.map((k) => `${k} ${cores(median(runs.map((r) => r.byKind[k] ?? 0)))}`).join("  ");
    console.log(
      `${s.padEnd(7)} total ${cores(median(runs.map((r) => r.total)))} (runs ${runs.map((r) => cores(r.total)).join(" ")})  ${perKind}`,
    );
  }
}
if (dists.length > 1) {
  console.log("== this build against the reference (median total cores)");
  for (const s of states) {
    const ref = median(results[0][s].map((r) => r.total));
    const now = median(results[dists.length - 1][s].map((r) => r.total));
    console.log(`${s}: Tarvix ${cores(now)} cores, reference ${cores(ref)} cores, ${ratioText(now, ref)}`);
  }
}
if (dists.length === 1) {
  const ref = median(blanks.map((c) => c.total));
  console.log(`== against a blank page (median total cores; runs ${blanks.map((c) => cores(c.total)).join(" ")})`);
  for (const s of states) {
    const now = median(results[0][s].map((r) => r.total));
    console.log(`${s}: Tarvix ${cores(now)} cores, reference (blank page) ${cores(ref)} cores, ${ratioText(now, ref)}`);
  }
}
