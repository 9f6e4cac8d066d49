/*
 * The session handler group: save, load and new session, and the small
 * persisted settings record, whose write follows every change of the audio
 * path or the analysis parameters.
 */
import { createEffect } from "solid-js";
import type { CommonInput } from "../app/commonInput";
import { makePersistedSettingsHandlers } from "../settings/persisted";
import { makeSessionReset, type SessionResetDeps } from "./reset";
import { makeSessionSaveLoad, type SessionDeps } from "./saveLoad";

export function makeSessionHandlers(c: CommonInput, deps: SessionDeps, reset: SessionResetDeps) {
  const persisted = makePersistedSettingsHandlers({
    appSignals: c.appSignals,
    persistence: c.persistence,
    setParamText: deps.setParamText,
  });
  createEffect(() => persisted.schedulePersistedSettingsSave(persisted.buildPersistedSettings()));
  return {
    ...persisted,
    ...makeSessionSaveLoad(c, deps),
    ...makeSessionReset(c, reset),
  };
}
