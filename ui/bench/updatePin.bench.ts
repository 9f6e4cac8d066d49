/*
 * The pin update over a large corpus, in each loop mode and with a muted
 * layer; and the top-N pick against the full stable sort it replaces. The
 * level stream's bytes per second while dragging are printed once.
 */
import { bench, describe } from "vitest";
import { topLevelIndexes } from "../src/pin/levels";
import { pinCorpus, type CorpusOptions } from "./pinCorpus";

const cases: [string, CorpusOptions][] = [
  ["oneLoop without overlap", { mode: "oneLoop" }],
  ["oneLoop with overlap", { mode: "oneLoop", loopOverlap: true }],
  ["cloud", { mode: "cloud" }],
  ["cloud, one layer muted", { mode: "cloud", muteLayer: 2 }],
];

for (const n of [2000, 20000]) {
  describe(`updatePin, ${n} points`, () => {
    for (const [name, options] of cases) bench(name, pinCorpus(n, options).update, { time: 2000 });
  });
}

for (const [name, options] of cases.slice(0, 3)) {
  const { vectorsPerFrame, bytesPerSecond } = pinCorpus(20000, options).streamBytesPerSecond();
  console.log(
    `level stream at 20000 segments, ${name}: ${vectorsPerFrame} vector per frame, ${(bytesPerSecond / 1e6).toFixed(2)} MB/s at 60 Hz`,
  );
}

describe("top 96 of 20000 levels", () => {
  const levels = Array.from({ length: 20000 }, (_, i) => Math.exp(-((i * 7919) % 20000) / 3000));
  bench("bounded heap pick", () => {
    topLevelIndexes(levels, 96);
  });
  bench("full stable sort", () => {
    levels
      .map((v, i) => [Math.max(0, v), i] as const)
      .sort((a, b) => b[0] - a[0])
      .slice(0, 96);
  });
});
