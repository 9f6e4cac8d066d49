import userEvent from "@testing-library/user-event";
import { createRequire } from "node:module";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installKeyboardShortcuts, makeKeyboardHandlers } from "../src/app/keyboard";
import { createViewportController } from "../src/map/viewport";

/** A page of its own for the tests that press real keys (the others stand in a fake document). */
const { JSDOM } = createRequire(import.meta.url)("jsdom") as {
  JSDOM: new (html: string) => { window: Window & typeof globalThis };
};

interface FakeElement {
  tagName: string;
  isContentEditable?: boolean;
  parentElement: FakeElement | null;
  attrs: Record<string, string>;
  getAttribute(name: string): string | null;
}

const el = (
  tagName: string,
  attrs: Record<string, string> = {},
  parent: FakeElement | null = null,
  editable = false,
): FakeElement => ({
  tagName,
  attrs,
  parentElement: parent,
  isContentEditable: editable,
  getAttribute: (name) => attrs[name] ?? null,
});

const menuItem = el("DIV", { role: "menuitem" });
const editableBox = el("DIV", {}, null, true);
/** Targets and which shortcuts each one keeps for itself: Space, Ctrl+L (learn) and the map's keys. */
const targets: [string, FakeElement, { space: boolean; learn: boolean; map: boolean }][] = [
  ["a text input", el("INPUT", { type: "text" }), { space: true, learn: true, map: true }],
  ["an input without a type", el("INPUT"), { space: true, learn: true, map: true }],
  ["a number input", el("INPUT", { type: "number" }), { space: true, learn: true, map: true }],
  ["a text area", el("TEXTAREA"), { space: true, learn: true, map: true }],
  ["editable content", editableBox, { space: true, learn: true, map: true }],
  ["text inside editable content", el("SPAN", {}, editableBox, true), { space: true, learn: true, map: true }],
  ["a range input", el("INPUT", { type: "range" }), { space: false, learn: true, map: true }],
  ["a checkbox (a switch's input)", el("INPUT", { type: "checkbox" }), { space: false, learn: true, map: true }],
  ["a select", el("SELECT"), { space: false, learn: false, map: true }],
  ["a slider thumb", el("SPAN", { role: "slider" }), { space: false, learn: false, map: true }],
  ["a spin button", el("DIV", { role: "spinbutton" }), { space: false, learn: false, map: true }],
  // Space chooses a menu entry, and learn has no control there.
  ["a menu item", menuItem, { space: true, learn: false, map: true }],
  ["a checkable menu item", el("DIV", { role: "menuitemcheckbox" }), { space: true, learn: false, map: true }],
  ["text inside a menu item", el("SPAN", {}, menuItem), { space: true, learn: false, map: true }],
  ["a button", el("BUTTON"), { space: false, learn: false, map: false }],
  // Its arrows turn it; the zoom and Home keys would act twice.
  ["a dial", el("BUTTON", { "data-dial": "" }), { space: false, learn: false, map: true }],
  // The arrows move within a group of controls, such as the play modes.
  ["a button of a group", el("BUTTON", {}, el("DIV", { role: "group" })), { space: false, learn: false, map: true }],
  [
    "a button of a toolbar",
    el("BUTTON", {}, el("DIV", { role: "toolbar" })),
    { space: false, learn: false, map: true },
  ],
];
const plain = el("DIV");

type Shortcut = { name: string; key: string; code?: string; ctrlKey?: boolean };
const shortcuts: Shortcut[] = [
  { name: "Space", key: " ", code: "Space" },
  { name: "Ctrl+L", key: "l", code: "KeyL", ctrlKey: true },
  { name: "ArrowUp", key: "ArrowUp" },
  { name: "ArrowLeft", key: "ArrowLeft" },
  { name: "=", key: "=" },
  { name: "+", key: "+" },
  { name: "-", key: "-" },
  { name: "Home", key: "Home" },
];

function keyEvent(s: Partial<Shortcut> & { key: string }, target: unknown, extra: Record<string, unknown> = {}) {
  const e = new Event("keydown", { cancelable: true });
  const fields = {
    code: "",
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    shiftKey: false,
    repeat: false,
    ...s,
    ...extra,
    target,
  };
  for (const [k, v] of Object.entries(fields)) Object.defineProperty(e, k, { value: v });
  return e as KeyboardEvent;
}

/** Every page shortcut over one event source: the keyboard table and the map's own keys. */
function setup(focused: FakeElement | null = null) {
  const toggles = vi.fn();
  const learns = vi.fn();
  const keys = makeKeyboardHandlers({
    busy: () => false,
    toggleContourFollow: toggles,
    midiLearnShortcut: learns,
    runAnalysis: vi.fn(),
    postcardMenuOpen: () => false,
    closePostcardMenu: () => {},
    keyboard: { lastHandledTs: -1 },
    focused: () => focused as unknown as Element,
  });
  const frames = { request: () => 0, cancel: () => {}, now: () => 0 };
  const vc = createViewportController(() => undefined, frames);
  vc.setSize(800, 600);
  vc.setViewportState({ offsetX: 40, zoom: 2 });
  const win = new EventTarget();
  vc.installInput({ canvas: new EventTarget() as never, window: win as never });
  const view = () => JSON.stringify(vc.viewport());
  const start = view();
  (globalThis as { document?: unknown }).document = { activeElement: focused };
  const press = (e: KeyboardEvent) => {
    keys.handleSpaceKey(e);
    keys.handleMidiLearnKey(e);
    win.dispatchEvent(e);
  };
  const acted = () => toggles.mock.calls.length + learns.mock.calls.length > 0 || view() !== start;
  return { press, acted, vc };
}

afterEach(() => {
  delete (globalThis as { document?: unknown }).document;
});

describe("which targets keep which shortcuts", () => {
  const kindOf = (s: Shortcut) => (s.name === "Space" ? "space" : s.name === "Ctrl+L" ? "learn" : "map");
  const cases = shortcuts.flatMap((s) =>
    targets.map(([what, target, keeps]) => [s.name, what, keeps[kindOf(s)], s, target] as const),
  );

  it.each(cases)("%s typed into %s: kept by it %s", (_, __, kept, shortcut, target) => {
    const t = setup();
    const e = keyEvent(shortcut, target);
    t.press(e);
    expect(t.acted()).toBe(!kept);
    expect(e.defaultPrevented).toBe(!kept);
  });

  it.each(cases)("%s while %s has the focus: kept by it %s", (_, __, kept, shortcut, focused) => {
    const t = setup(focused);
    t.press(keyEvent(shortcut, plain));
    expect(t.acted()).toBe(!kept);
  });

  it.each(shortcuts.map((s) => [s.name, s] as const))("%s consumed by another handler is left alone", (_, shortcut) => {
    const t = setup();
    const e = keyEvent(shortcut, plain);
    e.preventDefault();
    t.press(e);
    expect(t.acted()).toBe(false);
  });

  it.each(shortcuts.map((s) => [s.name, s] as const))("%s on the page acts and is consumed", (_, shortcut) => {
    const t = setup();
    const e = keyEvent(shortcut, plain);
    t.press(e);
    expect(t.acted()).toBe(true);
    expect(e.defaultPrevented).toBe(true);
  });
});

describe("shortcut conditions", () => {
  it.each([
    ["a held Space", { key: " ", code: "Space", repeat: true }],
    ["Ctrl+L held down", { key: "l", ctrlKey: true, repeat: true }],
    ["Ctrl+Alt+L", { key: "l", ctrlKey: true, altKey: true }],
    ["Super+Ctrl+L", { key: "l", ctrlKey: true, metaKey: true }],
    ["L alone", { key: "l" }],
    ["Ctrl+0 (the menu's zoom reset)", { key: "0", ctrlKey: true }],
    ["Ctrl+= (the menu's zoom in)", { key: "=", ctrlKey: true }],
    ["Ctrl+- (the menu's zoom out)", { key: "-", ctrlKey: true }],
  ])("%s does nothing", (_, spec) => {
    const t = setup();
    t.press(keyEvent(spec, plain));
    expect(t.acted()).toBe(false);
  });

  it("Space while busy does nothing", () => {
    const toggles = vi.fn();
    const keys = makeKeyboardHandlers({
      busy: () => true,
      toggleContourFollow: toggles,
      postcardMenuOpen: () => false,
      closePostcardMenu: () => {},
      keyboard: { lastHandledTs: -1 },
      focused: () => null,
    });
    keys.handleSpaceKey(keyEvent({ key: " ", code: "Space" }, plain));
    expect(toggles).not.toHaveBeenCalled();
  });

  it("Enter in an analysis field runs the analysis once per event", () => {
    const runAnalysis = vi.fn();
    const field = el("INPUT", { "data-analysis-param": "true" });
    const keys = makeKeyboardHandlers({
      busy: () => false,
      runAnalysis,
      postcardMenuOpen: () => false,
      closePostcardMenu: () => {},
      keyboard: { lastHandledTs: -1 },
      focused: () => field as unknown as Element,
    });
    const e = keyEvent({ key: "Enter" }, field, { timeStamp: 17 });
    keys.handleEnterKey(e);
    keys.handleEnterKey(e);
    expect(runAnalysis).toHaveBeenCalledTimes(1);
  });
});

describe("a shown tour", () => {
  it.each([
    ["ArrowLeft", true],
    ["ArrowUp", true],
    ["Home", false],
  ])("%s while the tour shows is left to the tour: %s", (key, taken) => {
    const t = setup();
    const classes = new Set(["driver-active"]);
    (globalThis as { document?: unknown }).document = {
      activeElement: null,
      body: { classList: { contains: (c: string) => classes.has(c) } },
    };
    const e = keyEvent({ key }, plain);
    t.press(e);
    expect(t.acted()).toBe(!taken);
    classes.clear();
    const again = keyEvent({ key }, plain);
    t.press(again);
    expect(t.acted()).toBe(true);
  });
});

describe("keyboard reach", () => {
  const handlers = (root?: { attrs: Set<string> }) =>
    makeKeyboardHandlers({
      busy: () => false,
      postcardMenuOpen: () => false,
      closePostcardMenu: () => {},
      keyboard: { lastHandledTs: -1 },
      focused: () => null,
      focusRoot: () =>
        root
          ? {
              setAttribute: (n: string) => void root.attrs.add(n),
              removeAttribute: (n: string) => root.attrs.delete(n),
            }
          : null,
    });

  // Real keys pressed on real elements, with the shortcuts installed on the window as the page installs them.
  it.each([
    ["a switch's input", "checkbox", {}, [], 1, true],
    ["a disabled switch", "checkbox", { disabled: true }, [], 0, false],
    ["a switch, with Ctrl", "checkbox", {}, ["{Control>}"], 0, false],
    ["a text input", "text", {}, [], 0, false],
    // Enter clicks a button itself, once.
    ["a button", "button", {}, [], 1, false],
  ])("Enter pressed on %s", async (_, type, props, held, clicks, checked) => {
    const { window } = new JSDOM("<!doctype html><body></body>");
    const target = window.document.createElement(type === "button" ? "button" : "input");
    if (type !== "button") target.setAttribute("type", type);
    Object.assign(target, props);
    window.document.body.append(target);
    const clicked = vi.fn();
    target.addEventListener("click", clicked);
    installKeyboardShortcuts(window as unknown as Window, handlers());
    target.focus();
    await userEvent.setup({ document: window.document }).keyboard(`${held.join("")}{Enter}`);
    expect(clicked).toHaveBeenCalledTimes(clicks);
    expect((target as HTMLInputElement).checked ?? false).toBe(checked);
    window.close();
  });

  it("marks keyboard focus from a Tab until the next pointer press", () => {
    const root = { attrs: new Set<string>() };
    const keys = handlers(root);
    keys.handleFocusKey(keyEvent({ key: "ArrowDown" }, plain));
    expect([...root.attrs]).toEqual([]);
    keys.handleFocusKey(keyEvent({ key: "Tab" }, plain, { shiftKey: true }));
    expect([...root.attrs]).toEqual(["data-keyboard-focus"]);
    keys.handleFocusPointer();
    expect([...root.attrs]).toEqual([]);
  });
});

describe("Tab round the page", () => {
  const handlers = () =>
    makeKeyboardHandlers({
      busy: () => false,
      postcardMenuOpen: () => false,
      closePostcardMenu: () => {},
      keyboard: { lastHandledTs: -1 },
      focusRoot: () => null,
    });
  // A page of four controls between two that Tab skips; `focused` names where the focus starts.
  const page = (extra = "") => {
    const { window } = new JSDOM(
      `<!doctype html><body><button id="a">a</button><input id="b"><button id="off" disabled>x</button>` +
        `<span id="c" tabindex="0">c</span><button id="skip" tabindex="-1">s</button><button id="d">d</button>${extra}</body>`,
    );
    // jsdom lays nothing out; every element counts as shown.
    window.HTMLElement.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    installKeyboardShortcuts(window as unknown as Window, handlers());
    return window;
  };

  it.each([
    ["Tab on the last control goes to the first", "d", "{Tab}", "a"],
    ["Shift+Tab on the first goes to the last", "a", "{Shift>}{Tab}{/Shift}", "d"],
    ["Tab from the page itself goes to the first", null, "{Tab}", "a"],
    ["Shift+Tab from the page itself goes to the last", null, "{Shift>}{Tab}{/Shift}", "d"],
    ["Tab in the middle goes to the next", "b", "{Tab}", "c"],
  ])("%s", async (_, from, keys, to) => {
    const window = page();
    if (from) window.document.getElementById(from)!.focus();
    await userEvent.setup({ document: window.document }).keyboard(keys);
    expect(window.document.activeElement?.id).toBe(to);
    window.close();
  });

  it("leaves a modal dialog's Tab order to the dialog", async () => {
    const window = page(`<div role="dialog" aria-modal="true"><button id="e">e</button></div>`);
    window.document.getElementById("e")!.focus();
    const e = new window.KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    window.document.getElementById("e")!.dispatchEvent(e);
    expect([e.defaultPrevented, window.document.activeElement?.id]).toEqual([false, "e"]);
    window.close();
  });
});
