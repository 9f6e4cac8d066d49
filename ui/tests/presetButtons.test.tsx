// @vitest-environment jsdom
/* The envelope preset buttons before and after their icons arrive. */
import { render } from "@solidjs/testing-library";
import { describe, expect, it } from "vitest";
import { PresetContent } from "../src/realtime/RealtimePanel";
import { windowPresetButtons } from "../src/realtime/controls";

const shown = (icons: Record<string, string[]> | null) =>
  windowPresetButtons(icons, "flat").map((preset) => {
    const { container, unmount } = render(() => <PresetContent preset={preset} />);
    const text = container.textContent;
    const images = container.querySelectorAll("img").length;
    unmount();
    return [preset.id, text, images];
  });

describe("envelope preset buttons", () => {
  it("show no letters while the icons are still being rendered", () => {
    expect(shown(null)).toEqual([
      ["flat", "", 0],
      ["gaussian", "", 0],
      ["preset-a", "", 0],
      ["preset-b", "", 0],
      ["preset-c", "", 0],
      ["preset-d", "140VQM", 0],
    ]);
  });

  it("show the icons that arrived and the first letter of a preset whose icons failed", () => {
    expect(shown({ flat: ["f0"], gaussian: ["g0", "g1", "g2"] })).toEqual([
      ["flat", "", 1],
      ["gaussian", "", 3],
      ["preset-a", "F", 0],
      ["preset-b", "F", 0],
      ["preset-c", "F", 0],
      ["preset-d", "140VQM", 0],
    ]);
  });
});
