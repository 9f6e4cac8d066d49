/*
 * The layout controls in the map's corner: what each button shows, whether it
 * is enabled, its title, and what a click does.
 */
import { batch, untrack } from "solid-js";
import type { GridLayoutHandlers } from "./layout";
import {
  blendSteps,
  extentSteps,
  gridRefused,
  nextStep,
  oversampleSteps,
  type GridLayoutMode,
  type GridMotionMode,
} from "./layoutMath";

export type GridButtonId = "layout" | "mode" | "blend" | "oversample" | "extent" | "axis" | "motion";

/** The five buttons that unfold only in grid mode, in order. */
export const gridModeButtons: readonly GridButtonId[] = ["blend", "oversample", "extent", "axis", "motion"];

export interface GridControlsState {
  open: boolean;
  mode: GridLayoutMode;
  blend: number;
  oversample: number;
  extent: number;
  axis: number;
  motionMode: GridMotionMode;
  contourFollowBpm: number;
}

export interface GridButtonView {
  id: GridButtonId;
  label: string;
  /** Text of the value; the layout button shows a chevron instead. */
  value: string;
  enabled: boolean;
  title?: string;
}

const unavailable = "Available in grid mode";

export function gridButtonViews(s: GridControlsState): GridButtonView[] {
  const grid = s.open && s.mode === "grid";
  return [
    { id: "layout", label: "layout", value: s.open ? "down" : "up", enabled: true },
    { id: "mode", label: "mode", value: s.mode, enabled: s.open },
    { id: "blend", label: "blend", value: `${Math.round(s.blend * 100)}%`, enabled: grid },
    { id: "oversample", label: "oversample", value: `${s.oversample}x`, enabled: grid },
    { id: "extent", label: "extent", value: String(s.extent), enabled: grid },
    {
      id: "axis",
      label: "axis",
      value: s.axis === 0 ? "x" : "y",
      enabled: grid && s.extent > 0,
      title: s.mode === "pca" ? unavailable : s.extent > 0 ? "Cycle axis" : "Axis available when extent > 0",
    },
    {
      id: "motion",
      label: "motion",
      value: s.motionMode === "default" ? "default" : `${Math.round(s.contourFollowBpm)}bpm`,
      enabled: grid,
      title: s.mode === "pca" ? unavailable : "Cycle map-point motion modulation",
    },
  ];
}

export interface GridControlsInput {
  grid: GridLayoutHandlers;
  contourFollowBpm: () => number;
}

export function makeGridControls({ grid, contourFollowBpm }: GridControlsInput) {
  const state = (): GridControlsState => ({
    open: grid.gridControlsOpen(),
    mode: grid.gridLayoutMode(),
    blend: grid.gridBlend(),
    oversample: grid.gridOversample(),
    extent: grid.gridExtent(),
    axis: grid.gridAxis(),
    motionMode: grid.gridMotionMode(),
    contourFollowBpm: contourFollowBpm(),
  });

  const refused = () => gridRefused(grid.gridTotalSegments());

  const clickGridButton = (id: GridButtonId) =>
    untrack(() => {
      if (id === "layout") {
        grid.setGridControlsOpen((open) => !open);
        return;
      }
      const view = gridButtonViews(state()).find((b) => b.id === id);
      if (!view?.enabled) return;
      switch (id) {
        case "mode":
          if (refused()) grid.refuseGrid(grid.gridTotalSegments());
          else grid.setGridLayoutMode((m) => (m === "pca" ? "grid" : "pca"));
          break;
        case "blend":
          batch(() => {
            grid.setGridBlend(nextStep(blendSteps, grid.gridBlend()));
            if (!refused()) grid.setGridLayoutMode("grid");
          });
          break;
        case "oversample": {
          const next = nextStep(oversampleSteps, grid.gridOversample());
          batch(() => {
            grid.setGridOversample(next);
            grid.setGridOversampleUi(next);
          });
          break;
        }
        case "extent": {
          const next = nextStep(extentSteps, grid.gridExtent());
          batch(() => {
            grid.setGridExtent(next);
            grid.setGridExtentUi(next);
            if (next === 0) grid.setGridAxis(0);
          });
          break;
        }
        case "axis":
          grid.setGridAxis((a) => (a === 0 ? 1 : 0));
          break;
        case "motion":
          grid.setGridMotionMode((m) => (m === "default" ? "bpm" : "default"));
          break;
      }
    });

  return { gridControlsState: state, gridButtons: () => gridButtonViews(state()), clickGridButton };
}
