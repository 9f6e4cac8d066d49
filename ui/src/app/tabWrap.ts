/*
 * Tab and Shift+Tab wrap around the page's own controls: past the last one
 * the focus goes to the first, before the first to the last, and from the
 * page itself (nothing focused) to the first or last. So the body, which
 * draws no ring, is never a Tab stop. A modal dialog keeps its own Tab
 * order, as does the tour while it shows.
 */

const candidates = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]",
].join(",");

/** The elements Tab stops at, in document order: focusable, shown, with no negative tab index. */
export function tabStops(doc: Document): HTMLElement[] {
  return [...doc.querySelectorAll<HTMLElement>(candidates)].filter(
    (el) => el.tabIndex >= 0 && !el.closest("[inert], [aria-hidden=true]") && el.getClientRects().length > 0,
  );
}

/** Moves the focus round the ends for a Tab that would leave the page's controls; true when it did. */
export function wrapTab(e: KeyboardEvent, doc: Document): boolean {
  if (e.key !== "Tab" || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return false;
  if (doc.querySelector("[aria-modal=true]") || doc.body?.classList.contains("driver-active")) return false;
  const stops = tabStops(doc);
  if (stops.length === 0) return false;
  const at = doc.activeElement;
  const [first, last] = [stops[0], stops[stops.length - 1]];
  const outside = !at || at === doc.body || at === doc.documentElement;
  let next: HTMLElement | null = null;
  if (e.shiftKey) next = outside || at === first ? last : null;
  else next = outside || at === last ? first : null;
  if (!next) return false;
  e.preventDefault();
  next.focus();
  return true;
}
