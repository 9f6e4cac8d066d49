/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

export default defineConfig({
  plugins: [solid()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Output names carry content hashes; dist/.vite/manifest.json says which
    // file each source became.
    manifest: true,
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: "node",
    // No test is judged by time; on a loaded machine the 5 s default fails heavy tables.
    testTimeout: 60000,
    // Worker threads that keep their module graph between files: no test file
    // relies on a fresh one, and the suite takes less than half the time.
    pool: "threads",
    isolate: false,
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
