// The desktop program idle: the CPU of its process tree (the program, its
// WebKit processes and its X server, Xvfb of its own) over a few seconds once
// its page has loaded and settled, nothing chosen. Started as the desktop
// smoke test starts it: private configuration and runtime folders, the
// onboarding tour seen. Each binary (TARVIX_BINS, comma-separated, the
// reference first) is started anew in every round, binaries alternating, so
// the figures are paired runs of one session.
//   node bench/idle.desktop.mjs                       (build/tarvix alone)
//   TARVIX_BINS=/tmp/tarvix-before,build/tarvix ROUNDS=3 SECONDS=10 node bench/idle.desktop.mjs
//   (SETTLE_MS: the wait after the page has loaded, 4000; XVFB: the X server)
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { alternateRounds, summary } from "./goal.mjs";
import { cpuOver, ratioText } from "./processCpu.mjs";
import { startXvfb } from "./xvfb.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const bins = (process.env.TARVIX_BINS ?? join(repo, "build", "tarvix")).split(",").map((b) => resolve(b));
const xvfb = process.env.XVFB ?? "/usr/bin/Xvfb";
const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 10);
const settleMs = Number(process.env.SETTLE_MS ?? 4000);

if (!existsSync(xvfb) || bins.some((b) => !existsSync(b))) {
  console.log("idle desktop bench skipped: needs Xvfb and the built program (build/tarvix)");
  process.exit(0);
}

const stopChild = (child) =>
  new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once("exit", done);
    child.kill("SIGTERM");
    setTimeout(() => child.kill("SIGKILL"), 5000).unref();
  });

/** One run of `bin`: the cores its tree kept busy over `seconds`, in total and by process kind. */
async function run(bin) {
  // A screen larger than the window's start-up size (1678×946).
  const { display, x } = await startXvfb(xvfb, "1920x1080");
  const work = mkdtempSync(join(tmpdir(), "tarvix-idle-desktop-"));
  const runtime = join(work, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(join(work, "config", "tarvix"), { recursive: true });
  writeFileSync(join(work, "config", "tarvix", "tarvix-settings.json"), '{"onboardingTourSeen": true}');
  const log = join(work, "out.log");
  const out = openSync(log, "w");
  const app = spawn(bin, [], {
    stdio: ["ignore", out, out],
    env: {
      ...process.env,
      DISPLAY: display,
      // Its own X server even from a Wayland session.
      GDK_BACKEND: "x11",
      WAYLAND_DISPLAY: "",
      GSETTINGS_BACKEND: "memory",
      // WebKit's caches and data too: nothing carried over from another run or the user's home.
      XDG_CACHE_HOME: join(work, "cache"),
      XDG_DATA_HOME: join(work, "data"),
      XDG_CONFIG_HOME: join(work, "config"),
      XDG_STATE_HOME: join(work, "state"),
      XDG_RUNTIME_DIR: runtime,
      NO_AT_BRIDGE: "1",
    },
  });
  // The work folder goes with the run: a failure shows the program's last output.
  const tail = () => readFileSync(log, "utf8").split("\n").slice(-20).join("\n");
  try {
    const deadline = Date.now() + 60000;
    while (!readFileSync(log, "utf8").includes("interface loaded: tarvix://localhost/")) {
      if (app.exitCode !== null || Date.now() > deadline) throw new Error(`the page did not load:\n${tail()}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, settleMs));
    const cpu = await cpuOver(process.pid, seconds * 1000);
    // A program that ended while measured would show as an idle one.
    if (app.exitCode !== null || app.signalCode !== null)
      throw new Error(`the program ended while measured:\n${tail()}`);
    return cpu;
  } finally {
    await stopChild(app);
    await stopChild(x);
    closeSync(out);
    rmSync(work, { recursive: true, force: true });
  }
}

const results = bins.map(() => []);
await alternateRounds(rounds, bins.length, async (i) => results[i].push(await run(bins[i])));

const median = (values) => summary(values).median;
const cores = (v) => v.toFixed(3);
console.log(
  `== CPU of the idle desktop program, its WebKit processes and its X server (cores), ${seconds} s, ${rounds} rounds`,
);
for (const [i, bin] of bins.entries()) {
  const runs = results[i];
  const kinds = [...new Set(runs.flatMap((r) => Object.keys(r.byKind)))].sort();
  const perKind = kinds.map((k) => `${k} ${cores(median(runs.map((r) => r.byKind[k] ?? 0)))}`).join("  ");
  console.log(
    `-- ${i === 0 && bins.length > 1 ? "reference" : "build"} ${bin}: total ${cores(median(runs.map((r) => r.total)))} ` +
      `(runs ${runs.map((r) => cores(r.total)).join(" ")})  ${perKind}`,
  );
}
if (bins.length > 1) {
  const ref = median(results[0].map((r) => r.total));
  const now = median(results[bins.length - 1].map((r) => r.total));
  console.log(`idle: Tarvix ${cores(now)} cores, reference ${cores(ref)} cores, ${ratioText(now, ref)}`);
}
