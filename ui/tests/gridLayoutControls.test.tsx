// @vitest-environment jsdom
/* The layout controls' first drawing: only what the open state and the mode unfold is shown. */
import { render } from "@solidjs/testing-library";
import { describe, expect, it } from "vitest";
import type { GridButtonId, GridButtonView } from "../src/grid/controls";
import { GridLayoutControls } from "../src/grid/GridLayoutControls";

const ids: GridButtonId[] = ["layout", "mode", "blend", "oversample", "extent", "axis", "motion"];

function views(open: boolean, mode: "pca" | "grid"): GridButtonView[] {
  return ids.map((id) => ({
    id,
    label: id,
    value: id === "layout" ? (open ? "down" : "up") : id === "mode" ? mode : "0",
    enabled: true,
  }));
}

describe("GridLayoutControls", () => {
  it.each([
    { open: false, mode: "pca" as const, shown: ["layout"] },
    { open: false, mode: "grid" as const, shown: ["layout"] },
    { open: true, mode: "pca" as const, shown: ["layout", "mode"] },
    { open: true, mode: "grid" as const, shown: ids },
  ])("starts with $shown shown when open=$open in $mode mode", ({ open, mode, shown }) => {
    const { container, unmount } = render(() => (
      <GridLayoutControls buttons={() => views(open, mode)} click={() => {}} totalSegments={() => 10} />
    ));
    const unfolded = ids.filter(
      (id) =>
        !container
          .querySelector(`.grid-layout-controls__btn--${id}`)!
          .classList.contains("grid-layout-controls__btn--folded"),
    );
    expect(unfolded).toEqual(shown);
    unmount();
  });
});
