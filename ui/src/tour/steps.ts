/** The steps of the onboarding tour and its three follow-ups. */
import type { PlayMode } from "../state/types";

export type TourSide = "top" | "bottom" | "left" | "right";
export type TourAlign = "start" | "center";

export interface TourStep {
  /** Value of the element's `data-tour` attribute. */
  anchor: string;
  title: string;
  description: string;
  side: TourSide;
  align: TourAlign;
}

export const anchorSelector = (anchor: string) => `[data-tour='${anchor}']`;

const step = (anchor: string, title: string, description: string, side: TourSide, align: TourAlign): TourStep => ({
  anchor,
  title,
  description,
  side,
  align,
});

export const mainTourSteps: readonly TourStep[] = [
  step(
    "main-left-panel",
    "UI Overview",
    "Left panel: realtime controls and analysis parameters. This is where you shape segmentation and playback behavior.",
    "right",
    "start",
  ),
  step(
    "main-canvas-panel",
    "Map + Playback Area",
    "Center panel: map, waveform, transport, and capture tools. Your analysis appears as points here.",
    "left",
    "start",
  ),
  step(
    "choose-file",
    "1) Select Audio File",
    "Choose your source audio first. Tarvix will use this as input for segmentation.",
    "bottom",
    "center",
  ),
  step(
    "run-analysis",
    "2) Run Analysis",
    "Run Analysis creates the micro-sound point cloud from the selected file using the current analysis settings.",
    "bottom",
    "center",
  ),
  step(
    "analysis-presets",
    "3) Analysis Presets",
    "Use presets A-E to quickly bias segmentation toward novelty, transients, fragments, or loop-locked behavior.",
    "right",
    "center",
  ),
  step(
    "waveform-overview",
    "4) Waveform Overview",
    "This strip shows timeline energy and active segment movement per layer, so you can read playback at a glance.",
    "top",
    "center",
  ),
  step(
    "waveform-actions",
    "5) Waveform Actions",
    "Click on the waveform to jump/select position and quickly audition different moments in the source.",
    "top",
    "center",
  ),
  step(
    "transport-panel",
    "6) Transport",
    "Start playback, manage looping direction, open options, and control recording/export from the transport section.",
    "top",
    "center",
  ),
  step(
    "play-modes",
    "7) Play Modes",
    "Switch between One Shot, One Loop, and Cloud modes to change how segments are triggered and sustained.",
    "top",
    "center",
  ),
];

const realtimeTexts: Record<PlayMode, [string, string, string, string, string, string]> = {
  oneShot: [
    "7) Realtime Controls · One Shot",
    "You are in One Shot mode. Realtime controls shape retrigger behavior and envelope focus per triggered event.",
    "Retrigger Rate",
    "Increase for denser one-shot triggering around the current region. Lower values create sparser punctuated playback.",
    "Shot Radius",
    "Expand radius to pull from a wider neighborhood of points. Tight radius locks to local micro-variation.",
  ],
  oneLoop: [
    "7) Realtime Controls · One Loop",
    "You are in One Loop mode. Realtime controls steer loop continuity, envelope length, and local point selection.",
    "Loop Crossfade",
    "Higher values smooth transitions between adjacent looped grains; lower values make boundaries more explicit.",
    "Loop Radius",
    "Set how far loop candidate points can deviate from the pin neighborhood while preserving loop flow.",
  ],
  cloud: [
    "7) Realtime Controls · Cloud",
    "You are in Cloud mode. Realtime controls are your primary performance surface for density, aperture, and envelope behavior.",
    "Cloud Density",
    "Adjust event density in real time while listening. High density thickens texture; low density reveals grain detail.",
    "Cluster Iris",
    "Iris controls the aperture around the pin. Wider values increase spread and diversity; tighter values focus locality.",
  ],
};

export function realtimeTourSteps(mode: PlayMode): TourStep[] {
  const [modeTitle, modeText, densityTitle, densityText, irisTitle, irisText] = realtimeTexts[mode];
  return [
    step("realtime-controls", modeTitle, modeText, "right", "start"),
    step("realtime-cloud-density", densityTitle, densityText, "right", "center"),
    step("realtime-cluster-iris", irisTitle, irisText, "right", "center"),
  ];
}

export const envelopeTourSteps: readonly TourStep[] = [
  step(
    "envelope-controls",
    "Envelope Controls",
    "Envelope features shape each grain's amplitude profile, duration logic, and timbral continuity.",
    "right",
    "start",
  ),
  step(
    "envelope-presets",
    "Envelope Presets + Import",
    "Pick a preset shape or import a custom WT/WAV envelope for direct character changes.",
    "right",
    "center",
  ),
  step(
    "envelope-duration",
    "Envelope Duration",
    "Set envelope length as musical divisions or segment-relative duration for tempo-linked or source-linked behavior.",
    "right",
    "center",
  ),
  step(
    "envelope-deviation",
    "Envelope Deviation",
    "Introduce controlled spread in envelope duration to avoid static repetition.",
    "right",
    "center",
  ),
  step(
    "envelope-morph",
    "Envelope Morph / Index",
    "Morph continuously across wavetable frames or select indexed frames for discrete contour stepping.",
    "right",
    "center",
  ),
];

export const mapTourSteps: readonly TourStep[] = [
  step(
    "map-canvas",
    "Map Interaction",
    "This 2D PCA canvas is your main navigation surface. Click to target regions, and Shift-drag to move points while editing.",
    "left",
    "start",
  ),
  step(
    "layout-menu",
    "Layout Menu",
    "Use Layout to expand/collapse map controls and switch between projection behaviors while exploring.",
    "left",
    "center",
  ),
  step(
    "zoom-controls",
    "Zoom Controls",
    "Cycle zoom to inspect clusters in detail or zoom out for macro navigation across the full point cloud.",
    "left",
    "center",
  ),
];
