/* A value dial 0..1: vertical drag, wheel or arrow-key steps and a double-click reset, drawn as a 270° arc. */
import { dialAttribute } from "../../app/keyboard";
import { dialArc, dragDialValue, keyDialValue, wheelDialValue } from "./format";

export interface DialProps {
  class: string;
  value: number;
  label: string;
  caption?: string;
  title: string;
  disabled?: boolean;
  /** Keeps a disabled dial a Tab stop, marked aria-disabled instead. */
  focusableWhenDisabled?: boolean;
  midiTarget?: string;
  onChange(value: number): void;
  onReset(): void;
}

export function Dial(props: DialProps) {
  let press: { y: number; value: number } | null = null;
  const arc = () => dialArc(props.value);
  const onPointerDown = (event: PointerEvent) => {
    if (props.disabled || event.button !== 0) return;
    press = { y: event.clientY, value: props.value };
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event: PointerEvent) => {
    if (!press) return;
    props.onChange(dragDialValue(press.value, press.y, event.clientY));
  };
  const onPointerUp = () => (press = null);
  const onWheel = (event: WheelEvent) => {
    if (props.disabled) return;
    event.preventDefault();
    props.onChange(wheelDialValue(props.value, event.deltaY, event.shiftKey ? 0.1 : 0.02));
  };
  // The arrows turn the focused dial by the wheel's steps instead of panning the map.
  const onKeyDown = (event: KeyboardEvent) => {
    if (props.disabled || event.altKey || event.ctrlKey || event.metaKey) return;
    const next = keyDialValue(props.value, event.key, event.shiftKey ? 0.1 : 0.02);
    if (next === null) return;
    event.preventDefault();
    props.onChange(next);
  };
  return (
    <button
      type="button"
      class={props.class}
      title={props.title}
      aria-label={props.title}
      disabled={props.disabled && !props.focusableWhenDisabled}
      aria-disabled={props.disabled ? "true" : undefined}
      data-midi-target={props.midiTarget}
      {...{ [dialAttribute]: "" }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onWheel={onWheel}
      onKeyDown={onKeyDown}
      onDblClick={() => !props.disabled && props.onReset()}
    >
      <svg viewBox="0 0 36 36" width="36" height="36" aria-hidden="true">
        <circle
          class="dial__track"
          cx="18"
          cy="18"
          r="14"
          stroke-dasharray={dialArc(1).dasharray}
          transform="rotate(135 18 18)"
        />
        <circle
          class="dial__value"
          cx="18"
          cy="18"
          r="14"
          stroke-dasharray={arc().dasharray}
          stroke-dashoffset={arc().dashoffset}
          transform="rotate(135 18 18)"
        />
      </svg>
      <span class="dial__label">{props.label}</span>
      {props.caption ? <span class="dial__caption">{props.caption}</span> : null}
    </button>
  );
}
