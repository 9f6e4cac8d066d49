/*
 * The update check's state and steps: the scheduled check at start and
 * hourly under the 12-hour rule, the menu check, install and restart.
 */
import { createSignal } from "solid-js";
import type { SettingsStore, UpdateHandle } from "../shell/facilities";
import { errorText } from "../transport/settingsSequence";
import { releaseDateText, releaseNotesText } from "./notes";
import {
  scheduledCheckDue,
  updateCheckPeriodMs,
  updateCheckTimeoutMs,
  updateStampKey,
  updateStampStorePath,
} from "./schedule";

export interface UpdateControllerInput {
  check: (timeoutMs: number) => Promise<UpdateHandle | null>;
  restart: () => Promise<void>;
  loadStore: (path: string) => Promise<SettingsStore>;
  listen: (event: string, callback: (payload: unknown) => void) => Promise<() => void>;
  setStatus: (text: string) => void;
  now?: () => number;
  setInterval?: (cb: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export function createUpdateController(input: UpdateControllerInput) {
  const now = input.now ?? (() => Date.now());
  const every = input.setInterval ?? ((cb, ms) => setInterval(cb, ms));
  const stopEvery = input.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));

  const [available, setAvailable] = createSignal(false);
  const [version, setVersion] = createSignal("");
  const [notes, setNotes] = createSignal("");
  const [date, setDate] = createSignal("");
  const [modalOpen, setModalOpen] = createSignal(false);
  let pending: UpdateHandle | null = null;
  let installing = false;
  let stamp: Promise<SettingsStore> | null = null;

  // The stamp store is opened on first use; a failed open is tried again next time.
  const stampStore = () => {
    stamp ??= input.loadStore(updateStampStorePath).catch((error) => {
      stamp = null;
      throw error;
    });
    return stamp;
  };

  /** Asks the feed; true when it answered (an update or none). */
  const runCheck = async (): Promise<boolean> => {
    try {
      const update = await input.check(updateCheckTimeoutMs);
      if (update) {
        setVersion(update.version);
        setNotes(releaseNotesText(update.body));
        setDate(releaseDateText(update.date, now()));
        pending = update;
        setAvailable(true);
      }
      return true;
    } catch (error) {
      console.error("Failed to check for updates:", error);
      return false;
    }
  };

  // "last" is written only after an answered check: an offline start would
  // otherwise hold the next check back for 12 hours.
  const scheduledCheck = async () => {
    const store = await stampStore();
    const last = await store.get<number>(updateStampKey);
    const startedAt = now();
    if (!scheduledCheckDue(last, startedAt)) return;
    if (!(await runCheck())) return;
    await store.set(updateStampKey, startedAt);
    await store.save();
  };

  const menuCheck = () => {
    console.log("Checking for updates...");
    void runCheck();
  };

  const install = async () => {
    if (!pending || installing) return;
    installing = true;
    setModalOpen(false);
    try {
      await pending.downloadAndInstall();
      await input.restart();
    } catch (error) {
      console.error("Failed to install update:", error);
      input.setStatus(`Update failed: ${errorText(error)}`);
    } finally {
      installing = false;
    }
  };

  /** Listens to the menu, runs the first scheduled check, then the hourly timer; returns the disposer. */
  const start = () => {
    let disposed = false;
    let unlisten: (() => void) | null = null;
    let timer: unknown = null;
    input
      .listen("update-check", menuCheck)
      .then((off) => (disposed ? off() : (unlisten = off)))
      .catch((error) => console.error("listen update-check failed:", error));
    const started = (async () => {
      try {
        await scheduledCheck();
      } catch (error) {
        // The store failed at start: no hourly checks this run; the menu still works.
        console.error("Failed to check for updates:", error);
        return;
      }
      if (disposed) return;
      timer = every(() => {
        scheduledCheck().catch((error) => console.error("Failed to check for updates:", error));
      }, updateCheckPeriodMs);
    })();
    const dispose = () => {
      disposed = true;
      unlisten?.();
      if (timer !== null) stopEvery(timer);
    };
    return { dispose, started };
  };

  return {
    available,
    version,
    notes,
    date,
    modalOpen,
    openModal: () => setModalOpen(true),
    closeModal: () => setModalOpen(false),
    install,
    runCheck,
    scheduledCheck,
    start,
  };
}

export type UpdateController = ReturnType<typeof createUpdateController>;
