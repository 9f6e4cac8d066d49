const units = ["B", "KB", "MB", "GB"] as const;

/** A byte count as number and unit: bytes without decimals, larger units with one. */
export function formatArchiveSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

/** The estimate line of the save dialog. */
export const estimateText = (bytes: number) =>
  bytes > 0 ? `Estimated archive: ${formatArchiveSize(bytes)}` : "Estimated archive: unknown";

/** The name of the save dialog's one filter. */
export const sessionFilterName = (bytes: number) =>
  `Tarvix Session (${bytes > 0 ? `~${formatArchiveSize(bytes)}` : "~size unknown"})`;
