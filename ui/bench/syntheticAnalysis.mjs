// Seeded random analyses for the browser benchmarks (the same corpus on every run) and the stand-in
// bridge's answers they share.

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

/** The analysis parameters prepare_audio answers with. */
export const benchParams = {
  window_size: 1024,
  hop_size: 256,
  fft_size: 1024,
  novelty_kernel: 33,
  novelty_filter: 5,
  novelty_threshold: 0.1,
  min_slice_length: 32,
  max_simultaneous_grains: 96,
};

/** The shell's answers every benchmark page needs: output rate, version and platform. */
export const shellAnswers = {
  get_output_sample_rate: 48000,
  "plugin:app|version": "1.0.26",
  "plugin:os|platform": "linux",
};
