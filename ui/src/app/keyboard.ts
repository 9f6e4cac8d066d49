/*
 * The page's keyboard shortcuts and the tests they pass first: a key already
 * consumed by another handler, or meant for the focused element (text for
 * Space, any input for MIDI learn, arrows and zoom keys for sliders, menus
 * and groups of controls), is left alone. Ctrl with N, O, S, Q, "=", "-" and
 * "0" belongs to the native menu, which sends its own events. Enter switches
 * a focused switch (Space belongs to the contour sequencer), and the root
 * element carries `data-keyboard-focus` from a Tab until the next pointer
 * press, so that only focus moved by the keyboard draws a ring. Tab wraps
 * around the page's controls (tabWrap.ts).
 */
import { wrapTab } from "./tabWrap";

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
// In a group the arrows move between its controls.
const groupRoles = ["group", "radiogroup", "toolbar"];
const mapKeyRoles = new Set(["slider", "spinbutton", ...menuEntryRoles, ...groupRoles]);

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

/** The attribute of a dial, which takes the arrows and leaves the map's other keys unused. */
export const dialAttribute = "data-dial";

/**
 * Where the map's own keys belong to the element: inputs, selects, editable content, sliders, dials, spin buttons,
 * menus and the controls of a group.
 */
export function keepsMapKeys(target: unknown): boolean {
  const el = asElement(target);
  if (!el) return false;
  if (el.isContentEditable || mapKeyTags.has(tagOf(el))) return true;
  if (el.getAttribute?.(dialAttribute) != null) return true;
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

interface SwitchLike extends ElementLike {
  disabled?: boolean;
  click?(): void;
}

/** A switch's own input (a checkbox), which Enter switches as a click does. */
const asSwitch = (target: unknown): SwitchLike | null => {
  const el = asElement(target) as SwitchLike | null;
  if (!el || tagOf(el) !== "INPUT" || el.disabled) return null;
  return (el.getAttribute?.("type") ?? "").toLowerCase() === "checkbox" ? el : null;
};

export const keyboardFocusAttribute = "data-keyboard-focus";

interface FocusRoot {
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
}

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
  /** The element that carries the keyboard-focus mark; the document's root element by default. */
  focusRoot?: () => FocusRoot | null;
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

  const handleSwitchEnterKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.repeat || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    const toggle = asSwitch(e.target);
    if (!toggle?.click) return;
    toggle.click();
    consume(e);
  };

  const focusRoot = () => (input.focusRoot ? input.focusRoot() : (globalThis.document?.documentElement ?? null));
  const handleFocusKey = (e: KeyboardEvent) => {
    if (e.key === "Tab") focusRoot()?.setAttribute(keyboardFocusAttribute, "");
  };
  /** After the controls' own handlers: a Tab past either end of the page comes round to the other. */
  const handleTabWrapKey = (e: KeyboardEvent) => {
    const doc = (e.target as Node | null)?.ownerDocument ?? globalThis.document;
    if (doc) wrapTab(e, doc);
  };
  const handleFocusPointer = () => focusRoot()?.removeAttribute(keyboardFocusAttribute);

  return {
    handleSpaceKey,
    handleEnterKey,
    handleMidiLearnKey,
    handleEscapeKey,
    handleSwitchEnterKey,
    handleFocusKey,
    handleTabWrapKey,
    handleFocusPointer,
  };
}

/** Space and Enter listen in the capture phase, a switch's Enter and Tab after the controls' own; answers the remover. */
export function installKeyboardShortcuts(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  handlers: ReturnType<typeof makeKeyboardHandlers>,
): () => void {
  const bound: [string, (e: KeyboardEvent) => void, boolean][] = [
    ["keydown", handlers.handleSpaceKey, true],
    ["keydown", handlers.handleEnterKey, true],
    ["keydown", handlers.handleFocusKey, true],
    ["pointerdown", handlers.handleFocusPointer, true],
    ["keydown", handlers.handleMidiLearnKey, false],
    ["keydown", handlers.handleEscapeKey, false],
    ["keydown", handlers.handleSwitchEnterKey, false],
    ["keydown", handlers.handleTabWrapKey, false],
  ];
  for (const [type, handler, capture] of bound) target.addEventListener(type, handler as EventListener, capture);
  return () => {
    for (const [type, handler, capture] of bound) target.removeEventListener(type, handler as EventListener, capture);
  };
}
