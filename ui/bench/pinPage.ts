/* The pin benchmark's page side: times pin updates in the browser's engine, in batches (its clock is coarse). */
import { pinCorpus, type CorpusOptions } from "./pinCorpus";

/** Milliseconds per call, one value per batch. */
function run(n: number, options: CorpusOptions, batches: number, batch = 10): number[] {
  const corpus = pinCorpus(n, options);
  for (let i = 0; i < 50; i++) corpus.update();
  const times: number[] = [];
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < batch; i++) corpus.update();
    times.push((performance.now() - t) / batch);
  }
  return times;
}

(globalThis as { pinBench?: unknown }).pinBench = { run };
