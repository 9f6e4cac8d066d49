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
