/*
 * The landscape seed as drawn: the chosen seed, mixed with a regeneration
 * counter once that counter has been raised.
 */
const fract = (x: number) => {
  const v = Math.sin(x) * 43758.5453;
  return v - Math.floor(v);
};

export function contourSeed(plasmaSeed: number, nonce: number): number {
  if (!(nonce > 0)) return plasmaSeed;
  const p = fract(127.1 * nonce + 311.7 * plasmaSeed);
  const q = fract(269.5 * nonce + 183.3 * plasmaSeed + 1.618);
  const m = 0.1 + (0.7 * p + 0.3 * q) * 1.9;
  return Math.min(2, Math.max(0.1, 0.35 * plasmaSeed + 0.65 * m));
}

export const seedChoices = [
  { value: "0.4", label: "0.4" },
  { value: "0.6", label: "0.6 (Default)" },
  { value: "0.9", label: "0.9" },
] as const;

export interface SeedActionInput {
  setPlasmaSeed(value: number): void;
  setContourRegenerationNonce(next: (n: number) => number): void;
  resetContourFollowPaths(): void;
  renderStatic(): void;
}

/** The "Contours" submenu's actions: choose a seed, or regenerate with the same one. */
export function makeContourSeedHandlers(input: SeedActionInput) {
  const regenerate = () => {
    input.setContourRegenerationNonce((n) => n + 1);
    input.resetContourFollowPaths();
    input.renderStatic();
  };
  return {
    selectContourSeed(value: string | number) {
      const seed = Number(value);
      if (!Number.isFinite(seed)) return;
      input.setPlasmaSeed(seed);
      regenerate();
    },
    regenerateContours: regenerate,
  };
}
