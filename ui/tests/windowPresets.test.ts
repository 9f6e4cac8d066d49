import { afterEach, describe, expect, it, vi } from "vitest";
import { loadWindowPresets, presetIcons } from "../src/app/windowPresets";
import { presetFileName, windowPresets } from "../src/state/constants";

afterEach(() => vi.restoreAllMocks());

describe("presetIcons", () => {
  it.each([
    [[], []],
    [["a"], ["a", "a", "a"]],
    [
      ["a", "b"],
      ["a", "b", "b"],
    ],
    [
      ["a", "b", "c", "d", "e"],
      ["a", "c", "e"],
    ],
    [
      ["a", "b", "c", "d"],
      ["a", "c", "d"],
    ],
  ])("%j → %j", (frames, icons) => expect(presetIcons(frames)).toEqual(icons));
});

describe("loadWindowPresets", () => {
  it("sends the file names, keeps found paths and icons, drops the rest", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const asked: string[] = [];
    const framesAsked: [string, number | undefined, number | undefined][] = [];
    const backend = {
      playback: {
        resolveWindowPresetPath: vi.fn(async (name: string) => {
          asked.push(name);
          if (name === "tarvix_preset_C.wt") throw new Error("Preset not found: tarvix_preset_C.wt");
          if (name === "tarvix_preset_D.wt") return "";
          return `/res/preset-windows/${name}`;
        }),
        getWindowPlotFrames: vi.fn(async (path: string, w?: number, h?: number) => {
          framesAsked.push([path, w, h]);
          if (path.endsWith("factory_flat.wt")) return ["flat0"];
          if (path.endsWith("tarvix_preset_B.wt")) throw new Error("Invalid WT file");
          if (path.endsWith("Tarvix_preset_A.wt")) return [];
          return ["g0", "g1", "g2"];
        }),
      },
    } as never;

    const { paths, icons } = await loadWindowPresets(backend);
    expect(asked).toEqual(windowPresets.map(presetFileName));
    expect(asked[0]).toBe("factory_flat.wt");
    expect(Object.keys(paths)).toEqual(["flat", "gaussian", "preset-a", "preset-b"]);
    expect(framesAsked.every(([, w, h]) => w === 160 && h === 120)).toBe(true);
    expect(framesAsked).toHaveLength(4);
    expect(icons).toEqual({ flat: ["flat0", "flat0", "flat0"], gaussian: ["g0", "g1", "g2"] });
  });
});
