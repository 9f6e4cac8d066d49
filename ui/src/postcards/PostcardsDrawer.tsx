/*
 * The postcards drawer above the transport panel: eight cells (a click
 * recalls a postcard or saves a new one at the front), and the context menu
 * of a filled cell with Rename, Replace and Delete.
 */
import ImageOff from "lucide-solid/icons/image-off";
import Mail from "lucide-solid/icons/mail";
import Plus from "lucide-solid/icons/plus";
import X from "lucide-solid/icons/x";
import { createEffect, For, onCleanup, Show } from "solid-js";
import type { AppSignals } from "../state/appSignals";
import type { PostcardRecord } from "./record";
import "./postcards.css";

export interface PostcardDrawerControls {
  open(): boolean;
  close(): void;
  slots(): (PostcardRecord | null)[];
  save(): void;
  recall(id: string): void;
  rename(id: string, text: string): void;
  replace(id: string): void;
  remove(id: string): void;
  openMenu(slot: number, x: number, y: number): void;
  closeMenu(): void;
  formatTimestamp(ms: number): string;
  /** The page's own prompt and confirm boxes. */
  prompt(message: string, value: string): string | null;
  confirm(message: string): boolean;
}

type Menu = { slot: number; x: number; y: number };

export function PostcardsDrawer(props: { signals: AppSignals; controls: PostcardDrawerControls }) {
  const c = props.controls;
  const { postcards } = props.signals;
  const menu = () => postcards.postcardMenu() as Menu | null;
  const menuPostcard = () => {
    const m = menu();
    return m ? (c.slots()[m.slot] ?? null) : null;
  };
  let menuRef: HTMLDivElement | undefined;

  // While the menu is open, a press outside it or Escape closes it.
  createEffect(() => {
    if (!menu()) return;
    const onPress = (event: PointerEvent) => {
      if (menuRef && event.target instanceof Node && menuRef.contains(event.target)) return;
      c.closeMenu();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") c.closeMenu();
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey);
    onCleanup(() => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey);
    });
  });

  const choose = (action: (postcard: PostcardRecord) => void) => () => {
    const postcard = menuPostcard();
    c.closeMenu();
    if (postcard) action(postcard);
  };

  return (
    <Show when={c.open()}>
      <div class="postcards-drawer__content" role="region" aria-label="Postcards">
        <div class="postcards-overlay__header">
          <Mail size={16} />
          <span class="postcards-overlay__title">Postcards</span>
          <button
            type="button"
            class="icon-btn ghost postcards-overlay__close"
            title="Close postcards"
            onClick={() => c.close()}
          >
            <X size={14} />
          </button>
        </div>
        <div class="postcards-overlay__grid">
          <For each={c.slots()}>
            {(entry, k) => (
              <button
                type="button"
                class="postcard"
                classList={{
                  "postcard--empty": !entry,
                  "postcard--active": !!entry && entry.id === postcards.activePostcardId(),
                }}
                title={entry ? `${entry.label} · ${c.formatTimestamp(entry.timestamp)}` : "Save here"}
                onClick={() => (entry ? void c.recall(entry.id) : c.save())}
                onContextMenu={(event) => {
                  event.preventDefault();
                  if (entry) c.openMenu(k(), event.clientX, event.clientY);
                }}
              >
                <Show when={entry} fallback={<Plus class="postcard__plus" size={16} />}>
                  {(p) => (
                    <>
                      <Show
                        when={p().thumbnail}
                        fallback={
                          <span class="postcard__thumb postcard__thumb--placeholder">
                            <ImageOff size={18} />
                          </span>
                        }
                      >
                        <img class="postcard__thumb" src={p().thumbnail} alt="" draggable={false} />
                      </Show>
                      <span class="postcard__label">{p().label}</span>
                    </>
                  )}
                </Show>
              </button>
            )}
          </For>
        </div>
      </div>
      <Show when={menu() && menuPostcard()}>
        <div ref={menuRef} class="postcard-menu" role="menu" style={{ left: `${menu()!.x}px`, top: `${menu()!.y}px` }}>
          <button
            type="button"
            role="menuitem"
            class="postcard-menu__item"
            onClick={choose((p) => {
              const text = c.prompt("Rename postcard", p.label);
              if (text !== null) c.rename(p.id, text);
            })}
          >
            Rename
          </button>
          <button type="button" role="menuitem" class="postcard-menu__item" onClick={choose((p) => c.replace(p.id))}>
            Replace
          </button>
          <button
            type="button"
            role="menuitem"
            class="postcard-menu__item postcard-menu__danger"
            onClick={choose((p) => {
              if (c.confirm("Delete this postcard?")) c.remove(p.id);
            })}
          >
            Delete
          </button>
        </div>
      </Show>
    </Show>
  );
}
