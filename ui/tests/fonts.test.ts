/* Every character the interface prints has a glyph in a bundled font of each font stack it uses. */
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { fontCodePoints } from "./support/fontCmap";

const ui = join(__dirname, "..");
const css = (name: string) => readFileSync(join(ui, "src", "theme", name), "utf8");

interface Face {
  family: string;
  file: string;
  ranges: [number, number][] | null;
}

/** The @font-face rules of fonts.css: family, file under public/ and unicode ranges. */
function faces(): Face[] {
  return [...css("fonts.css").matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const family = /font-family:\s*"([^"]+)"/.exec(body)![1];
    const file = /url\("([^"]+)"\)/.exec(body)![1];
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1];
    const ranges = range
      ? range.split(",").map((r) => {
          const [a, b] = r.trim().replace(/^U\+/i, "").split("-");
          return [parseInt(a, 16), parseInt(b ?? a, 16)] as [number, number];
        })
      : null;
    return { family, file, ranges };
  });
}

/** The families of a font-family value, in order. */
const families = (stack: string) => stack.split(",").map((f) => f.trim().replace(/^"|"$/g, ""));

const rootStacks = () => {
  const root = /:root\s*{([^}]*)}/.exec(css("theme.css"))![1];
  return {
    sans: families(/\n\s*font-family:\s*([^;]+);/.exec(root)![1]),
    mono: families(/--font-mono:\s*([^;]+);/.exec(root)![1]),
  };
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

/** The non-ASCII characters of the interface's code outside comments (variation selectors and joiners aside). */
function printedCharacters(): Map<string, string> {
  const found = new Map<string, string>();
  for (const path of sourceFiles(join(ui, "src"))) {
    const code = readFileSync(path, "utf8")
      .replace(/\/\*[\s\S]*?\*\//g, "")
      .replace(/(^|[^:])\/\/.*$/gm, "$1");
    for (const ch of code.match(/[^\p{ASCII}]/gu) ?? []) {
      const cp = ch.codePointAt(0)!;
      if ((cp >= 0xfe00 && cp <= 0xfe0f) || (cp >= 0x200b && cp <= 0x200d)) continue;
      if (!found.has(ch)) found.set(ch, path.slice(ui.length + 1));
    }
  }
  return found;
}

describe("bundled fonts", () => {
  const all = faces();
  for (const { file } of all)
    if (!existsSync(join(ui, "public", file))) throw new Error(`missing public${file}: run npm run assets`);
  const maps = new Map(all.map((f) => [f.file, fontCodePoints(join(ui, "public", f.file))]));
  const drawnBy = (stack: string[], cp: number) =>
    all.some(
      (f) =>
        stack.includes(f.family) &&
        (f.ranges === null || f.ranges.some(([a, b]) => cp >= a && cp <= b)) &&
        maps.get(f.file)!.has(cp),
    );

  it("finds the characters the interface prints, the full-width asterisk of the zoom box among them", () => {
    const chars = printedCharacters();
    for (const ch of ["＊", "…", "✓", "▸", "•", "—", "⌘"]) expect(chars.has(ch), ch).toBe(true);
  });

  it.each(["sans", "mono"] as const)("draws every printed character in the %s stack", (which) => {
    const stack = rootStacks()[which];
    const missing = [...printedCharacters()]
      .filter(([ch]) => !drawnBy(stack, ch.codePointAt(0)!))
      .map(([ch, where]) => `${ch} (U+${ch.codePointAt(0)!.toString(16).toUpperCase()}, ${where})`);
    expect(missing).toEqual([]);
  });

  it("draws plain ASCII in the stack's own first family", () => {
    const { sans, mono } = rootStacks();
    for (const family of [sans[0], mono[0]]) {
      const own = all.filter((f) => f.family === family && f.ranges === null);
      expect(own.length, family).toBeGreaterThan(0);
      for (let cp = 0x20; cp < 0x7f; cp++) expect(maps.get(own[0].file)!.has(cp), `${family} U+${cp}`).toBe(true);
    }
  });
});
