// Writes the interface fonts as TrueType files under their fixed asset keys
// in public/assets/: Space Grotesk from @fontsource (WOFF2 → TTF with
// Debian's woff2_decompress) and JetBrains Mono Medium from Debian's
// fonts-jetbrains-mono. Files already up to date are left alone.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = join(root, "public", "assets");
const fontsource = join(root, "node_modules", "@fontsource", "space-grotesk", "files");

const spaceGrotesk = [
  [300, "SpaceGrotesk-Light-C1Nqs_QU.ttf"],
  [400, "SpaceGrotesk-Regular-DhyBADTE.ttf"],
  [600, "SpaceGrotesk-SemiBold-CYZJfp-p.ttf"],
];
const monoSource = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf";
const monoKey = "JetBrainsMonoNLNerdFont-Medium-BOmg7HyY.ttf";

const fail = (message) => {
  console.error(`fonts: ${message}`);
  process.exit(1);
};

const upToDate = (source, target) => existsSync(target) && statSync(target).mtimeMs >= statSync(source).mtimeMs;

mkdirSync(outDir, { recursive: true });

for (const [weight, key] of spaceGrotesk) {
  const source = join(fontsource, `space-grotesk-latin-${weight}-normal.woff2`);
  const target = join(outDir, key);
  if (!existsSync(source)) fail(`missing ${source}; run npm ci in ui/`);
  if (upToDate(source, target)) continue;
  const work = mkdtempSync(join(tmpdir(), "tarvix-fonts-"));
  try {
    const woff2 = join(work, "font.woff2");
    copyFileSync(source, woff2);
    try {
      execFileSync("woff2_decompress", [woff2], { stdio: ["ignore", "ignore", "inherit"] });
    } catch {
      fail("woff2_decompress failed or is missing (Debian package woff2)");
    }
    renameSync(join(work, "font.ttf"), target);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

if (!existsSync(monoSource)) fail(`missing ${monoSource} (Debian package fonts-jetbrains-mono)`);
const monoTarget = join(outDir, monoKey);
if (!upToDate(monoSource, monoTarget)) copyFileSync(monoSource, monoTarget);

// Neither family draws every character the interface prints (arrows, check
// marks, dingbats, the full-width asterisk of the zoom box), so a symbols
// family follows each in the stacks: subsets of Debian's DejaVu Sans and
// Droid Sans Fallback made with fontTools, each declared for its own ranges.
export const symbolFaces = [
  {
    source: "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    package: "fonts-dejavu-core",
    key: "TarvixSymbols-Sans.ttf",
    ranges:
      "U+A0-FF,U+370-3FF,U+2000-206F,U+2190-21FF,U+2200-22FF,U+2300-23FF,U+2500-257F,U+25A0-25FF,U+2600-26FF,U+2700-27BF",
  },
  {
    source: "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    package: "fonts-droid-fallback",
    key: "TarvixSymbols-Fullwidth.ttf",
    ranges: "U+FF01-FF5E",
  },
];

const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
for (const face of symbolFaces) {
  if (!existsSync(face.source)) fail(`missing ${face.source} (Debian package ${face.package})`);
  const target = join(outDir, face.key);
  if (upToDate(face.source, target)) continue;
  try {
    execFileSync(
      python,
      ["-m", "fontTools.subset", face.source, `--unicodes=${face.ranges}`, `--output-file=${target}`, "--no-hinting"],
      { stdio: ["ignore", "ignore", "inherit"] },
    );
  } catch {
    fail("fontTools could not subset the symbol fonts (Debian package python3-fonttools)");
  }
}
