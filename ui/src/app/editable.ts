/*
 * Whether a key event belongs to an element that takes keys itself: page
 * shortcuts leave those alone.
 */
const editableRoles = new Set(["slider", "spinbutton", "menuitem", "menuitemcheckbox", "menuitemradio", "textbox"]);

export function isEditableElement(element: EventTarget | Element | null | undefined): boolean {
  if (!element || typeof (element as Element).tagName !== "string") return false;
  const el = element as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === "input" || tag === "textarea" || tag === "select") return true;
  if (el.isContentEditable) return true;
  const role = el.getAttribute?.("role");
  return role !== null && role !== undefined && editableRoles.has(role);
}

/** The event's target or the focused element takes keys itself. */
export function isEditableKeyEvent(event: Pick<Event, "target">, doc: Pick<Document, "activeElement">): boolean {
  return isEditableElement(event.target) || isEditableElement(doc.activeElement);
}
