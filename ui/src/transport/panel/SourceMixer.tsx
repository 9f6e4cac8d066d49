/* One row per layer: meter, glyph button (mute / load / unload), fader and rate dial. */
import { Slider } from "@kobalte/core/slider";
import { For, Show } from "solid-js";
import { SourceSlotGlyph } from "../../sources/glyphs";
import { sourceSlotAccentColors, sourceSlotCount } from "../../state/constants";
import type { TransportControls } from "./controls";
import { Dial } from "./Dial";
import { layerMeterLevel, rateDialLabel } from "./format";

export function SourceMixer(props: { controls: TransportControls }) {
  const c = props.controls;
  const { sources, transport } = c.signals;
  const loaded = (slot: number) => sources.sourceSlots()[slot] !== null;
  const select = (slot: number) => loaded(slot) && sources.setSelectedLayerSlot(slot);
  const meter = (slot: number) =>
    layerMeterLevel(transport.cloudStats()?.slot_meters?.[slot], sources.layerMeters()[slot]);

  const act = (slot: number, event: MouseEvent) => {
    if (event.ctrlKey || event.metaKey) {
      if (loaded(slot)) void c.unloadSourceSlot(slot);
    } else if (event.shiftKey) {
      void c.pickFileForSlot(slot);
    } else {
      void c.toggleSlotMuted(slot);
    }
  };

  const setAttenuation = (slot: number, value: number) => {
    select(slot);
    if (c.has("setLayerAttenuation")) void c.setLayerAttenuation(slot, value);
    else sources.setSlotAttenuations((a) => a.map((v, i) => (i === slot ? value : v)));
  };

  return (
    <div class="transport-attenuators" role="group" aria-label="Source attenuation sliders">
      <div class="transport-attenuators__caption">
        <span>Source Mixer and Rates</span>
        <span class="transport-attenuators__hint">Click glyph to hide/show • Shift click to load</span>
      </div>
      <For each={Array.from({ length: sourceSlotCount }, (_, i) => i)}>
        {(slot) => {
          // A press acts at once; the click that follows it is swallowed.
          let swallowClick = false;
          return (
            <div
              class="transport-attenuator-row"
              classList={{
                "transport-attenuator-row--dimmed":
                  sources.selectedLayerSlot() !== null && sources.selectedLayerSlot() !== slot,
              }}
            >
              <div
                class="transport-attenuator-vu"
                style={{ "--layer-meter-level": `${(meter(slot) * 100).toFixed(2)}%` }}
              />
              <button
                type="button"
                class="transport-attenuator-icon"
                classList={{
                  "transport-attenuator-icon--lead": slot === 0,
                  "transport-attenuator-icon--loaded": loaded(slot),
                  "transport-attenuator-icon--active": sources.selectedLayerSlot() === slot,
                  "transport-attenuator-icon--muted": sources.mutedSlots()[slot],
                }}
                style={{ "--transport-layer-glyph-color": sourceSlotAccentColors[slot] ?? "#ff69b4" }}
                aria-label={`Attenuator ${slot + 1}`}
                title={
                  loaded(slot) ? "Click to mute • Shift-click to replace • Ctrl-click to unload" : "Shift-click to load"
                }
                onPointerDown={(event) => {
                  if (event.button !== 0) return;
                  swallowClick = true;
                  act(slot, event);
                }}
                onClick={(event) => {
                  if (swallowClick) {
                    swallowClick = false;
                    return;
                  }
                  act(slot, event);
                }}
                onContextMenu={(event) => loaded(slot) && event.preventDefault()}
              >
                <SourceSlotGlyph slot={slot} filled={loaded(slot) && !sources.mutedSlots()[slot]} />
              </button>
              <Slider
                class="SliderRoot transport-attenuator-slider"
                minValue={0}
                maxValue={1}
                step={0.0001}
                disabled={!loaded(slot)}
                value={[sources.slotAttenuations()[slot] ?? 1]}
                onChange={([v]) => setAttenuation(slot, v)}
                onPointerDown={() => select(slot)}
                onFocusIn={() => select(slot)}
              >
                <Slider.Track class="SliderTrack">
                  <Slider.Fill class="SliderRange" />
                  {/* A Tab stop while its layer is empty too, so that Tab reaches all four in order. */}
                  <Slider.Thumb class="SliderThumb" tabIndex={0} aria-disabled={!loaded(slot)}>
                    <Slider.Input aria-label={`Layer ${slot + 1} level`} />
                  </Slider.Thumb>
                </Slider.Track>
              </Slider>
              <Dial
                class="transport-rate-dial"
                value={sources.layerRateDials()[slot] ?? 0.5}
                label={rateDialLabel(sources.layerRateDials()[slot] ?? 0.5)}
                title="Layer rate. Wheel/drag to adjust. Double click reset."
                midiTarget={`layer_rate:${slot}`}
                disabled={!loaded(slot)}
                focusableWhenDisabled
                onChange={(v) => c.setLayerRateDial(slot, v)}
                onReset={() => c.resetLayerRateDial(slot)}
              />
            </div>
          );
        }}
      </For>
      <Show when={sources.sourceSlots().some((s) => s !== null)}>
        <span
          class="transport-os-badge"
          classList={{ "transport-os-badge--active": transport.cloudStats()?.oversampling_active === true }}
          style={{ opacity: transport.oversamplingMode() !== "1x" ? 1 : 0 }}
          title="Oversampling activity"
        >
          O/S
        </span>
      </Show>
    </div>
  );
}
