/*
 * The postcard record and the list rules: newest first, at most eight, one
 * record per id; the drawer's eight cells; labels, times and ids.
 */
import type { Viewport } from "../state/types";
import { postcardMax } from "../state/constants";

export interface PostcardLayoutSettings {
  grid_layout_mode: string;
  grid_oversample: number;
  grid_extent: number;
  grid_axis: number;
  grid_blend: number;
  grid_motion_mode: string;
  raw_points_key?: string;
  grid_cache_signature?: string | null;
  grid_cache_snapshot?: { slot: number; points: [number, number][] }[];
}

/** Stored as saved; a record from a session may lack keys or hold other kinds of value. */
export type PostcardRealtimeSettings = Record<string, unknown>;

export interface PostcardRecord {
  id: string;
  label: string;
  timestamp: number;
  pin: { x: number; y: number };
  viewport: Viewport;
  layoutSettings: PostcardLayoutSettings | null;
  realtimeSettings: PostcardRealtimeSettings | null;
  selectedIdx: number | null;
  /** PNG data URL, or "" when a loaded session had no image. */
  thumbnail: string;
  [key: string]: unknown;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "Postcard " and the local hour and minute. */
export const formatPostcardLabel = (ms: number): string => {
  const d = new Date(ms);
  return `Postcard ${two(d.getHours())}:${two(d.getMinutes())}`;
};

/** Local date and time: numeric year, short month, two-digit day, hour and minute. */
export const formatPostcardTimestamp = (ms: number): string =>
  new Date(ms).toLocaleString(undefined, {
    year: "numeric",
    month: "short",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });

/** A random UUID, or "postcard-", the time and random hex digits where there is no UUID source. */
export function newPostcardId(
  now: number,
  crypto: { randomUUID?: () => string } | undefined = globalThis.crypto,
): string {
  if (typeof crypto?.randomUUID === "function") return crypto.randomUUID();
  const hex = Math.floor(Math.random() * 0xffffffff)
    .toString(16)
    .padStart(8, "0");
  return `postcard-${now}-${hex}`;
}

/** The list with `record` in front, without an older record of its id, newest first, cut to eight. */
export function withPostcard<T extends { id: string; timestamp: number }>(list: readonly T[], record: T): T[] {
  return [record, ...list.filter((p) => p.id !== record.id)]
    .sort((a, b) => b.timestamp - a.timestamp)
    .slice(0, postcardMax);
}

/** Exactly eight cells: the k-th postcard or null. */
export const postcardSlotsOf = <T>(list: readonly T[]): (T | null)[] =>
  Array.from({ length: postcardMax }, (_, k) => list[k] ?? null);
