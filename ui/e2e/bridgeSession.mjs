// A tarvix-bridge and a Chromium page on it, for browser tests: the bridge's
// test routes (command log, scripted dialogs, emitted events, invoke), a
// reader of its event stream, a wait helper and the analysis of a file into
// the next free layer. `openSession` starts both bridge and page;
// `startBridge` only the bridge, for tests that make their own pages.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromiumPath, launchChromium } from "./chromium.mjs";

export { chromiumPath };

export const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
export const bridgeBin = process.env.BRIDGE ?? join(uiDir, "..", "build", "tarvix-bridge");
const commandsJson = process.env.TARVIX_COMMANDS_JSON ?? join(uiDir, "..", "build", "commands.json");

/** The commands of the contract the build writes (its facts come before them). */
function contractCommands(path) {
  return JSON.parse(readFileSync(path, "utf8")).commands;
}

/** Whether some command of the contract the build writes says it sends `event`. */
export function eventDeclared(event) {
  if (!existsSync(commandsJson)) return false;
  return contractCommands(commandsJson).some((c) => c.events.includes(event));
}

/** Whether the back end registers a command (per the contract the build writes). */
export function registered(name) {
  if (!existsSync(commandsJson)) return false;
  return contractCommands(commandsJson).find((c) => c.name === name)?.registered ?? false;
}

/** Why a browser test against the bridge cannot run here, or false. */
export function skipReason(commands = []) {
  const missing = commands.filter((n) => !registered(n));
  return (
    (!existsSync(chromiumPath) && "no chromium") ||
    (!existsSync(bridgeBin) && "no bridge") ||
    (missing.length > 0 && `commands not registered: ${missing.join(", ")}`)
  );
}

export async function waitFor(check, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

/**
 * Starts the bridge in a fresh home folder and opens the page; `onDialog` answers the page's own boxes,
 * `bridge` holds the bridge's options and extra environment ({args, env}).
 */
export async function openSession({
  prefix,
  onDialog = (d) => d.accept(),
  viewport = { width: 1440, height: 900 },
  bridge: bridgeOptions = {},
}) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const bridge = await startBridge(bridgeBin, work, bridgeOptions);
  const browser = await launchChromium({ args: ["--autoplay-policy=no-user-gesture-required"] });
  const page = await browser.newPage({ viewport });
  // No first-run tour offer: it would take the scripted dialog answers.
  await page.addInitScript(() => localStorage.setItem("onboarding.tour.v1.seen", "1"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("dialog", onDialog);
  const { api } = bridge;
  const session = {
    work,
    page,
    errors,
    api,
    log: bridge.log,
    listenEvents: bridge.listenEvents,
    clearLog: bridge.clearLog,
    invoke: bridge.invoke,
    /** Answers the next file dialog with `paths` (null cancels). */
    scriptDialog: (paths, confirm = true) =>
      api("/test/dialog", { method: "POST", body: JSON.stringify({ paths, confirm }) }),
    emit: (event, payload) => api("/test/emit", { method: "POST", body: JSON.stringify({ event, payload }) }),
    status: () => page.evaluate(() => document.querySelector(".canvas-header [data-status-label]")?.textContent ?? ""),
    waitForStatus: (check, what, ms) =>
      waitFor(
        async () => {
          const s = await session.status();
          return (typeof check === "string" ? s === check : check(s)) ? s : null;
        },
        what ?? `status ${check}`,
        ms,
      ),
    close: async () => {
      await browser.close();
      bridge.stop();
    },
  };
  await page.goto(bridge.url);
  await page.waitForSelector(".transport-panel");
  await waitForStartup(api);
  return session;
}

/**
 * Waits for the last start-up step, the read of the tour's seen mark: later command logs hold only the
 * test's own work, and the default envelope's load (which restarts running loops) is over.
 */
export async function waitForStartup(api) {
  await waitFor(
    async () =>
      (await (await api("/test/commands")).json()).some(
        (e) => e.name === "plugin:store|get" && e.args?.key === "onboardingTourSeen",
      ),
    "the end of start-up",
    60000,
  );
}

/** Chooses a file into the next free layer and analyses it; answers its load_source_slot record. */
export async function analyseInto(session, path, slot) {
  const { page } = session;
  await session.scriptDialog([path]);
  await page.click('[data-tour="choose-file"]');
  const name = path.slice(path.lastIndexOf("/") + 1);
  await session.waitForStatus((s) => s.startsWith(`Source: ${name}`), `${name} prepared`);
  await page.click('[data-tour="run-analysis"]');
  return waitFor(
    async () => (await session.log()).find((e) => e.name === "load_source_slot" && e.args.slot === slot)?.args,
    `layer ${slot + 1} loaded`,
    60000,
  );
}

/** Whether the build's command contract says `name` is registered (true when the contract is missing). */
export function commandRegistered(commandsJson, name, whenMissing = true) {
  if (!existsSync(commandsJson)) return whenMissing;
  return contractCommands(commandsJson).find((c) => c.name === name)?.registered ?? false;
}

/**
 * Starts the bridge with HOME and the config folder in `work` (`env` overrides
 * or adds variables, `args` are its options); answers its session.
 */
export async function startBridge(bridgeBin, work, { args = [], env = {} } = {}) {
  const child = spawn(bridgeBin, args, {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, HOME: work, XDG_CONFIG_HOME: work, ...env },
  });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`bridge exited with ${code}`)));
  });
  const m = /^listening (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]+)$/.exec(first);
  assert.ok(m, `first line: ${first}`);
  const url = first.slice("listening ".length);
  const [origin, token] = [m[1], m[3]];
  const api = (path, init = {}) =>
    fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
  const streams = [];
  const stop = () => {
    for (const c of streams) c.abort();
    child.kill();
  };
  return {
    url,
    origin,
    token,
    api,
    /** The command log without the shell's own facility calls. */
    log: async () => (await (await api("/test/commands")).json()).filter((e) => !e.name.startsWith("plugin:")),
    clearLog: () => api("/test/commands", { method: "DELETE" }),
    answerDialog: (answer) => api("/test/dialog", { method: "POST", body: JSON.stringify(answer) }),
    invoke: async (name, args = {}) =>
      (await (await api(`/invoke/${name}`, { method: "POST", body: JSON.stringify(args) })).json()).ok,
    /** Collects every event of the bridge's stream into a list, from now on. */
    async listenEvents() {
      const controller = new AbortController();
      const response = await api("/events", { signal: controller.signal });
      const events = [];
      const decoder = new TextDecoder();
      let buffer = "";
      const pump = (async () => {
        try {
          for await (const chunk of response.body) {
            buffer += decoder.decode(chunk, { stream: true });
            let end;
            while ((end = buffer.indexOf("\n\n")) >= 0) {
              const frame = buffer.slice(0, end);
              buffer = buffer.slice(end + 2);
              const name = /^event: (.*)$/m.exec(frame)?.[1];
              const data = /^data: (.*)$/m.exec(frame)?.[1];
              if (name) events.push({ name, payload: data === undefined ? null : JSON.parse(data) });
            }
          }
        } catch {
          // aborted
        }
      })();
      streams.push(controller);
      return { events, close: () => (controller.abort(), pump) };
    },
    stop,
    kill: stop,
  };
}

export const statusLabel = ".canvas-header [data-status-label]";

/** Chooses a file into the next free layer and analyses it; answers its load_source_slot record. */
export async function analyseIntoLayer(page, session, path, slot) {
  await session.answerDialog({ paths: [path], confirm: true });
  await page.click('[data-tour="choose-file"]');
  await page.waitForFunction(
    ([sel, name]) => document.querySelector(sel)?.textContent?.startsWith(`Source: ${name}`),
    [statusLabel, path.slice(path.lastIndexOf("/") + 1)],
    { timeout: 30000 },
  );
  await page.click('[data-tour="run-analysis"]');
  return waitFor(
    async () => (await session.log()).find((e) => e.name === "load_source_slot" && e.args.slot === slot)?.args,
    `layer ${slot + 1} loaded`,
    60000,
  );
}
