// The desktop program at rest: the CPU of its process tree (the program, its
// WebKit processes and its X server, Xvfb of its own) over a few seconds once
// its page has settled, in two states: nothing loaded (the tour seen), and a
// map shown (a session of one analysed source opened through Ctrl+O and the
// file dialog, nothing playing). Beside them the floor: the same window and
// web view (build/bench/shell_page) showing only the header strip with its
// pulsing "Choose Audio File" button, the one animation the interface runs
// at rest. Started as the desktop smoke test starts the program: private
// configuration and runtime folders. Each binary (TARVIX_BINS,
// comma-separated, the reference first) and the floor are started anew in
// every round, alternating, so the figures are paired runs of one session.
//   node bench/idle.desktop.mjs                       (build/tarvix alone)
//   TARVIX_BINS=/tmp/tarvix-before,build/tarvix ROUNDS=3 SECONDS=10 node bench/idle.desktop.mjs
//   (SETTLE_MS: the wait after the page has loaded or the session opened, 10000:
//   shorter, a loaded machine may still be starting the page or opening the session;
//   XVFB: the X server; SHELL_PAGE, TARVIX_CLI: the floor's window and the tool
//   that makes the session, from build/ by default; FLOOR_UIS: the interface
//   folders whose header strip makes the floor, comma-separated, the reference
//   first, this one by default: the last is the floor of the goal; FLOOR_EVENTS=1:
//   besides, the last floor with the program's cloud_stats events every 50 ms,
//   which the program receives at rest too, to tell their delivery's part)
import { execFileSync, spawn } from "node:child_process";
import {
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { writeTestWav } from "../e2e/wav.mjs";
import { alternateRounds, summary } from "./goal.mjs";
import { cpuOver, ratioText } from "./processCpu.mjs";
import { benchParams } from "./syntheticAnalysis.mjs";
import { startXvfb } from "./xvfb.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const repo = join(uiDir, "..");
const bins = (process.env.TARVIX_BINS ?? join(repo, "build", "tarvix")).split(",").map((b) => resolve(b));
const shellPage = resolve(process.env.SHELL_PAGE ?? join(repo, "build", "bench", "shell_page"));
const cli = resolve(process.env.TARVIX_CLI ?? join(repo, "build", "tarvix-cli"));
const floorUis = (process.env.FLOOR_UIS ?? uiDir).split(",").map((d) => resolve(d));
const floorEvents = process.env.FLOOR_EVENTS === "1";
const xvfb = process.env.XVFB ?? "/usr/bin/Xvfb";
const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 10);
const settleMs = Number(process.env.SETTLE_MS ?? 10000);
/** The goal: the tree at rest at most this many times the floor, and at most this many cores. */
const goalRatio = 1.5;
const goalCores = 0.1;

if (!existsSync(xvfb) || bins.some((b) => !existsSync(b))) {
  console.log("idle desktop bench skipped: needs Xvfb and the built program (build/tarvix)");
  process.exit(0);
}
const hasTool = (name) => {
  try {
    execFileSync("sh", ["-c", `command -v ${name}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};
const withFloor = existsSync(shellPage);
const withMap = existsSync(cli) && ["xdotool", "import", "compare"].every(hasTool);
if (!withFloor) console.log(`no floor: ${shellPage} is not built (cmake --build build --target shell_page)`);
if (!withMap) console.log("no map state: needs build/tarvix-cli, xdotool and ImageMagick (import, compare)");

const work = mkdtempSync(join(tmpdir(), "tarvix-idle-desktop-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

/** The floor's page: the header strip alone, built from the interface's own component and theme (of `ui`). */
async function floorPage(ui, k) {
  const out = join(work, `floor-${k}`);
  await build({
    configFile: join(ui, "vite.config.ts"),
    root: ui,
    logLevel: "warn",
    build: {
      outDir: out,
      emptyOutDir: true,
      manifest: false,
      rollupOptions: { input: join(ui, "bench", "pulseFloor.html") },
    },
  });
  renameSync(join(out, "bench", "pulseFloor.html"), join(out, "index.html"));
  return out;
}

/** A session archive with one analysed source, made by the command-line tool. */
function sessionArchive() {
  const wav = join(work, "corpus.wav");
  writeTestWav(wav, { seconds: 20 });
  const invoke = (name, args) => {
    const lines = execFileSync(cli, ["--audio", "null", "invoke", name, JSON.stringify(args)], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
      maxBuffer: 64 << 20,
    })
      .trim()
      .split("\n");
    const answer = JSON.parse(lines.at(-1));
    if (!("ok" in answer)) throw new Error(`${name} failed: ${lines.at(-1)}`);
    return answer.ok;
  };
  const analysis = invoke("analyze_audio", { path: wav, params: benchParams, preNormalize: false, loopLocked: false });
  const overview = invoke("get_waveform_overview", { path: wav, bins: 1024, preNormalize: false });
  // The interface's defaults, with the one source on the map.
  const settings = {
    analysis_params: benchParams,
    pre_normalize: false,
    play_mode: "oneShot",
    looping: false,
    loop_mode: "forward",
    loop_overlap: true,
    cloud_density: 0.33,
    cloud_cost: 3,
    cloud_iris: 0.03,
    output_atten_db: 0,
    limiter_enabled: true,
    stereo_width: 1,
    delay_div: 0.5,
    delay_tone: 0.5,
    delay_feedback: 0.35,
    delay_mix: 0,
    reverb_send: 0,
    reverb_mix: 0.18,
    spatialisation: "asFile",
    random_pans: [],
    snap_to_grid: false,
    grid_bpm: 140,
    contour_follow: false,
    contour_follow_bpm: 60,
    contour_follow_rate_mode: "adapt",
    plasma_seed: 0.6,
    contour_regeneration_nonce: 0,
    oversampling_mode: "1x",
    contour_follow_bounds_mode: "viewport",
    window_morph: 0,
    window_duration: 0.5,
    window_duration_deviation: 0,
    use_segment_duration: false,
    segment_burn_fades: true,
    waveform_auto_select: false,
    window_preset_active_id: "flat",
    window_table_is_morphable: false,
    pin_position: null,
    viewport: null,
    selected_idx: null,
    active_source_slot: 0,
    selected_layer_slot: null,
    analysis_target_slot: null,
    muted_slots: [false, false, false, false],
    slot_attenuations: [1, 1, 1, 1],
    layer_rates: [1, 1, 1, 1],
    map_anchor_slot: 0,
    map_anchor_snapshot: null,
  };
  const path = join(work, "map.zaz");
  invoke("save_session", {
    path,
    payload: {
      settings,
      sources: [{ slot: 0, path: wav, analysis, overview, overview_bins: 1024, waveform_thumbnail: null }],
      window: { window_table_path: null, window_thumbnail: null, window_plot_frames: [] },
      thumbnails: [],
      postcards: [],
    },
  });
  return path;
}

const stopChild = (child) =>
  new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once("exit", done);
    child.kill("SIGTERM");
    setTimeout(() => child.kill("SIGKILL"), 5000).unref();
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** xdotool on the run's display; answers its output. */
const xdo = (display, ...args) =>
  execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" }).trim();
const visibleWindows = (display, pid) => {
  try {
    return xdo(display, "search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  } catch {
    return []; // none yet
  }
};

const screenshot = (display, file) =>
  execFileSync("import", ["-window", "root", file], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
/** Pixels that differ between two screenshots by more than a tenth of the range. */
function differingPixels(a, b) {
  try {
    execFileSync("compare", ["-metric", "AE", "-fuzz", "10%", a, b, "null:"], { stdio: "pipe" });
    return 0;
  } catch (error) {
    // compare exits with 1 when the pictures differ, the count on standard error.
    return Number(String(error.stderr).trim().split(/\s/)[0]);
  }
}

/** Opens `archive` the way a user does: Ctrl+O, the file dialog's location field, Return. */
async function openSession(display, pid, archive) {
  let main = [];
  for (let i = 0; i < 50 && main.length === 0; i++, await sleep(200)) main = visibleWindows(display, pid);
  const [window] = main;
  if (!window) throw new Error("no visible window");
  const dialog = async () => {
    for (let i = 0; i < 15; i++, await sleep(200)) {
      const other = visibleWindows(display, pid).find((w) => w !== window);
      if (other) return other;
    }
    return null;
  };
  // The menu's accelerator is missed now and then while the page is still starting: press again.
  let chooser = null;
  for (let attempt = 0; attempt < 8 && !chooser; attempt++) {
    xdo(display, "windowfocus", "--sync", window);
    await sleep(300);
    xdo(display, "key", "--clearmodifiers", "ctrl+o");
    chooser = await dialog();
  }
  if (!chooser) throw new Error("Ctrl+O opened no file dialog");
  await sleep(500);
  xdo(display, "windowfocus", "--sync", chooser);
  xdo(display, "key", "--clearmodifiers", "ctrl+l");
  await sleep(300);
  xdo(display, "type", "--delay", "15", archive);
  await sleep(300);
  xdo(display, "key", "--clearmodifiers", "Return");
  for (let i = 0; i < 50 && visibleWindows(display, pid).includes(chooser); i++) await sleep(200);
}

/**
 * One run of `command`: the cores its tree kept busy over `seconds` once its
 * page has loaded, and, with `archive`, again once that session is open.
 */
async function run(command, args, archive) {
  // A screen larger than the window's start-up size (1678×946).
  const { display, x } = await startXvfb(xvfb, "1920x1080");
  const home = mkdtempSync(join(work, "run-"));
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(join(home, "config", "tarvix"), { recursive: true });
  writeFileSync(join(home, "config", "tarvix", "tarvix-settings.json"), '{"onboardingTourSeen": true}');
  const log = join(home, "out.log");
  const out = openSync(log, "w");
  const app = spawn(command, args, {
    stdio: ["ignore", out, out],
    env: {
      ...process.env,
      DISPLAY: display,
      // Its own X server even from a Wayland session.
      GDK_BACKEND: "x11",
      WAYLAND_DISPLAY: "",
      GSETTINGS_BACKEND: "memory",
      // WebKit's caches and data too: nothing carried over from another run or the user's home.
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_STATE_HOME: join(home, "state"),
      XDG_RUNTIME_DIR: runtime,
      NO_AT_BRIDGE: "1",
    },
  });
  // A failure shows the program's last output.
  const tail = () =>
    readFileSync(log, "utf8")
      .split("\n")
      .filter((l) => !l.startsWith("ALSA lib"))
      .slice(-20)
      .join("\n");
  const measure = async () => {
    await sleep(settleMs);
    const cpu = await cpuOver(process.pid, seconds * 1000);
    // A program that ended while measured would show as an idle one.
    if (app.exitCode !== null || app.signalCode !== null)
      throw new Error(`the program ended while measured:\n${tail()}`);
    return cpu;
  };
  try {
    const deadline = Date.now() + 60000;
    while (!readFileSync(log, "utf8").includes("interface loaded: tarvix://localhost/")) {
      if (app.exitCode !== null || Date.now() > deadline) throw new Error(`the page did not load:\n${tail()}`);
      await sleep(100);
    }
    const states = { rest: await measure() };
    if (archive) {
      const before = join(home, "rest.png");
      screenshot(display, before);
      await openSession(display, app.pid, archive);
      states.map = await measure();
      // The map covers a good part of the screen: a session that did not open leaves it as it was.
      const after = join(home, "map.png");
      screenshot(display, after);
      const changed = differingPixels(before, after);
      if (changed < 100000) throw new Error(`the session did not open (${changed} pixels changed):\n${tail()}`);
    }
    return states;
  } finally {
    await stopChild(app);
    await stopChild(x);
    closeSync(out);
  }
}

const floorDirs = [];
if (withFloor) for (const [k, ui] of floorUis.entries()) floorDirs.push(await floorPage(ui, k));
const archive = withMap ? sessionArchive() : null;
const subjects = [
  ...floorDirs.map((dir, k) => ({ name: "floor", ui: floorUis[k], run: () => run(shellPage, [dir], null) })),
  ...(floorEvents && floorDirs.length > 0
    ? [{ name: "events", run: () => run(shellPage, [floorDirs.at(-1), "--cloud-stats"], null) }]
    : []),
  ...bins.map((bin) => ({ name: bin, run: () => run(bin, [], archive) })),
];
const results = subjects.map(() => []);
await alternateRounds(rounds, subjects.length, async (i) => results[i].push(await subjects[i].run()));

const median = (values) => summary(values).median;
const cores = (v) => v.toFixed(3);
const stateNames = { rest: "nothing loaded", map: "map shown" };
/** One state's line: its median total, its runs and its median per process kind. */
const line = (runs) => {
  const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.byKind)))].sort();
  const perKind = kinds.map((k) => `${k} ${cores(median(runs.map((r) => r.byKind[k] ?? 0)))}`).join("  ");
  return `total ${cores(median(runs.map((r) => r.total)))} (runs ${runs.map((r) => cores(r.total)).join(" ")})  ${perKind}`;
};
console.log(
  `== CPU of the desktop program at rest, its WebKit processes and its X server (cores), ${seconds} s, ${rounds} rounds`,
);
let floor = null;
let withEvents = null;
for (const [i, subject] of subjects.entries()) {
  if (subject.name === "floor") {
    floor = median(results[i].map((r) => r.rest.total));
    const from = floorUis.length > 1 ? `, the strip of ${subject.ui}` : "";
    console.log(`-- floor: the same window showing only the header pulse (${shellPage}${from})`);
    console.log(`   ${line(results[i].map((r) => r.rest))}`);
    continue;
  }
  if (subject.name === "events") {
    withEvents = median(results[i].map((r) => r.rest.total));
    console.log("-- the floor with cloud_stats every 50 ms (shell_page --cloud-stats)");
    console.log(`   ${line(results[i].map((r) => r.rest))}`);
    continue;
  }
  const role = i === subjects.length - 1 ? "build" : "reference";
  console.log(`-- ${bins.length > 1 ? role : "build"} ${subject.name}`);
  for (const state of Object.keys(results[i][0]))
    console.log(`   ${stateNames[state].padEnd(14)} ${line(results[i].map((r) => r[state]))}`);
}
const figure = (k, state) => median(results[k].map((r) => r[state].total));
const last = subjects.length - 1;
const ref = bins.length > 1 ? subjects.length - bins.length : null;
for (const state of Object.keys(results[last][0])) {
  const now = figure(last, state);
  const parts = [`${stateNames[state]}: Tarvix ${cores(now)} cores`];
  if (ref !== null) parts.push(`reference ${cores(figure(ref, state))} cores, ${ratioText(now, figure(ref, state))}`);
  if (floor !== null) {
    const r = now / floor;
    parts.push(`floor ${cores(floor)} cores, ratio to it ${r.toFixed(2)} (goal at most ${goalRatio})`);
  }
  if (withEvents !== null) parts.push(`ratio to the floor with cloud_stats ${(now / withEvents).toFixed(2)}`);
  parts.push(`goal at most ${goalCores} cores${now <= goalCores ? "" : " (over the goal)"}`);
  console.log(parts.join(", "));
}
