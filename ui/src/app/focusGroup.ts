/*
 * A row of buttons that takes one Tab stop, as the toggle groups do: the
 * arrow keys move the focus to the next or previous button (wrapping at the
 * ends), Home and End to the first and last, and Tab leaves the row. The
 * stop is the focused button while the focus is in the row, else the active
 * one, else the first. The row needs the `role` "group" so that the page's
 * own arrow keys leave it alone, and each button `data-focus-item`.
 */
import { createSignal } from "solid-js";

const itemAttribute = "data-focus-item";
const steps: Record<string, number> = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 };

/** The index the focus moves to from `at` among `count` items for `key`, or null when the key does not move it. */
export function nextFocusIndex(key: string, at: number, count: number): number | null {
  if (count <= 0 || at < 0) return null;
  if (key in steps) return (at + steps[key] + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

export function createFocusGroup<K>(keys: () => readonly K[], active: () => K | null | undefined) {
  const [focused, setFocused] = createSignal<{ key: K } | null>(null);
  const stop = (): K | undefined => {
    const all = keys();
    const inside = focused();
    if (inside && all.includes(inside.key)) return inside.key;
    const current = active();
    return current !== null && current !== undefined && all.includes(current) ? current : all[0];
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const row = e.currentTarget as Element;
    const items = [...row.querySelectorAll<HTMLElement>(`[${itemAttribute}]`)].filter(
      (el) => !(el as HTMLButtonElement).disabled,
    );
    const from = (e.target as Element | null)?.closest(`[${itemAttribute}]`);
    const next = nextFocusIndex(e.key, items.indexOf(from as HTMLElement), items.length);
    if (next === null) return;
    e.preventDefault();
    items[next].focus();
  };

  const onFocusOut = (e: FocusEvent) => {
    const row = e.currentTarget as Element;
    if (!row.contains(e.relatedTarget as Node | null)) setFocused(null);
  };

  return {
    /** Handlers of the row's element. */
    onKeyDown,
    onFocusOut,
    /** A button's tab index: 0 for the row's stop, -1 for the others. */
    tabIndex: (key: K) => (stop() === key ? 0 : -1),
    /** A button's focus handler. */
    focused: (key: K) => setFocused({ key }),
  };
}
