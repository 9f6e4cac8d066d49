// Helpers of the browser tests that drive the real tarvix-bridge: start it
// on a random port with its token, talk to its test endpoints, read the
// command contract, wait for a condition.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
export const bridgeBin = process.env.BRIDGE ?? join(uiDir, "..", "build", "tarvix-bridge");
export const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const commandsJson = process.env.TARVIX_COMMANDS_JSON ?? join(uiDir, "..", "build", "commands.json");

/** Whether the build wrote its command contract. */
export const hasContract = () => existsSync(commandsJson);

/** Whether the build registers a command (false without the contract file). */
export function registered(name) {
  if (!hasContract()) return false;
  const table = readFileSync(commandsJson, "utf8")
    .split("\n")
    .filter((l) => l.trim().startsWith("{"))
    .map((l) => JSON.parse(l.trim().replace(/,$/, "")));
  return table.find((c) => c.name === name)?.registered ?? false;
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

/** Starts the bridge with its home in `work`; answers its page URL and test endpoints. */
export async function startBridge(work) {
  const bridge = spawn(bridgeBin, [], { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, HOME: work, XDG_CONFIG_HOME: work } });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: bridge.stdout }).once("line", resolve);
    bridge.once("exit", (code) => reject(new Error(`bridge exited with ${code}`)));
  });
  const m = /^listening (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]+)$/.exec(first);
  assert.ok(m, `first line: ${first}`);
  const [url, origin, token] = [first.slice("listening ".length), m[1], m[3]];
  const api = (path, init = {}) => fetch(origin + path, { ...init, headers: { "X-Tarvix-Token": token, ...(init.headers ?? {}) } });
  return {
    url,
    api,
    /** The command log without the shell's own commands. */
    log: async () => (await (await api("/test/commands")).json()).filter((e) => !e.name.startsWith("plugin:")),
    clearLog: () => api("/test/commands", { method: "DELETE" }),
    invoke: async (name, args = {}) => (await (await api(`/invoke/${name}`, { method: "POST", body: JSON.stringify(args) })).json()).ok,
    /** Answers the next file dialogs with these paths. */
    answerDialog: (paths) => api("/test/dialog", { method: "POST", body: JSON.stringify({ paths, confirm: true }) }),
    stop: () => bridge.kill(),
  };
}
