/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

// The shell serves these files under fixed keys, so the output names are fixed.
const scriptKey = "assets/index-DVNgRePO.js";
const styleKey = "assets/index-CJUCmPuE.css";

export default defineConfig({
  plugins: [solid()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: scriptKey,
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) => {
          const names = asset.names ?? [];
          if (names.some((n) => n.endsWith(".css"))) return styleKey;
          return "assets/[name]-[hash][extname]";
        },
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
