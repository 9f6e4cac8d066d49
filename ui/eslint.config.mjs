// Lint rules for the interface: TypeScript's recommended set and Solid's
// reactivity rules. Formatting is prettier's job.
import js from "@eslint/js";
import solid from "eslint-plugin-solid/configs/typescript";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "public/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    ...solid,
  },
  {
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "@typescript-eslint/no-explicit-any": ["error", { ignoreRestArgs: true }],
      // The package's index pulls in every one of its ~5,000 icons, each
      // compiled by the Solid transform in the build and in every test worker.
      "no-restricted-imports": [
        "error",
        { paths: [{ name: "lucide-solid", message: 'Import each icon from "lucide-solid/icons/<name>".' }] },
      ],
    },
  },
  {
    files: ["e2e/**/*.mjs", "bench/**/*.mjs", "scripts/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
