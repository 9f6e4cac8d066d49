// CPU time of a process tree from /proc (Linux): the user and system time of
// every process under a root, by kind: Chromium's --type, else the command name.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

const clockTicks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

/** Every process id with its parent, its CPU ticks (user + system) and its kind. */
function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // The command name is in parentheses and may hold spaces; the fields after it are fixed.
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmdline = readFileSync(`/proc/${name}/cmdline`, "utf8");
      const kind = /--type=([\w-]+)/.exec(cmdline)?.[1] ?? stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      table.set(Number(name), { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]), kind });
    } catch {
      // the process ended while the table was read
    }
  }
  return table;
}

/** CPU ticks per process under `root`, itself left out. */
function treeTicks(root) {
  const table = processTable();
  const inTree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, p] of table)
      if (!inTree.has(pid) && inTree.has(p.ppid)) {
        inTree.add(pid);
        grew = true;
      }
  }
  const out = new Map();
  for (const pid of inTree) if (pid !== root && table.has(pid)) out.set(pid, table.get(pid));
  return out;
}

/**
 * Cores kept busy by the processes under `root` over `ms`: the total and
 * per kind. The benchmarks pass their own pid: the browser they launched is
 * their only child tree, and their own time is left out.
 */
export async function cpuOver(root, ms) {
  const before = treeTicks(root);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const after = treeTicks(root);
  const wall = (performance.now() - t0) / 1000;
  const byKind = {};
  let total = 0;
  for (const [pid, p] of after) {
    const used = (p.ticks - (before.get(pid)?.ticks ?? 0)) / clockTicks / wall;
    byKind[p.kind] = (byKind[p.kind] ?? 0) + used;
    total += used;
  }
  return { total, byKind };
}

/** "ratio R", or a note when the reference used no measurable time. */
export const ratioText = (now, ref) =>
  ref > 0 ? `ratio ${(now / ref).toFixed(2)}` : "ratio not measurable (the reference used under one clock tick)";
