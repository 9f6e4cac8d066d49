/*
 * The page's keyboard shortcuts and the tests they pass first: a key already
 * consumed by another handler, or meant for the focused element (text for
 * Space, any input for MIDI learn, arrows and zoom keys for sliders and
 * menus), is left alone. Ctrl with N, O, S, Q, "=", "-" and "0" belongs to
 * the native menu, which sends its own events.
 */

interface ElementLike {
  tagName?: string;
  isContentEditable?: boolean;
  parentElement?: ElementLike | null;
  getAttribute?(name: string): string | null;
}

const asElement = (target: unknown): ElementLike | null => {
  const el = target as ElementLike | null | undefined;
  return el && typeof el.getAttribute === "function" ? el : null;
};
const tagOf = (el: ElementLike) => String(el.tagName).toUpperCase();
// Inputs that take typed text, Space included.
const textInputTypes = new Set(["", "text", "search", "email", "url", "tel", "password", "number"]);
const menuEntryRoles = new Set(["menuitem", "menuitemcheckbox", "menuitemradio"]);
const mapKeyTags = new Set(["INPUT", "TEXTAREA", "SELECT"]);
const mapKeyRoles = new Set(["slider", "spinbutton", ...menuEntryRoles]);

/** A text input, a text area or editable content: where a typed key is text. */
export function isTextEntry(target: unknown): boolean {
  const el = asElement(target);
  if (!el) return false;
  if (el.isContentEditable || tagOf(el) === "TEXTAREA") return true;
  return tagOf(el) === "INPUT" && textInputTypes.has((el.getAttribute?.("type") ?? "").toLowerCase());
}

/** An input of any type, a text area or editable content. */
export function isFormInput(target: unknown): boolean {
  const el = asElement(target);
  return !!el && (el.isContentEditable === true || tagOf(el) === "INPUT" || tagOf(el) === "TEXTAREA");
}

const withinRole = (target: unknown, roles: Set<string>): boolean => {
  for (let el = asElement(target); el; el = asElement(el.parentElement)) {
    if (roles.has(el.getAttribute?.("role") ?? "")) return true;
  }
  return false;
};

/** Where the map's own keys belong to the element: inputs, selects, editable content, sliders, spin buttons, menus. */
export function keepsMapKeys(target: unknown): boolean {
  const el = asElement(target);
  if (!el) return false;
  if (el.isContentEditable || mapKeyTags.has(tagOf(el))) return true;
  return withinRole(el, mapKeyRoles);
}

const either = (event: Event, focused: Element | null | undefined, test: (t: unknown) => boolean) =>
  test(event.target) || test(focused === undefined ? (globalThis.document?.activeElement ?? null) : focused);

/**
 * Space toggles contour following everywhere but in text, and on a menu
 * entry, which Space chooses (the menu's own key).
 */
export const spaceBlocked = (event: KeyboardEvent, focused?: Element | null) =>
  event.defaultPrevented || either(event, focused, (t) => isTextEntry(t) || withinRole(t, menuEntryRoles));

/** The MIDI learn chord is left to any input element, text area or editable content. */
export const learnBlocked = (event: KeyboardEvent, focused?: Element | null) =>
  event.defaultPrevented || either(event, focused, isFormInput);

/** The map's arrows, zoom and Home keys skip a consumed event and the elements that use those keys. */
export const mapKeyBlocked = (event: KeyboardEvent, focused?: Element | null) =>
  event.defaultPrevented || either(event, focused, keepsMapKeys);

/** A Ctrl shortcut the native menu owns; the page never acts on these. */
export const isMenuAccelerator = (event: KeyboardEvent) =>
  (event.ctrlKey || event.metaKey) && ["n", "o", "s", "q", "=", "+", "-", "0"].includes(event.key.toLowerCase());

/** While the onboarding tour shows (driver-active on the body), the arrow keys step the tour. */
export const arrowKeyTakenByTour = (event: KeyboardEvent) =>
  event.key.startsWith("Arrow") && globalThis.document?.body?.classList.contains("driver-active") === true;

const isSpace = (e: KeyboardEvent) => e.code === "Space" || e.key === " ";

export interface KeyboardInput {
  busy(): boolean;
  /** Contour following on or off; absent while that feature is not built in. */
  toggleContourFollow?: () => void;
  runAnalysis?: () => void;
  /** MIDI learn for the control under the pointer. */
  midiLearnShortcut?: (event: KeyboardEvent) => void;
  postcardMenuOpen(): boolean;
  closePostcardMenu(): void;
  keyboard: { lastHandledTs: number };
  focused?: () => Element | null;
}

export function makeKeyboardHandlers(input: KeyboardInput) {
  const focused = () => (input.focused ? input.focused() : (globalThis.document?.activeElement ?? null));
  const consume = (e: KeyboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };

  const handleSpaceKey = (e: KeyboardEvent) => {
    if (!isSpace(e) || e.repeat || input.busy() || !input.toggleContourFollow) return;
    if (spaceBlocked(e, focused())) return;
    input.toggleContourFollow();
    consume(e);
  };

  const handleEnterKey = (e: KeyboardEvent) => {
    if (e.timeStamp === input.keyboard.lastHandledTs) return;
    input.keyboard.lastHandledTs = e.timeStamp;
    if (e.key !== "Enter" || input.busy() || !input.runAnalysis) return;
    const el = focused() as ElementLike | null;
    if (el?.tagName?.toUpperCase() !== "INPUT" || el.getAttribute?.("data-analysis-param") !== "true") return;
    input.runAnalysis();
    consume(e);
  };

  const handleMidiLearnKey = (e: KeyboardEvent) => {
    if (e.key.toLowerCase() !== "l" || !e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
    if (!input.midiLearnShortcut || learnBlocked(e, focused())) return;
    input.midiLearnShortcut(e);
    consume(e);
  };

  const handleEscapeKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !input.postcardMenuOpen()) return;
    input.closePostcardMenu();
  };

  return { handleSpaceKey, handleEnterKey, handleMidiLearnKey, handleEscapeKey };
}

/** Space and Enter listen in the capture phase; answers the remover. */
export function installKeyboardShortcuts(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  handlers: ReturnType<typeof makeKeyboardHandlers>,
): () => void {
  const bound: [string, (e: KeyboardEvent) => void, boolean][] = [
    ["keydown", handlers.handleSpaceKey, true],
    ["keydown", handlers.handleEnterKey, true],
    ["keydown", handlers.handleMidiLearnKey, false],
    ["keydown", handlers.handleEscapeKey, false],
  ];
  for (const [type, handler, capture] of bound) target.addEventListener(type, handler as EventListener, capture);
  return () => {
    for (const [type, handler, capture] of bound) target.removeEventListener(type, handler as EventListener, capture);
  };
}
