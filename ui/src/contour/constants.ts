/** Sizes, level tables and stroke styles of the contour landscape. */
export const baseGrid = 180;
export const minGrid = 80;

export interface LevelTable {
  divisions: number;
  pathLimit: number;
  ringBudget: number;
  minPointDistance: number;
  maxRings: number;
}

export const greyscaleTable: Readonly<LevelTable> = Object.freeze({
  divisions: 10,
  pathLimit: 24,
  ringBudget: 0,
  minPointDistance: 0,
  maxRings: 0,
});

/** The coloured landscape's table by anchor-point count. */
export function levelTableFor(n: number): LevelTable {
  const divisions = n < 3 ? 4 : n <= 4 ? 5 : n <= 9 ? 9 : Math.min(52, Math.max(10, Math.round(0.6 * n)));
  const pathLimit = n < 3 ? 10 : n <= 4 ? 12 : n <= 9 ? 28 : 64;
  const ringClass = n < 5 ? 0 : n <= 9 ? 1 : 2;
  return {
    divisions,
    pathLimit,
    ringBudget: [72, 128, 224][ringClass],
    minPointDistance: [0.008, 0.0045, 0.002][ringClass],
    maxRings: [24, 48, 160][ringClass],
  };
}

export const field = {
  scaleMin: 1.5,
  scaleMax: 12,
  spread: 0.75,
  phaseMeanX: 1.3,
  phaseMeanY: 0.7,
  phaseOverall: 2.5,
  offsetMean: 15,
  offsetSpread: 5,
  seedMin: 0.1,
  seedMax: 2,
  skew: [0.6, 2.2] as const,
  skewFewPoints: [0.9, 1.35] as const,
};

export const strokes = {
  lineWidth: 0.3,
  outer: "rgb(120,120,120)",
  outerOpacity: 0.2,
  greyMain: "rgb(140,140,140)",
  greyMainOpacity: 0.3,
  greyMainCss: "rgba(140,140,140,0.3)",
  colourFactor: 0.9,
};
