// Seeded random analyses for the browser benchmarks: the same corpus on every run.

/** A linear congruential generator in [0, 1]. */
export function makeRandom(seed) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) >>> 0;
    return s / 0xffffffff;
  };
}

/** An analysis of `count` 512-frame segments at random points of the unit square. */
export function syntheticAnalysis(count, rnd) {
  return {
    segments: Array.from({ length: count }, (_, i) => ({ start: i * 512, end: i * 512 + 512 })),
    features: [],
    points: Array.from({ length: count }, () => [rnd() * 2 - 1, rnd() * 2 - 1]),
    positions: Array.from({ length: count }, (_, i) => i / count),
    novelty: [],
    rms: Array.from({ length: count }, () => rnd()),
  };
}
