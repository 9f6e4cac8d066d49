// The drawing and path code the browser benchmark runs in the page.
export { drawOverlay, drawOverview } from "../src/waveform/draw";
export { drawOverviewPerBin } from "./overviewReference";
export { buildFollowPaths } from "../src/contour/followPaths";
