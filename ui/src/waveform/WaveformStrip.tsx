/*
 * The strip under the map: the overview of one source on two static canvases
 * that cross-fade when it changes, and over them an overlay with what sounds,
 * redrawn on the shared ticker at a paced rate while audio runs (stopped, it
 * is blank and takes no frames). A click picks a point in time.
 */
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import type { Ticker } from "../app/ticker";
import { sharedTicker } from "../app/ticker";
import type { OneShotPhaseEvent, PlayMode } from "../state/types";
import type { ActivePlayhead, CloudSlotActivity, SlotBadge, SlotLayer } from "./derive";
import { drawOverlay, drawOverview, overlayBlank, type OverlayInput } from "./draw";
import { createFramePacer } from "./pacing";
import "./waveform.css";

export interface WaveformStripProps {
  overview: readonly number[];
  positions: readonly number[];
  activePlayhead: ActivePlayhead | null;
  slotLabel: string;
  slotBadges: readonly SlotBadge[];
  slotPhaseLayers: readonly SlotLayer[];
  oneShotPhaseEvents: readonly OneShotPhaseEvent[];
  cloudSlotActive: readonly CloudSlotActivity[];
  audioRunning: boolean;
  playMode: PlayMode;
  colorMap: string;
  onSelectPosition: (x: number) => void;
  ticker?: Ticker;
  /** The one-shot events' clock (ms). */
  now?: () => number;
}

const measure = (name: string, start: number) => performance.measure?.(name, { start });

export function WaveformStrip(props: WaveformStripProps) {
  const canvases: HTMLCanvasElement[] = [];
  let overlay: HTMLCanvasElement | undefined;
  const now = () => (props.now ?? (() => performance.now()))();
  const ticker = () => props.ticker ?? sharedTicker();
  const pacer = createFramePacer();
  const size = { w: 1, h: 1, ratio: 1 };
  // Which static canvas shows; the first drawing and a redraw after a resize go to the visible one.
  const [visible, setVisible] = createSignal(0);
  let drawnOnce = false;
  let redrawInPlace = false;
  // The overlay holds no pixels: a blank draw would only repaint it.
  let overlayClear = false;

  const context = (canvas: HTMLCanvasElement | undefined) => {
    const ctx = canvas?.getContext("2d");
    ctx?.setTransform(size.ratio, 0, 0, size.ratio, 0, 0);
    return ctx ?? null;
  };

  const drawStatic = () => {
    const overview = props.overview;
    if (overview.length === 0) {
      for (const canvas of canvases) context(canvas)?.clearRect(0, 0, size.w, size.h);
      return;
    }
    const target = !drawnOnce || redrawInPlace ? visible() : 1 - visible();
    const ctx = context(canvases[target]);
    if (!ctx) return;
    const started = performance.now();
    ctx.clearRect(0, 0, size.w, size.h);
    drawOverview(ctx, overview, size.w, size.h, props.colorMap);
    measure("waveform overview", started);
    drawnOnce = true;
    redrawInPlace = false;
    setVisible(target);
  };

  const drawActivity = () => {
    const input: OverlayInput = {
      audioRunning: props.audioRunning,
      playMode: props.playMode,
      positions: props.positions,
      layers: props.slotPhaseLayers,
      oneShotEvents: props.oneShotPhaseEvents,
      cloudActive: props.cloudSlotActive,
      activePlayhead: props.activePlayhead,
    };
    const blank = overlayBlank(input);
    if (blank && overlayClear) return;
    const ctx = context(overlay);
    if (!ctx) return;
    const t = now();
    const started = performance.now();
    drawOverlay(ctx, input, size.w, size.h, t);
    overlayClear = blank;
    const cost = performance.now() - started;
    if (props.audioRunning) measure("waveform overlay", started);
    pacer.record(t, cost, size.w * size.h * size.ratio * size.ratio);
  };

  const resize = () => {
    const parent = overlay?.parentElement;
    if (!parent) return;
    size.w = Math.max(1, parent.clientWidth);
    size.h = Math.max(1, parent.clientHeight);
    size.ratio = window.devicePixelRatio || 1;
    for (const canvas of [...canvases, overlay!]) {
      canvas.style.width = `${size.w}px`;
      canvas.style.height = `${size.h}px`;
      canvas.width = Math.max(1, Math.round(size.w * size.ratio));
      canvas.height = Math.max(1, Math.round(size.h * size.ratio));
    }
    redrawInPlace = true;
    overlayClear = true;
    drawStatic();
    drawActivity();
  };

  onMount(() => {
    resize();
    const parent = overlay?.parentElement;
    if (parent && typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => resize());
      observer.observe(parent);
      onCleanup(() => observer.disconnect());
    }
    // Stopped, the overlay is blank: the ticker may rest until audio runs again.
    const remove = ticker().add(() => {
      if (!props.audioRunning) return false;
      if (pacer.due(now())) drawActivity();
      return true;
    });
    onCleanup(remove);
  });

  createEffect(on(() => [props.overview, props.colorMap], drawStatic, { defer: true }));
  createEffect(
    on(
      () => [
        props.audioRunning,
        props.playMode,
        props.positions,
        props.slotPhaseLayers,
        props.oneShotPhaseEvents,
        props.cloudSlotActive,
        props.activePlayhead,
      ],
      () => {
        drawActivity();
        if (props.audioRunning) ticker().wake();
      },
      { defer: true },
    ),
  );

  const select = (event: MouseEvent) => {
    const box = overlay?.getBoundingClientRect();
    if (!box || !(box.width > 0)) return;
    props.onSelectPosition(Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)));
  };

  const staticClass = (k: "a" | "b") => `waveform__canvas waveform__canvas--static waveform__canvas--static-${k}`;
  return (
    <div class="waveform" data-tour="waveform-overview">
      <canvas ref={(el) => (canvases[0] = el)} class={staticClass("a")} style={{ opacity: visible() === 0 ? 1 : 0 }} />
      <canvas ref={(el) => (canvases[1] = el)} class={staticClass("b")} style={{ opacity: visible() === 1 ? 1 : 0 }} />
      <canvas
        ref={overlay}
        class="waveform__canvas waveform__canvas--overlay"
        data-tour="waveform-actions"
        onClick={select}
      />
      <Show when={props.slotLabel.trim() !== ""}>
        <div class="waveform__slot-label">
          <Show when={props.slotBadges.length > 0}>
            <span class="waveform__slot-badges" aria-hidden="true">
              <For each={props.slotBadges}>
                {(badge) => (
                  <span
                    class="waveform__slot-badge"
                    classList={{ "waveform__slot-badge--active": badge.active }}
                    style={{ "background-color": badge.color }}
                  />
                )}
              </For>
            </span>
          </Show>
          <span class="waveform__slot-label-text">{props.slotLabel}</span>
        </div>
      </Show>
    </div>
  );
}
