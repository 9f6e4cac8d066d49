import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SettingsStore, UpdateHandle } from "../src/shell/facilities";
import { createUpdateController, type UpdateControllerInput } from "../src/update/controller";
import { noReleaseNotes, releaseDateText, releaseNotesText, shownDate } from "../src/update/notes";
import { scheduledCheckDue, updateCheckPeriodMs, updateMinAgeMs } from "../src/update/schedule";

const hour = 3_600_000;
const start = Date.UTC(2026, 11, 15, 12, 0, 0);

function memoryStore(initial: Record<string, unknown> = {}) {
  const values = new Map(Object.entries(initial));
  const saved: Record<string, unknown>[] = [];
  const store: SettingsStore = {
    path: "update-stamp.json",
    get: async <T>(key: string) => values.get(key) as T | undefined,
    set: async (key, value) => void values.set(key, value),
    delete: async (key) => values.delete(key),
    has: async (key) => values.has(key),
    keys: async () => [...values.keys()],
    save: async () => void saved.push(Object.fromEntries(values)),
  };
  return { store, values, saved };
}

function handle(version: string, extra: Partial<UpdateHandle> = {}): UpdateHandle {
  return { rid: 1, version, downloadAndInstall: vi.fn(async () => {}), ...extra };
}

function setup(
  opts: { last?: unknown; check?: UpdateControllerInput["check"]; store?: () => Promise<SettingsStore> } = {},
) {
  let now = start;
  const mem = memoryStore(opts.last === undefined ? {} : { last: opts.last });
  const timers: { cb: () => void; ms: number }[] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const statuses: string[] = [];
  const check = vi.fn(opts.check ?? (async () => null));
  const restart = vi.fn(async () => {});
  const loadStore = vi.fn(opts.store ?? (async () => mem.store));
  const controller = createRoot(() =>
    createUpdateController({
      check,
      restart,
      loadStore,
      listen: async (event, cb) => {
        listeners.set(event, cb);
        return () => listeners.delete(event);
      },
      setStatus: (t) => statuses.push(t),
      now: () => now,
      setInterval: (cb, ms) => timers.push({ cb, ms }),
      clearInterval: () => timers.splice(0),
    }),
  );
  const hourly = async () => {
    for (const t of timers) t.cb();
    await flush();
  };
  return {
    controller,
    mem,
    timers,
    listeners,
    statuses,
    check,
    restart,
    loadStore,
    hourly,
    advance: (ms: number) => (now += ms),
    setNow: (t: number) => (now = t),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.restoreAllMocks());

describe("the 12-hour rule", () => {
  it.each([
    ["absent", undefined, start, true],
    ["zero", 0, start, true],
    ["not a number", "1765800000000", start, true],
    ["11 hours old", start - 11 * hour, start, false],
    ["12 hours old", start - 12 * hour, start, true],
    ["clock set back before it", start + hour, start, false],
    ["clock set back, then 12 h past it", start - hour, start + updateMinAgeMs - hour, true],
  ])("%s", (_name, last, now, due) => {
    expect(scheduledCheckDue(last, now)).toBe(due);
  });
});

describe("the scheduled check", () => {
  it("runs at start when no stamp is kept, stores the start time and saves it", async () => {
    const t = setup({
      check: async () => {
        t.advance(4000);
        return null;
      },
    });
    await t.controller.start().started;
    expect(t.check).toHaveBeenCalledWith(5000);
    expect(t.mem.values.get("last")).toBe(start);
    expect(t.mem.saved).toEqual([{ last: start }]);
    expect(t.timers.map((x) => x.ms)).toEqual([updateCheckPeriodMs]);
  });

  it("with a stamp 11 hours old waits for the hourly run that finds 12 hours passed", async () => {
    const t = setup({ last: start - 11 * hour });
    await t.controller.start().started;
    expect(t.check).not.toHaveBeenCalled();
    t.advance(30 * 60_000);
    await t.hourly();
    expect(t.check).not.toHaveBeenCalled();
    t.advance(hour);
    await t.hourly();
    expect(t.check).toHaveBeenCalledTimes(1);
    expect(t.mem.values.get("last")).toBe(start + 90 * 60_000);
  });

  it("with the clock set back before the stamp checks only from the menu", async () => {
    const t = setup({ last: start + 5 * hour });
    await t.controller.start().started;
    await t.hourly();
    expect(t.check).not.toHaveBeenCalled();
    t.listeners.get("update-check")?.(true);
    await flush();
    expect(t.check).toHaveBeenCalledTimes(1);
    expect(t.mem.values.get("last")).toBe(start + 5 * hour); // the menu leaves it
  });

  it("does not write the stamp after a failed check, so the next hour tries again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let calls = 0;
    const t = setup({
      check: async () => {
        if (calls++ === 0) throw "request failed: offline";
        return null;
      },
    });
    await t.controller.start().started;
    expect(error).toHaveBeenCalledWith("Failed to check for updates:", "request failed: offline");
    expect(t.mem.values.has("last")).toBe(false);
    expect(t.controller.available()).toBe(false);
    t.advance(hour);
    await t.hourly();
    expect(t.check).toHaveBeenCalledTimes(2);
    expect(t.mem.values.get("last")).toBe(start + hour);
  });

  it("a store that fails at start keeps the hourly timer off and the menu on", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const t = setup({
      store: async () => {
        throw "store failed";
      },
    });
    await t.controller.start().started;
    expect(t.timers).toEqual([]);
    t.listeners.get("update-check")?.(true);
    await flush();
    expect(t.check).toHaveBeenCalledTimes(1);
  });
});

describe("offers", () => {
  it("an update shows the pill; a later check without one leaves it; notes and date fall back", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    let next: UpdateHandle | null = handle("1.0.27");
    const t = setup({ check: async () => next });
    await t.controller.start().started;
    expect(t.controller.available()).toBe(true);
    expect(t.controller.version()).toBe("1.0.27");
    expect(t.controller.notes()).toBe(noReleaseNotes);
    expect(t.controller.date()).toBe(new Date(start).toISOString());
    next = null;
    t.listeners.get("update-check")?.(true);
    await flush();
    expect(log).toHaveBeenCalledWith("Checking for updates...");
    expect(t.controller.available()).toBe(true);
    expect(t.controller.version()).toBe("1.0.27");
    next = handle("1.0.28", { body: "# Fixes", date: "2026-12-20T08:00:00Z" });
    await t.controller.runCheck();
    expect([t.controller.version(), t.controller.notes(), t.controller.date()]).toEqual([
      "1.0.28",
      "# Fixes",
      "2026-12-20T08:00:00Z",
    ]);
    expect(shownDate(t.controller.date())).toBe("2026-12-20");
  });

  it("an empty body falls back like an absent one; an absent date is now", () => {
    expect(releaseNotesText("")).toBe(noReleaseNotes);
    expect(releaseNotesText(undefined)).toBe(noReleaseNotes);
    expect(releaseDateText(undefined, start)).toBe("2026-12-15T12:00:00.000Z");
    expect(releaseDateText("2026-01-02", start)).toBe("2026-01-02");
    expect(shownDate("2026-01-02")).toBe("2026-01-02");
  });
});

describe("install", () => {
  it("closes the modal, installs, then restarts", async () => {
    const update = handle("1.0.27");
    const t = setup({ check: async () => update });
    await t.controller.runCheck();
    t.controller.openModal();
    await t.controller.install();
    expect(t.controller.modalOpen()).toBe(false);
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(t.restart).toHaveBeenCalledTimes(1);
  });

  it("a failed install is logged and shown, keeps the pill and the handle, and does not restart", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const update = handle("1.0.27", {
      downloadAndInstall: vi.fn(async () => {
        throw "the update package's signature does not match";
      }),
    });
    const t = setup({ check: async () => update });
    await t.controller.runCheck();
    await t.controller.install();
    expect(error).toHaveBeenCalledWith("Failed to install update:", "the update package's signature does not match");
    expect(t.statuses).toEqual(["Update failed: the update package's signature does not match"]);
    expect(t.restart).not.toHaveBeenCalled();
    expect(t.controller.available()).toBe(true);
    await t.controller.install(); // same handle again
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(2);
  });

  it("runs one install at a time; without an offer does nothing", async () => {
    let finish = () => {};
    const update = handle("1.0.27", { downloadAndInstall: vi.fn(() => new Promise<void>((r) => (finish = r))) });
    const t = setup({ check: async () => update });
    await t.controller.install();
    expect(t.restart).not.toHaveBeenCalled();
    await t.controller.runCheck();
    const first = t.controller.install();
    await t.controller.install();
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    finish();
    await first;
    expect(t.restart).toHaveBeenCalledTimes(1);
  });

  it("disposing stops listening and clears the hourly timer", async () => {
    const t = setup();
    const run = t.controller.start();
    await run.started;
    await flush();
    run.dispose();
    expect(t.listeners.size).toBe(0);
    expect(t.timers).toEqual([]);
  });
});
