/* The envelope thumbnail at the map's top right: the frame at the morph position, or the table's image. */
import { Show } from "solid-js";
import { plotFrameIndex, thumbDurationChip, thumbFallbackText } from "./format";
import { useRealtimeControls } from "./controls";

export function WindowThumb() {
  const c = useRealtimeControls();
  const image = () => {
    const frames = c.windowPlotFrames();
    if (frames.length > 0) return frames[plotFrameIndex(c.windowMorph(), frames.length)] ?? null;
    return c.windowThumbnailUrl();
  };
  return (
    <Show when={c.windowTablePath()}>
      {(name) => (
        <button
          type="button"
          class="window-thumb"
          title="Load envelope"
          style={{ opacity: c.audioRunning() ? 1 : 0.8 }}
          onClick={() => c.pickWindowTable()}
        >
          <Show when={image()} fallback={<span class="window-thumb-fallback">{thumbFallbackText(name())}</span>}>
            {(src) => (
              <>
                <img class="window-thumb__image" src={src()} alt="" draggable={false} />
                <span class="window-thumb-duration-chip">
                  {thumbDurationChip(c.useSegmentDuration(), c.windowDuration())}
                </span>
              </>
            )}
          </Show>
        </button>
      )}
    </Show>
  );
}
