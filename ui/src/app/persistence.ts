/*
 * The settings-store state the root holds: the store handle and restore flag
 * start-up sets, and the save timer and last written text the settings
 * writer keeps between changes.
 */
import type { SettingsStore } from "../shell/facilities";
import type { PersistenceAccess } from "../settings/persisted";
import type { PersistenceState } from "./startup";

export interface Persistence extends PersistenceAccess, PersistenceState {}

/** Empty: no store, restore not done, no save pending, nothing written yet. */
export function createPersistence(): Persistence {
  let settingsStore: SettingsStore | null = null;
  let settingsRestoreDone = false;
  let settingsSaveTimer: ReturnType<typeof setTimeout> | null = null;
  let settingsSnapshotCache = "";
  return {
    getSettingsStore: () => settingsStore,
    setSettingsStore: (store) => (settingsStore = store),
    getSettingsRestoreDone: () => settingsRestoreDone,
    setSettingsRestoreDone: (done) => (settingsRestoreDone = done),
    getSettingsSaveTimer: () => settingsSaveTimer,
    setSettingsSaveTimer: (timer) => (settingsSaveTimer = timer),
    getSettingsSnapshotCache: () => settingsSnapshotCache,
    setSettingsSnapshotCache: (text) => (settingsSnapshotCache = text),
  };
}
