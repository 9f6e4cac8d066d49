/* The modal shown when an envelope file is refused; the button or the backdrop dismisses it. */
import { Dialog } from "@kobalte/core/dialog";
import { Show } from "solid-js";
import { rejectDialogIcon } from "./format";
import { useRealtimeControls } from "./controls";

export function EnvelopeRejectDialog() {
  const c = useRealtimeControls();
  return (
    <Dialog open={c.windowRejectMessage() !== null} onOpenChange={(open) => !open && c.dismissWindowReject()} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="modal-backdrop" />
        <Dialog.Content class="modal-card envelope-reject" aria-modal="true">
          <img class="modal-card__icon" src={rejectDialogIcon(c.osPlatform())} alt="App icon" />
          <Dialog.Title class="modal-card__title">ENVELOPE LOAD REJECTED</Dialog.Title>
          <Show when={c.windowRejectMessage()}>
            {(message) => <Dialog.Description class="modal-card__message">{message()}</Dialog.Description>}
          </Show>
          <button type="button" class="btn ghost modal-card__button" onClick={() => c.dismissWindowReject()}>
            Dismiss
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog>
  );
}
