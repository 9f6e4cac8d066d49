import type { Backend } from "../backend/commands";
import { presetFileName, windowPresets, type WindowPreset } from "../state/constants";

/** The first, middle and last frame images (the same image thrice for one frame). */
export function presetIcons(frames: readonly unknown[]): string[] {
  const n = frames.length;
  if (n === 0) return [];
  return [frames[0], frames[Math.floor(n / 2)], frames[n - 1]].filter(
    (f): f is string => typeof f === "string" && f !== "",
  );
}

export interface PresetLoad {
  paths: Record<string, string>;
  icons: Record<string, string[]>;
}

/** Resolves every preset's file and renders its icons; failures give no path or no icons. */
export async function loadWindowPresets(
  backend: Pick<Backend, "playback">,
  presets: readonly WindowPreset[] = windowPresets,
): Promise<PresetLoad> {
  const resolved = await Promise.all(
    presets.map(async (preset) => {
      try {
        const path = await backend.playback.resolveWindowPresetPath(presetFileName(preset));
        return typeof path === "string" ? path : "";
      } catch (error) {
        console.error(`resolve_window_preset_path failed for ${preset.id}`, error);
        return "";
      }
    }),
  );
  const paths: Record<string, string> = {};
  presets.forEach((preset, i) => {
    if (resolved[i]) paths[preset.id] = resolved[i];
  });

  const icons: Record<string, string[]> = {};
  await Promise.all(
    Object.entries(paths).map(async ([id, path]) => {
      try {
        const frames = await backend.playback.getWindowPlotFrames(path, 160, 120);
        const images = presetIcons(Array.isArray(frames) ? frames : []);
        if (images.length > 0) icons[id] = images;
      } catch (error) {
        console.error(`get_window_plot_frames failed for ${id}`, error);
      }
    }),
  );
  // Keep the preset order in the records.
  const orderedIcons: Record<string, string[]> = {};
  for (const preset of presets) if (icons[preset.id]) orderedIcons[preset.id] = icons[preset.id];
  return { paths, icons: orderedIcons };
}
