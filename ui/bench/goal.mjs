// Summaries the browser benchmarks print: order statistics of a list of
// milliseconds, and one line with Tarvix's figure, the goal and their ratio.

/** Median, 90th percentile and maximum of a list of milliseconds. */
export function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))] ?? NaN;
  return { n: v.length, min: v[0] ?? NaN, median: at(0.5), p90: at(0.9), max: v[v.length - 1] ?? NaN };
}

export function stats(values) {
  const s = summary(values);
  const ms = (x) => `${x.toFixed(2)} ms`;
  return `n ${s.n}  min ${ms(s.min)}  median ${ms(s.median)}  p90 ${ms(s.p90)}  max ${ms(s.max)}`;
}

/** "name: Tarvix X ms, goal at most G ms, ratio R" (a ratio at most 1 meets the goal). */
export function goalLine(name, figureMs, goalMs) {
  const ratio = figureMs / goalMs;
  return `${name}: Tarvix ${figureMs.toFixed(2)} ms, goal at most ${goalMs} ms, ratio ${ratio.toFixed(2)}${ratio <= 1 ? "" : "  (over the goal)"}`;
}

/**
 * Runs `run(i)` for each of `count` builds in every round, the order reversed
 * every other round so neither build always meets the same load.
 */
export async function alternateRounds(rounds, count, run) {
  for (let round = 0; round < rounds; round++) {
    const order = Array.from({ length: count }, (_, i) => i);
    if (round % 2 === 1) order.reverse();
    for (const i of order) await run(i);
  }
}
