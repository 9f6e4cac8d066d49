// Chromium as the browser tests launch it.
//
// A headless Chromium prewarms the address bar's popups as renderers of
// their own, laid out again at every viewport change: a few CPU-seconds per
// launch that no test looks at. Playwright disables features with one
// --disable-features switch and Chromium honours only the last one, so the
// switch here repeats Playwright's list; each launch checks that it still
// does.
import { readFileSync, readdirSync } from "node:fs";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

const playwrightDisabled = [
  "AvoidUnnecessaryBeforeUnloadCheckSync",
  "DestroyProfileOnBrowserClose",
  "HttpsUpgrades",
  "HttpsFirstBalancedModeAutoEnable",
  "LensOverlay",
  "MediaRouter",
  "PaintHolding",
  "SuppressFullscreenFromUnfocusedView",
  "ThirdPartyStoragePartitioning",
  "AvoidCorsURLLoaderRestartOnRedirect",
  "TcpPortRandomizationWin",
  "OptimizationHints",
  "NetworkTimeServiceQuerying",
  "AimEnabled",
  "PreconnectToSearch",
  "msForceBrowserSignIn",
  "msEdgeUpdateLaunchServicesPreferredVersion",
];
const unused = ["WebUIOmniboxPopup", "WebUIOmniboxAimPopup"];
const disableSwitch = "--disable-features=";

/** Features that one --disable-features list of `args` leaves out of the last one. */
export function featuresDropped(args) {
  const lists = args.filter((a) => a.startsWith(disableSwitch)).map((a) => a.slice(disableSwitch.length).split(","));
  if (lists.length < 2) return [];
  const last = new Set(lists.at(-1));
  return [...new Set(lists.slice(0, -1).flat())].filter((f) => f && !last.has(f));
}

// The command lines of this process's child browsers, from /proc.
function browserCommandLines() {
  const children = readdirSync("/proc/self/task").flatMap((task) =>
    readFileSync(`/proc/self/task/${task}/children`, "utf8").split(" ").filter(Boolean),
  );
  return children
    .map((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      } catch {
        return []; // ended meanwhile
      }
    })
    .filter((args) => args.includes("--remote-debugging-pipe"));
}

/**
 * Launches Chromium headless with the tests' switches (no sandbox, no GPU)
 * and `args`. Fails when Playwright disables a feature the list above lacks.
 */
export async function launchChromium({ args = [], ...options } = {}) {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    ...options,
    args: ["--no-sandbox", "--disable-gpu", ...args, disableSwitch + [...playwrightDisabled, ...unused].join(",")],
  });
  const dropped = browserCommandLines().flatMap(featuresDropped);
  if (dropped.length > 0) {
    await browser.close();
    throw new Error(`Playwright also disables ${dropped.join(", ")}: add them to ui/e2e/chromium.mjs`);
  }
  return browser;
}
