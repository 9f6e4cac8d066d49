/*
 * The grain envelope: loading a window file, importing one through the file
 * dialog, and the built-in presets.
 */
import { batch, untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import type { WindowTableInfo } from "../backend/types";
import type { OpenDialog } from "../shell/facilities";
import type { AppSignals } from "../state/appSignals";
import { windowPresets } from "../state/constants";
import { lastPathComponent } from "../sources/params";
import { errorText } from "../transport/settingsSequence";
import { isWavetableName } from "./format";

export interface WindowTableInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "playback">;
  open: OpenDialog;
  /** Restarts the loops with the current settings (the transport's). */
  updateLoopingState: () => Promise<unknown>;
}

export interface WindowLoadOptions {
  /** Leave running loops alone (postcards and sessions restart them themselves). */
  skipLoopingRefresh?: boolean;
}

/** Shows the flat envelope as the one in force: no preset file, nothing to morph. */
export function markFlatEnvelope(win: AppSignals["window"]): void {
  batch(() => {
    win.setWindowPresetActiveId("flat");
    win.setWindowTablePath("Flat");
    win.setWindowTableFilePath(null);
    win.setWindowTableIsMorphable(false);
    win.setWindowMorph(0);
  });
}

/** Fetches the flat envelope's generated plot frames; the first is the thumbnail. */
export async function showFlatEnvelopeFrames(playback: Backend["playback"], win: AppSignals["window"]): Promise<void> {
  const frames = await playback.getWindowGeneratedFrames("flat", 84, 84);
  const images = Array.isArray(frames) ? frames.filter((f): f is string => typeof f === "string") : [];
  win.setWindowPlotFrames(images);
  win.setWindowThumbnailUrl(images[0] ?? null);
}

export const windowTableDialog = {
  multiple: false,
  title: "Import Wavetable. Any mono wav. For morphing use a valid .wt file",
  filters: [{ name: "Envelope Tables", extensions: ["wt", "wtb", "wav", "aif", "aiff", "flac"] }],
};

export function makeWindowHandlers(input: WindowTableInput) {
  const { appSignals, backend } = input;
  const { analysis, transport, window: win } = appSignals;

  /** Answers whether the table was loaded; a failure is reported here and answers false. */
  const loadWindowTableFromPath = async (
    path: string,
    label?: string,
    options: WindowLoadOptions = {},
  ): Promise<boolean> => {
    const name = lastPathComponent(path);
    const shown = label ?? name;
    // The table the engine plays: the previous one until load_window_table answers.
    let playing: { path: string | null; info: WindowTableInfo | null } = {
      path: untrack(win.windowTableFilePath),
      info: null,
    };
    const morphable = (info: WindowTableInfo) => isWavetableName(name) && info.frames > 1;
    try {
      const info = await backend.playback.loadWindowTable(path);
      playing = { path, info };
      const thumbnail = await backend.playback.getWindowThumbnail(path);
      batch(() => {
        win.setWindowTablePath(shown);
        win.setWindowTableFilePath(path);
        win.setWindowTableInfo(info);
        win.setWindowTableIsMorphable(morphable(info));
        win.setWindowMorph(0);
      });
      await backend.playback.setWindowMorph(0);
      win.setWindowThumbnailUrl(thumbnail);
      const frames = morphable(info) ? await backend.playback.getWindowPlotFrames(path, 84, 84) : [];
      win.setWindowPlotFrames(Array.isArray(frames) ? frames : []);
      analysis.setStatus(`Grain Envelope: ${shown}`);
    } catch (error) {
      const text = errorText(error);
      console.error("Envelope load failed:", text);
      const { info } = playing;
      batch(() => {
        win.setWindowThumbnailUrl(null);
        win.setWindowPlotFrames([]);
        // Name what the engine plays, so a later save keeps the envelope still sounding.
        win.setWindowTableFilePath(playing.path);
        if (info) {
          win.setWindowTableInfo(info);
          win.setWindowTableIsMorphable(morphable(info));
          win.setWindowMorph(0);
        }
        analysis.setStatus(`Envelope load failed: ${text}`);
        win.setWindowRejectMessage(text);
      });
      return false;
    }
    if (untrack(transport.audioRunning) && !options.skipLoopingRefresh) {
      await input
        .updateLoopingState()
        .catch((error) => console.error("Envelope loop refresh failed:", errorText(error)));
    }
    return true;
  };

  const pickWindowTable = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await input.open(windowTableDialog);
    } catch (error) {
      console.error("Envelope file dialog failed:", errorText(error));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== "string" || path === "") return;
    win.setWindowPresetActiveId(null);
    await loadWindowTableFromPath(path);
  };

  /** Answers whether the preset's table is now the one in force (false for a preset without a file). */
  const applyWindowPreset = async (id: string, options: WindowLoadOptions = {}): Promise<boolean> => {
    const preset = windowPresets.find((p) => p.id === id);
    if (!preset) return false;
    win.setWindowPresetActiveId(id);
    const path = untrack(win.windowPresetPaths)[id];
    // The file path is named by the load once the engine holds the table.
    return path ? loadWindowTableFromPath(path, preset.label, options) : false;
  };

  const dismissWindowReject = () => win.setWindowRejectMessage(null);

  return { loadWindowTableFromPath, pickWindowTable, applyWindowPreset, dismissWindowReject };
}

export type WindowHandlers = ReturnType<typeof makeWindowHandlers>;
