/* A BPM slider on the panel's BPM scale with its text field. */
import { Slider } from "@kobalte/core/slider";
import { createSignal } from "solid-js";
import { bpmToSlider, clampBpm, formatBpm, parseBpmText, sliderToBpm } from "./format";

export function BpmControl(props: { label: string; bpm: number; onChange(bpm: number): void; class?: string }) {
  const [focused, setFocused] = createSignal(false);
  const [text, setText] = createSignal("");
  const shown = () => (focused() ? text() : formatBpm(props.bpm));
  const commit = () => {
    const value = parseBpmText(text());
    if (value !== null) props.onChange(clampBpm(value));
    setFocused(false);
  };
  return (
    <div class={`transport-bpm ${props.class ?? ""}`.trim()}>
      <Slider
        class="SliderRoot transport-bpm__slider"
        minValue={0}
        maxValue={1}
        step={0.001}
        value={[bpmToSlider(props.bpm)]}
        onChange={([x]) => props.onChange(sliderToBpm(x))}
        getValueLabel={() => formatBpm(props.bpm)}
      >
        <Slider.Track class="SliderTrack">
          <Slider.Fill class="SliderRange" />
          <Slider.Thumb class="SliderThumb">
            <Slider.Input aria-label={props.label} />
          </Slider.Thumb>
        </Slider.Track>
      </Slider>
      <input
        class="transport-bpm__field"
        type="text"
        inputmode="decimal"
        aria-label={props.label}
        value={shown()}
        onFocus={() => {
          setText(formatBpm(props.bpm));
          setFocused(true);
        }}
        onInput={(event) => {
          setText(event.currentTarget.value);
          const value = parseBpmText(event.currentTarget.value);
          if (value !== null) props.onChange(value);
        }}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
        }}
      />
    </div>
  );
}
