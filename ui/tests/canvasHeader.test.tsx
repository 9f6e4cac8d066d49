// @vitest-environment jsdom
/* The header strip's run button while an analysis runs or a session archive loads. */
import { describe, expect, it } from "vitest";
import type { CanvasHeaderProps } from "../src/app/AppUiContext";
import { canvasTitle } from "../src/app/CanvasHeader";
import { renderCanvasHeader } from "./support/canvasHeader";

function runButton(over: Partial<CanvasHeaderProps>) {
  const { run, unmount } = renderCanvasHeader({
    analysisEstimateLabel: () => "status",
    title: () => "Explore.",
    audioPath: () => "/a.wav",
    hasSegments: () => true,
    ...over,
  });
  const seen = [run.textContent, run.classList.contains("processing"), run.disabled];
  unmount();
  return seen;
}

describe("the run button", () => {
  it.each([
    ["idle", {}, ["Run Analysis", false, false]],
    ["analysing", { busy: () => true }, ["Stop Analysis", true, false]],
    ["loading a session", { sessionLoading: () => true }, ["Run Analysis", true, true]],
  ] as const)("%s", (_, over, expected) => expect(runButton(over)).toEqual(expected));
});

describe("title through an analysis run", () => {
  const analysed = { segments: [{ start: 0, end: 10 }], features: [], points: [], positions: [], novelty: [], rms: [] };
  const empty = { ...analysed, segments: [] };
  // A finished run hands the file to its layer and clears the chosen file: the header asks for the next one.
  it.each([
    ["nothing chosen", null, null, "Prepare."],
    ["a file chosen, not analysed", "/a.wav", empty, "Analyse."],
    ["a file chosen over an earlier analysis", "/b.wav", analysed, "Explore."],
    ["the run finished (no chosen file, segments shown)", null, analysed, "Prepare."],
  ])("%s: %s", (_what, path, analysis, title) => {
    expect(canvasTitle(path, analysis)).toBe(title);
  });
});
