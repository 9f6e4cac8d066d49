/* The layout controls in the map's lower right corner. */
import Activity from "lucide-solid/icons/activity";
import Axis3d from "lucide-solid/icons/axis-3d";
import Blend from "lucide-solid/icons/blend";
import ChevronDown from "lucide-solid/icons/chevron-down";
import ChevronUp from "lucide-solid/icons/chevron-up";
import Grid3x3 from "lucide-solid/icons/grid-3x3";
import LayoutGrid from "lucide-solid/icons/layout-grid";
import MoveHorizontal from "lucide-solid/icons/move-horizontal";
import { createEffect, For, on, Show, untrack, type JSX } from "solid-js";
import type { Features } from "../app/features";
import { gridModeButtons, type GridButtonId, type GridButtonView } from "./controls";
import { foldButton, foldDelays, foldedClass } from "./fold";
import { gridRefused } from "./layoutMath";
import "./grid.css";

const icons: Record<Exclude<GridButtonId, "layout">, (p: { size: number }) => JSX.Element> = {
  mode: LayoutGrid,
  blend: Blend,
  oversample: Grid3x3,
  extent: MoveHorizontal,
  axis: Axis3d,
  motion: Activity,
};

const buttonIds: readonly GridButtonId[] = ["layout", "mode", ...gridModeButtons];

export interface GridLayoutControlsProps {
  buttons: () => GridButtonView[];
  click: (id: GridButtonId) => void;
  totalSegments: () => number;
}

export function GridLayoutControls(props: GridLayoutControlsProps) {
  const elements = new Map<GridButtonId, HTMLButtonElement>();
  const view = (id: GridButtonId) => props.buttons().find((b) => b.id === id)!;
  const open = () => view("layout").value === "down";
  const gridOpen = () => open() && view("mode").value === "grid";

  const fold = (ids: readonly GridButtonId[], unfold: boolean) => {
    const delays = foldDelays(ids.length, unfold);
    ids.forEach((id, i) => {
      const el = elements.get(id);
      if (el) foldButton(el, unfold, delays[i]);
    });
  };
  createEffect(on(open, (isOpen) => fold(["mode"], isOpen), { defer: true }));
  createEffect(on(gridOpen, (isGrid) => fold(gridModeButtons, isGrid), { defer: true }));

  const startsFolded = (id: GridButtonId) => untrack(() => (id === "mode" ? !open() : id !== "layout" && !gridOpen()));

  return (
    <div
      class="grid-layout-controls"
      classList={{
        "grid-layout-controls--layout-active": open(),
        "grid-layout-controls--grid-active": gridOpen(),
      }}
      role="group"
      aria-label="Grid controls HUD"
    >
      <For each={buttonIds}>
        {(id) => {
          const current = () => view(id);
          const Icon = id === "layout" ? null : icons[id];
          // Folded from the first drawing (a class added in ref is lost: the class attribute is set after it); a
          // plain value, so no later update of the button rewrites what the fold animations set.
          const initialClass = `grid-layout-controls__btn grid-layout-controls__btn--${id}${startsFolded(id) ? ` ${foldedClass}` : ""}`;
          return (
            <button
              type="button"
              ref={(el) => elements.set(id, el)}
              class={initialClass}
              data-grid-control={id}
              data-tour={id === "layout" ? "layout-menu" : undefined}
              disabled={!current().enabled}
              title={current().title}
              onClick={() => props.click(id)}
            >
              {Icon ? <Icon size={14} /> : null}
              <span class="grid-layout-controls__label">{current().label}</span>
              <span class="grid-layout-controls__value">
                {id === "layout" ? (
                  <Show when={open()} fallback={<ChevronUp size={14} />}>
                    <ChevronDown size={14} />
                  </Show>
                ) : (
                  current().value
                )}
              </span>
            </button>
          );
        }}
      </For>
      <Show when={gridRefused(props.totalSegments())}>
        <div class="grid-layout-controls__blocked">{`grid disabled: ${props.totalSegments()} segments`}</div>
      </Show>
    </div>
  );
}

/** The grid feature's handlers behind the controls. */
export type GridControlDeps = Pick<Features, "gridButtons" | "clickGridButton" | "gridTotalSegments"> & {
  /** Whether the grid feature is built. */
  available(): boolean;
};

/** The controls when the grid feature is built and the slots hold at least one segment. */
export function GridLayoutControlsSlot(props: { deps: GridControlDeps }) {
  const { deps } = props;
  if (!deps.available()) return null;
  const totalSegments = () => deps.gridTotalSegments();
  return (
    <Show when={totalSegments() > 0}>
      <GridLayoutControls
        buttons={() => deps.gridButtons()}
        click={(id) => deps.clickGridButton(id)}
        totalSegments={totalSegments}
      />
    </Show>
  );
}
