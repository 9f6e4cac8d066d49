/*
 * The small settings record kept between runs under "settings": the last
 * audio file and the analysis parameters. A change is written 300 ms after
 * the last one; the restore's own values are not written back.
 */
import type { AnalysisParams } from "../backend/types";
import type { SettingsStore } from "../shell/facilities";
import { defaultAnalysisParamText, sanitizeAnalysisParams, type ParamText } from "../sources/params";
import type { AppSignals } from "../state/appSignals";

export const settingsKey = "settings";
export const settingsSaveDelayMs = 300;

export interface PersistedSettings {
  last_audio_path: string | null;
  analysis_params: AnalysisParams;
}

type Timer = ReturnType<typeof setTimeout> | null;

export interface PersistenceAccess {
  getSettingsStore(): SettingsStore | null;
  getSettingsRestoreDone(): boolean;
  getSettingsSaveTimer(): Timer;
  setSettingsSaveTimer(timer: Timer): void;
  getSettingsSnapshotCache(): string;
  setSettingsSnapshotCache(text: string): void;
}

export interface PersistedSettingsInput {
  appSignals: AppSignals;
  persistence: PersistenceAccess;
  setParamText(text: ParamText): void;
  setTimeout?: (callback: () => void, ms: number) => Timer;
  clearTimeout?: (timer: Timer) => void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export function makePersistedSettingsHandlers(input: PersistedSettingsInput) {
  const { appSignals, persistence: p } = input;
  const { analysis } = appSignals;
  const later = input.setTimeout ?? ((cb, ms) => setTimeout(cb, ms));
  const cancel = input.clearTimeout ?? ((t) => t !== null && clearTimeout(t));

  const buildPersistedSettings = (): PersistedSettings => ({
    last_audio_path: analysis.audioPath(),
    analysis_params: analysis.params(),
  });

  function schedulePersistedSettingsSave(record: PersistedSettings): void {
    const store = p.getSettingsStore();
    if (!store || !p.getSettingsRestoreDone()) return;
    const text = JSON.stringify(record);
    if (text === p.getSettingsSnapshotCache()) return;
    p.setSettingsSnapshotCache(text);
    cancel(p.getSettingsSaveTimer());
    p.setSettingsSaveTimer(
      later(() => {
        p.setSettingsSaveTimer(null);
        void (async () => {
          try {
            await store.set(settingsKey, record);
            await store.save();
          } catch (error) {
            console.error("Settings save failed:", error);
          }
        })();
      }, settingsSaveDelayMs),
    );
  }

  async function restorePersistedSettings(store: SettingsStore): Promise<void> {
    const saved = await store.get(settingsKey);
    if (!isRecord(saved)) return;
    if (isRecord(saved.analysis_params)) {
      const params = sanitizeAnalysisParams(saved.analysis_params);
      analysis.setParams(params);
      input.setParamText(defaultAnalysisParamText(params));
    }
    const path = saved.last_audio_path;
    if (typeof path === "string" && path !== "") analysis.setAudioPath(path);
  }

  return { buildPersistedSettings, schedulePersistedSettingsSave, restorePersistedSettings };
}
