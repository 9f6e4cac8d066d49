/*
 * The page's keyboard shortcuts and the one test every shortcut passes
 * first: a key typed into an editable element, or already consumed by
 * another handler, is left alone. Ctrl with N, O, S, Q, "=", "-" and "0"
 * belongs to the native menu, which sends its own events.
 */

const editableTags = new Set(["INPUT", "TEXTAREA", "SELECT"]);
const editableRoles = new Set(["slider", "spinbutton", "menuitem", "menuitemcheckbox", "menuitemradio"]);

interface ElementLike {
  tagName?: string;
  isContentEditable?: boolean;
  parentElement?: ElementLike | null;
  getAttribute?(name: string): string | null;
}

/** An input of any type, a text area, a select, editable content, a slider, spin button or menu item (or inside one). */
export function isEditableElement(target: EventTarget | null | undefined): boolean {
  for (let el = target as ElementLike | null | undefined; el; el = el.parentElement) {
    if (typeof el.getAttribute !== "function") return false;
    if (el.isContentEditable || editableTags.has(String(el.tagName).toUpperCase())) return true;
    if (editableRoles.has(el.getAttribute("role") ?? "")) return true;
  }
  return false;
}

/** True when the event's target or the focused element is editable. */
export function isEditableTarget(event: Event, focused: Element | null = globalThis.document?.activeElement ?? null) {
  return isEditableElement(event.target) || isEditableElement(focused);
}

/** A page shortcut skips an event that another handler consumed or that types into an editable element. */
export const shortcutBlocked = (event: KeyboardEvent, focused?: Element | null) =>
  event.defaultPrevented || isEditableTarget(event, focused);

/** A Ctrl shortcut the native menu owns; the page never acts on these. */
export const isMenuAccelerator = (event: KeyboardEvent) =>
  (event.ctrlKey || event.metaKey) && ["n", "o", "s", "q", "=", "+", "-", "0"].includes(event.key.toLowerCase());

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
    if (shortcutBlocked(e, focused())) return;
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
    if (!input.midiLearnShortcut || shortcutBlocked(e, focused())) return;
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
