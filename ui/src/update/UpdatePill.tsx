/*
 * The update pill and its modal: mounted once by the root component, alive
 * while the program runs.
 */
import { Dialog } from "@kobalte/core/dialog";
import Heart from "lucide-solid/icons/heart";
import { onCleanup, onMount, Show } from "solid-js";
import { Portal } from "solid-js/web";
import type { UpdateController } from "./controller";
import { renderReleaseNotes, shownDate } from "./notes";
import "./update.css";

export function UpdatePill(props: { controller: UpdateController; openUrl?: (url: string) => Promise<void> }) {
  const c = props.controller;
  onMount(() => {
    const { dispose } = c.start();
    onCleanup(dispose);
  });

  // A link in the notes never navigates the window; web links open outside.
  const onNotesClick = (event: MouseEvent) => {
    const link = (event.target as Element | null)?.closest?.("a");
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute("href") ?? "";
    if (/^https?:/i.test(href)) props.openUrl?.(href).catch((error) => console.error("open link failed:", error));
  };

  return (
    <>
      <Show when={c.available()}>
        <Portal>
          <button type="button" class="update-pill" onClick={c.openModal}>
            <Heart class="update-pill__icon" size={16} color="#ff69b4" />
            <span class="update-pill__text">{`Update Available: v${c.version()}`}</span>
          </button>
        </Portal>
      </Show>
      <Dialog open={c.modalOpen()} onOpenChange={(open) => (open ? c.openModal() : c.closeModal())}>
        <Dialog.Portal>
          <Dialog.Overlay class="update-modal__backdrop" />
          <div class="update-modal__frame">
            <Dialog.Content class="update-modal">
              <div class="update-modal__header">
                <Dialog.Title class="update-modal__title">Update Available</Dialog.Title>
                <Dialog.Description class="update-modal__subtitle">
                  A new version of Tarvix is ready to install.
                </Dialog.Description>
              </div>
              <div class="update-modal__body">
                <div class="update-modal__row">
                  <span class="update-modal__label">Version</span>
                  <span class="update-modal__value">{c.version()}</span>
                </div>
                <div class="update-modal__row">
                  <span class="update-modal__label">Date</span>
                  <span class="update-modal__value">{shownDate(c.date())}</span>
                </div>
                <div class="update-modal__notes">
                  <div class="update-modal__notes-title">Release Notes</div>
                  <div
                    class="update-modal__notes-body"
                    onClick={onNotesClick}
                    // eslint-disable-next-line solid/no-innerhtml
                    innerHTML={renderReleaseNotes(c.notes())}
                  />
                </div>
              </div>
              <div class="update-modal__actions">
                <button type="button" class="update-modal__button" onClick={c.closeModal}>
                  Later
                </button>
                <button
                  type="button"
                  class="update-modal__button update-modal__button--primary"
                  onClick={() => void c.install()}
                >
                  Update Now
                </button>
              </div>
            </Dialog.Content>
          </div>
        </Dialog.Portal>
      </Dialog>
    </>
  );
}
