/*
 * The session payload (one builder for the estimate and the save), and the
 * records a loaded session puts back: postcards and source slots.
 */
import type {
  SessionLoadResult,
  SessionPostcardPayload,
  SessionSavePayload,
  SessionSettings,
  SessionSourcePayload,
  SessionThumbnailPayload,
} from "../backend/sessionTypes";
import type { Point } from "../backend/types";
import type { AppSignals } from "../state/appSignals";
import { postcardMax, sourceSlotCount } from "../state/constants";
import type { Postcard, SourceSlot } from "../state/types";
import { fileNameOf } from "../transport/pans";

export const postcardThumbnailName = (id: string) => `postcard_${id}.png`;

const overviewBins = (overview: readonly number[]) => (overview.length > 1 ? Math.floor(overview.length / 2) : 0);

function pinOf(postcard: Postcard): Point {
  const pin = postcard.pin as { x?: unknown; y?: unknown } | Point | undefined;
  if (Array.isArray(pin)) return [Number(pin[0]), Number(pin[1])];
  return [Number(pin?.x ?? 0), Number(pin?.y ?? 0)];
}

export function buildSessionPayload(s: AppSignals, settings: SessionSettings): SessionSavePayload {
  const { sources, window: win, postcards } = s;
  const sourcePayloads: SessionSourcePayload[] = [];
  sources.sourceSlots().forEach((slot, i) => {
    if (!slot) return;
    sourcePayloads.push({
      slot: i,
      path: slot.path,
      analysis: slot.analysis,
      overview: slot.overview,
      overview_bins: overviewBins(slot.overview),
      waveform_thumbnail: null,
      ...(slot.originalName ? { audio_original_name: slot.originalName } : {}),
    });
  });
  const list = postcards.postcards();
  // A postcard without an image (it came from a session that had none) has nothing to store.
  const thumbnails: SessionThumbnailPayload[] = list
    .filter((p) => typeof p.thumbnail === "string" && p.thumbnail !== "")
    .map((p) => ({ name: postcardThumbnailName(p.id), data_url: p.thumbnail as string }));
  return {
    settings,
    sources: sourcePayloads,
    window: {
      window_table_path: win.windowTableFilePath(),
      window_thumbnail: win.windowThumbnailUrl(),
      window_plot_frames: win.windowPlotFrames(),
    },
    thumbnails,
    postcards: list.map((p) => ({
      id: p.id,
      label: p.label,
      timestamp: p.timestamp,
      pin_position: pinOf(p),
      viewport: p.viewport as SessionPostcardPayload["viewport"],
      layout_settings: (p.layoutSettings as Record<string, unknown> | undefined) ?? null,
      realtime_settings: (p.realtimeSettings as Record<string, unknown> | undefined) ?? null,
      selected_idx: (p.selectedIdx as number | null | undefined) ?? null,
      thumbnail_name: postcardThumbnailName(p.id),
    })),
  };
}

/** The loaded postcards as interface records, newest first, at most eight. */
export function postcardsFromLoad(result: Pick<SessionLoadResult, "postcards" | "thumbnails">): Postcard[] {
  const images = new Map((result.thumbnails ?? []).map((t) => [t.name, t.data_url]));
  return (result.postcards ?? [])
    .map((p) => ({
      id: p.id,
      label: p.label,
      timestamp: p.timestamp,
      pin: { x: p.pin_position?.[0] ?? 0, y: p.pin_position?.[1] ?? 0 },
      viewport: p.viewport,
      layoutSettings: p.layout_settings ?? null,
      realtimeSettings: p.realtime_settings ?? null,
      selectedIdx: p.selected_idx ?? null,
      thumbnail: images.get(p.thumbnail_name) ?? "",
    }))
    .sort((a, b) => b.timestamp - a.timestamp)
    .slice(0, postcardMax);
}

/** Four slot entries with each loaded source at its slot. */
export function slotsFromLoad(result: Pick<SessionLoadResult, "sources">): (SourceSlot | null)[] {
  const slots: (SourceSlot | null)[] = Array.from({ length: sourceSlotCount }, () => null);
  for (const source of result.sources ?? []) {
    if (!Number.isInteger(source.slot) || source.slot < 0 || source.slot >= sourceSlotCount) continue;
    // The extracted file is named after its slot; the archive may keep the name it was saved from.
    const original = (source as { audio_original_name?: unknown }).audio_original_name;
    const kept = typeof original === "string" && original !== "" ? original : undefined;
    slots[source.slot] = {
      path: source.path,
      filename: kept ?? fileNameOf(source.path),
      ...(kept ? { originalName: kept } : {}),
      analysis: source.analysis,
      overview: Array.isArray(source.overview) ? source.overview : [],
    };
  }
  return slots;
}
