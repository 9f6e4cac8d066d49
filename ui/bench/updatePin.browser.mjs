// updatePin per call in Chromium at 2,000 and 20,000 points, each loop mode (the vitest bench's corpus).
//   node bench/updatePin.browser.mjs      (CHROMIUM_PATH)
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log("updatePin browser bench skipped: needs chromium");
  process.exit(0);
}

const [bundle] = /** @type {import("rolldown").RolldownOutput[]} */ (
  await build({
    configFile: false,
    root: uiDir,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(uiDir, "bench/pinPage.ts"), formats: ["iife"], name: "pinPage", fileName: "pinPage" },
    },
  })
);
const code = bundle.output[0].code;

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return `median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  min ${v[0].toFixed(2)} ms  (${v.length} batches of 10)`;
};

const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();
await page.addScriptTag({ content: code });
const cases = [
  ["oneLoop without overlap", { mode: "oneLoop" }],
  ["oneLoop with overlap", { mode: "oneLoop", loopOverlap: true }],
  ["cloud", { mode: "cloud" }],
  ["cloud, one layer muted", { mode: "cloud", muteLayer: 2 }],
];
for (const n of [2000, 20000]) {
  for (const [name, options] of cases) {
    const times = await page.evaluate(
      ([n, o, calls]) => globalThis.pinBench.run(n, o, calls),
      [n, options, n > 5000 ? 60 : 200],
    );
    console.log(`updatePin ${n} points, ${name.padEnd(24)} ${stats(times)}`);
  }
}
await browser.close();
