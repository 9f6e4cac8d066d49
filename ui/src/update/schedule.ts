/* When the scheduled update check runs, and the stamp it keeps. */

export const updateCheckTimeoutMs = 5000;
export const updateCheckPeriodMs = 3_600_000;
export const updateMinAgeMs = 43_200_000;
export const updateStampStorePath = "update-stamp.json";
export const updateStampKey = "last";

/**
 * A scheduled check is due when no stamp is kept (absent, zero or not a
 * number) or 12 hours have passed since it; a clock set back before the
 * stamp waits until it passes the stamp by 12 hours.
 */
export function scheduledCheckDue(last: unknown, nowMs: number): boolean {
  if (typeof last !== "number" || !Number.isFinite(last) || last === 0) return true;
  return nowMs - last >= updateMinAgeMs;
}
