// @vitest-environment jsdom
/* The transport panel's controls: what each sends, and what it shows of the state it gets back. */
import { screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installPageStubs, renderPanel, settle, type PanelRig } from "./support/panelRig";

let rig: PanelRig | null = null;
const open = (opts?: Parameters<typeof renderPanel>[0]) => (rig = renderPanel(opts));

beforeAll(installPageStubs);
afterEach(() => {
  rig?.dispose();
  rig = null;
  vi.restoreAllMocks();
});

/** The menu entry (plain, radio, checkable or submenu) whose label, its first text, is `label`. */
const menuEntry = (label: string): Promise<HTMLElement> =>
  waitFor(() => {
    const found = [...document.querySelectorAll<HTMLElement>("[role^=menuitem]")].find(
      (el) => el.firstChild?.textContent === label,
    );
    if (!found) throw new Error(`no menu entry ${label}`);
    return found;
  });

/** Opens a menu by its button and walks the submenus down to an entry, then chooses it. */
async function choose(t: PanelRig, path: string[], trigger = "Options") {
  await t.user.click(screen.getByRole("button", { name: new RegExp(trigger), hidden: true }));
  for (const sub of path.slice(0, -1)) {
    const entry = await menuEntry(sub);
    entry.focus();
    await t.user.keyboard("{ArrowRight}");
  }
  await t.user.click(await menuEntry(path[path.length - 1]));
  await settle();
}

describe("options menu: radio entries", () => {
  it("Random Pan chosen again renews the pans and sends the mode while playing", async () => {
    const t = open({
      before: (s) => {
        s.transport.setSpatialisation("randomPan");
        s.transport.setRandomPans([0.25, -0.5]);
      },
    });
    await t.play();
    await choose(t, ["Spatialisation", "Random Pan"]);
    expect(t.s.transport.randomPans()).toEqual([]);
    expect(t.argsOf("set_spatialisation_mode")).toEqual([{ mode: "randomPan" }]);
  });

  it("the chosen seed chosen again advances the regeneration counter", async () => {
    const t = open();
    expect(t.s.map.plasmaSeed()).toBe(0.6);
    await choose(t, ["Contours", "0.6 (Default)"]);
    expect([t.s.map.plasmaSeed(), t.s.map.contourRegenerationNonce()]).toEqual([0.6, 1]);
    await choose(t, ["Contours", "0.9"]);
    expect([t.s.map.plasmaSeed(), t.s.map.contourRegenerationNonce()]).toEqual([0.9, 2]);
  });

  it("a MIDI output shown as chosen but unavailable is opened again when chosen again", async () => {
    const t = open({
      answers: {
        midi_list_outputs: [{ id: "3", name: "Synth" }],
        midi_status: { running: true, output_running: false, active_output: null, binding_count: 0 },
      },
    });
    await t.call("refreshMidiInputs");
    await t.call("selectMidiOutput", "3");
    expect(t.s.analysis.status()).toBe("MIDI output unavailable: Synth.");
    t.clear();
    await choose(t, ["MIDI IO", "MIDI Output", "Synth"]);
    expect(t.argsOf("midi_start_output")).toEqual([{ outputId: "3" }]);
  });
});
