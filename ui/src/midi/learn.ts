/*
 * MIDI learn from the interface: the Ctrl+L gesture over a learnable control,
 * the learn request with its 2600 ms window, the listening cursor and badge,
 * the learn result and the binding hint of a right-click.
 */
import type { Backend } from "../backend/commands";
import type { MidiLearnResult, MidiTarget } from "../backend/midiTypes";
import { learnBlocked } from "../app/keyboard";
import { errorMessage } from "../app/statusLabel";
import type { MidiState } from "./state";
import { midiTargetLabel, midiTargetOfElement, targetBindingText } from "./targets";

export const learnWindowMs = 2600;
export const cursorRepeatMs = 32;
export const hintShowMs = 2400;
export const hintOffsetPx = 14;
export const defaultBadgePosition = { x: 28, y: 28 };
export const listeningClass = "midi-learn-listening";
export const cursorStyleId = "midi-learn-cursor-style";

export interface LearnDeps {
  backend: Pick<Backend, "midi">;
  state: MidiState;
  setStatus(text: string): void;
  refreshMidiInputs(): Promise<void>;
  document: Document;
}

type Styled = { style: CSSStyleDeclaration };

/** Ctrl (Cmd on the desktop's own keys) with L, neither Alt nor Super, not repeated. */
export function isLearnChord(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "metaKey" | "repeat">): boolean {
  return event.key.toLowerCase() === "l" && event.ctrlKey && !event.altKey && !event.metaKey && !event.repeat;
}

export function makeMidiLearn(deps: LearnDeps) {
  const { state, backend, document: doc } = deps;
  let pointer: { x: number; y: number } | null = null;
  let learnTimer: ReturnType<typeof setTimeout> | null = null;
  let cursorTimer: ReturnType<typeof setInterval> | null = null;
  let hintTimer: ReturnType<typeof setTimeout> | null = null;
  let cursorElement: { el: Styled; value: string; priority: string } | null = null;

  const elementAtPointer = (): Element | null => (pointer ? doc.elementFromPoint(pointer.x, pointer.y) : null);

  const restoreCursorElement = () => {
    if (!cursorElement) return;
    const { el, value, priority } = cursorElement;
    if (value) el.style.setProperty("cursor", value, priority);
    else el.style.removeProperty("cursor");
    cursorElement = null;
  };

  const applyCursor = () => {
    doc.documentElement.style.setProperty("cursor", "progress", "important");
    doc.body?.style.setProperty("cursor", "progress", "important");
    const el = elementAtPointer() as (Element & Styled) | null;
    if (cursorElement?.el === el) return;
    restoreCursorElement();
    if (el?.style && el !== doc.documentElement && el !== doc.body) {
      cursorElement = {
        el,
        value: el.style.getPropertyValue("cursor"),
        priority: el.style.getPropertyPriority("cursor"),
      };
      el.style.setProperty("cursor", "progress", "important");
    }
  };

  const listeningOn = () => {
    state.setMidiLearnActive(true);
    if (!doc.getElementById(cursorStyleId)) {
      const style = doc.createElement("style");
      style.id = cursorStyleId;
      style.textContent = `.${listeningClass}, .${listeningClass} * { cursor: progress !important; }`;
      doc.head?.appendChild(style);
    }
    doc.documentElement.classList.add(listeningClass);
    doc.body?.classList.add(listeningClass);
    state.setLearnBadge(pointer ? [pointer.x, pointer.y] : [defaultBadgePosition.x, defaultBadgePosition.y]);
    applyCursor();
    if (cursorTimer === null) cursorTimer = setInterval(applyCursor, cursorRepeatMs);
  };

  const listeningOff = () => {
    if (cursorTimer !== null) clearInterval(cursorTimer);
    cursorTimer = null;
    restoreCursorElement();
    doc.documentElement.classList.remove(listeningClass);
    doc.body?.classList.remove(listeningClass);
    doc.documentElement.style.removeProperty("cursor");
    doc.body?.style.removeProperty("cursor");
    state.setLearnBadge(null);
    state.setMidiLearnActive(false);
  };

  const clearLearnTimer = () => {
    if (learnTimer !== null) clearTimeout(learnTimer);
    learnTimer = null;
  };

  /** Arms learn for a target; a failure switches listening off and is passed on. */
  const beginMidiLearn = async (target: MidiTarget, pairXy: boolean): Promise<void> => {
    clearLearnTimer();
    listeningOn();
    learnTimer = setTimeout(() => {
      learnTimer = null;
      listeningOff();
    }, learnWindowMs);
    try {
      await backend.midi.beginLearn(target, pairXy);
    } catch (error) {
      clearLearnTimer();
      listeningOff();
      throw error;
    }
    deps.setStatus(`MIDI Learn armed for ${midiTargetLabel(target)}. Move a control within 2.5s.`);
  };

  const fromMenu = (kind: "xy_x" | "xy_y") => () =>
    beginMidiLearn({ kind }, true).catch((error) => console.error("MIDI Learn failed:", error));

  /** The learn chord over a learnable control; answers whether the event was consumed. */
  const handleMidiLearnShortcut = (event: KeyboardEvent): boolean => {
    if (!isLearnChord(event) || learnBlocked(event, doc.activeElement)) return false;
    event.preventDefault();
    event.stopPropagation();
    const target = midiTargetOfElement(elementAtPointer());
    if (!target) {
      clearLearnTimer();
      listeningOff();
      return true;
    }
    beginMidiLearn(target, false).catch((error) => deps.setStatus(`MIDI Learn failed: ${errorMessage(error)}`));
    return true;
  };

  const handleMidiLearnResult = (payload: unknown): void => {
    const result = payload as MidiLearnResult | null;
    clearLearnTimer();
    listeningOff();
    if (!result || typeof result !== "object" || !result.target) return;
    const label = midiTargetLabel(result.target);
    if (result.state === "captured") {
      deps.setStatus(`MIDI learned: ${label} -> CC ${result.cc} (Ch ${result.channel + 1})`);
      void deps.refreshMidiInputs();
    } else if (result.state === "timeout") {
      deps.setStatus(`MIDI Learn timed out: ${label}.`);
    }
  };

  const hideBindingHint = () => {
    if (hintTimer !== null) clearTimeout(hintTimer);
    hintTimer = null;
    state.setBindingHint(null);
  };

  const trackPointer = (event: PointerEvent | MouseEvent) => {
    pointer = { x: event.clientX, y: event.clientY };
    if (state.midiLearnActive()) state.setLearnBadge([pointer.x, pointer.y]);
  };

  const onPointerDown = (event: PointerEvent) => {
    trackPointer(event);
    hideBindingHint();
  };

  const onContextMenu = (event: MouseEvent) => {
    const target = midiTargetOfElement(event.target as Element | null);
    if (!target) return;
    event.preventDefault();
    hideBindingHint();
    state.setBindingHint({
      x: event.clientX + hintOffsetPx,
      y: event.clientY + hintOffsetPx,
      label: midiTargetLabel(target),
      binding: targetBindingText(target, state.bindings()),
    });
    hintTimer = setTimeout(hideBindingHint, hintShowMs);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (state.bindingHint()) hideBindingHint();
    handleMidiLearnShortcut(event);
  };

  /** Window listeners in the capture phase, so they see events before other handlers. */
  const installMidiLearnListeners = (win: Pick<Window, "addEventListener" | "removeEventListener">) => {
    const table: [string, EventListener][] = [
      ["pointermove", trackPointer as EventListener],
      ["pointerdown", onPointerDown as EventListener],
      ["contextmenu", onContextMenu as EventListener],
      ["keydown", onKeyDown as EventListener],
    ];
    for (const [type, fn] of table) win.addEventListener(type, fn, true);
    return () => {
      for (const [type, fn] of table) win.removeEventListener(type, fn, true);
      clearLearnTimer();
      hideBindingHint();
      listeningOff();
    };
  };

  return {
    beginMidiLearn,
    beginMidiLearnXyX: fromMenu("xy_x"),
    beginMidiLearnXyY: fromMenu("xy_y"),
    handleMidiLearnShortcut,
    handleMidiLearnResult,
    hideBindingHint,
    installMidiLearnListeners,
  };
}
