// What the window draws at its minimum size of 1440 x 900, in Chromium against
// the real tarvix-bridge after an analysis: the dial and play button colours,
// the postcard menu's Delete and the layout controls' icons at rest and under
// the pointer, the play-mode toggles, the dimmed envelope controls, and a map whose overlays
// (envelope thumbnail, zoom box, layout controls) never cover one another,
// with the postcards drawer open or shut, a header that keeps one line, and
// analysis fields whose texts and hints show whole (also at the start-up size).
//   BRIDGE=build/tarvix-bridge node --test e2e/look.e2e.mjs
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { analyseInto, openSession, skipReason, waitFor } from "./bridgeSession.mjs";
import { writeTestWav } from "./wav.mjs";

/** The rectangles of `selectors` (each the first match) that are drawn. */
const rects = (page, selectors) =>
  page.evaluate(
    (sels) =>
      sels
        .map((sel) => {
          const el = document.querySelector(sel);
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.height > 0
            ? { sel, left: r.left, top: r.top, right: r.right, bottom: r.bottom }
            : null;
        })
        .filter(Boolean),
    selectors,
  );

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function assertNoOverlap(page, what) {
  const found = await rects(page, [".window-thumb", ".zoom-indicator", ".grid-layout-controls"]);
  assert.ok(found.length === 3, `${what}: drawn ${found.map((r) => r.sel).join(", ")}`);
  for (let i = 0; i < found.length; i++)
    for (let j = i + 1; j < found.length; j++)
      assert.ok(!overlaps(found[i], found[j]), `${what}: ${found[i].sel} covers ${found[j].sel}`);
}

/** Every line box of the element's text: one per line it takes. */
const lineCount = (page, selector) =>
  page.$eval(selector, (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  });

describe("the window's look at 1440 x 900", { skip: skipReason(["load_source_slot"]) }, () => {
  let session;
  let page;

  before(async () => {
    session = await openSession({ prefix: "tarvix-look-" });
    page = session.page;
    const wav = `${session.work}/look.wav`;
    writeTestWav(wav);
    await analyseInto(session, wav, 0);
    await session.waitForStatus((s) => s.startsWith("Analysis complete"), "the analysis");
  });
  after(() => session?.close());

  it("draws dial arcs in coral over a faint track", async () => {
    const [track, value] = await page.$$eval(".transport-rate-dial:not([aria-disabled=true]) circle", (els) =>
      els.slice(0, 2).map((e) => {
        const s = getComputedStyle(e);
        return [s.stroke, s.strokeWidth];
      }),
    );
    assert.deepEqual(track, ["rgba(250, 235, 215, 0.14)", "3.3px"]);
    assert.deepEqual(value, ["rgb(255, 127, 80)", "3.75px"]);
  });

  it("gives each play-mode toggle at least 108 px in a transport row that still fits", async () => {
    const widths = await page.$$eval(".toggle-group__item", (els) => els.map((e) => e.getBoundingClientRect().width));
    assert.equal(widths.length, 3);
    for (const w of widths) assert.ok(w >= 108, `toggle ${w}px wide`);
    const fit = await page.evaluate(() => {
      const row = document.querySelector(".transport-row");
      const panel = document.querySelector(".transport-panel").getBoundingClientRect();
      const last = [...row.children].at(-1).getBoundingClientRect();
      return { over: row.scrollWidth - row.clientWidth, lastRight: last.right, panelRight: panel.right };
    });
    assert.ok(fit.over <= 0 && fit.lastRight <= fit.panelRight && fit.panelRight <= 1440, JSON.stringify(fit));
    const midi = (await rects(page, [".transport__corner-btns"]))[0];
    for (const other of await rects(page, [".transport-runtime-panel .switch", ".transport-row"]))
      assert.ok(!midi || !overlaps(midi, other), `the MIDI button covers ${other.sel}`);
  });

  it("colours the play button green while audio runs and red while it stops", async () => {
    const look = (classes) =>
      page.evaluate((cls) => {
        const b = document.querySelector(".transport-btn--play");
        const before = b.className;
        b.className = `icon-btn transport-btn--play ${cls}`;
        const s = getComputedStyle(b);
        const out = [s.backgroundColor, s.borderTopColor];
        b.className = before;
        return out;
      }, classes);
    assert.deepEqual(await look("active"), ["rgb(47, 71, 53)", "rgba(143, 209, 139, 0.7)"]);
    assert.deepEqual(await look("active stop ghost"), ["rgb(74, 47, 47)", "rgba(217, 120, 120, 0.7)"]);
  });

  it("dims the envelope controls the Flat preset disables", async () => {
    const dims = await page.$$eval("[data-envelope-control]", (els) =>
      els
        .filter((e) => e.matches(":disabled, [data-disabled]"))
        .map((e) => {
          let opacity = 1;
          for (let n = e; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
          return opacity;
        }),
    );
    assert.ok(dims.length >= 3, "toggle, duration and deviation disabled for Flat");
    for (const o of dims) assert.ok(o <= 0.45, `a disabled envelope control at opacity ${o}`);
  });

  it("keeps the thumbnail, the zoom box and the layout controls apart", async () => {
    await assertNoOverlap(page, "drawer shut");
    await page.click(".transport-btn--postcards");
    await waitFor(() => page.$(".postcards-drawer__content"), "the postcards drawer");
    await new Promise((r) => setTimeout(r, 600));
    await assertNoOverlap(page, "drawer open");
    await page.click(".grid-layout-controls__btn--layout");
    await assertNoOverlap(page, "drawer and layout controls open");
    await page.click(".grid-layout-controls__btn--layout");
    await page.keyboard.press("Escape");
  });

  it("keeps the drawer's height and the transport panel whole when a postcard fills a cell", async () => {
    // The drawer may be open from the test before.
    if (!(await page.$(".postcards-drawer__content"))) await page.click(".transport-btn--postcards");
    await waitFor(() => page.$(".postcards-drawer__content"), "the postcards drawer");
    await new Promise((r) => setTimeout(r, 300));
    const sizes = () =>
      page.evaluate(() => ({
        drawer: document.querySelector(".postcards-drawer__content").getBoundingClientRect().height,
        panelBottom: document.querySelector(".transport-panel").getBoundingClientRect().bottom,
        window: innerHeight,
      }));
    const empty = await sizes();
    // A postcard needs the pin on the map.
    const map = await page.locator("#canvas-2d-map").boundingBox();
    await page.mouse.click(map.x + map.width * 0.3, map.y + map.height * 0.3);
    await page.click(".postcard--empty");
    await waitFor(() => page.$(".postcard:not(.postcard--empty) .postcard__thumb"), "a saved postcard");
    const filled = await sizes();
    assert.ok(Math.abs(filled.drawer - empty.drawer) < 0.5, `drawer ${empty.drawer} -> ${filled.drawer} px high`);
    assert.ok(filled.panelBottom <= filled.window, `transport panel ends at ${filled.panelBottom} of ${filled.window}`);
  });

  it("colours the destructive postcard item and the map's overlay icons, at rest and under the pointer", async () => {
    // The layout controls open first: a press outside the postcard menu closes it.
    await page.click(".grid-layout-controls__btn--layout");
    await waitFor(
      () => page.$(".grid-layout-controls__btn--mode:not(.grid-layout-controls__btn--folded) svg"),
      "the mode button",
    );
    // The drawer and its postcard are left from the test before.
    await waitFor(() => page.$(".postcard:not(.postcard--empty)"), "a saved postcard");
    await page.click(".postcard:not(.postcard--empty)", { button: "right" });
    await waitFor(() => page.$(".postcard-menu__danger"), "the postcard menu");
    const colour = (sel) => page.$eval(sel, (e) => getComputedStyle(e).color);
    try {
      for (const { what, sel, hover, rest, hovered } of [
        {
          what: "Delete",
          sel: ".postcard-menu__danger",
          hover: ".postcard-menu__danger",
          rest: "rgb(239, 107, 107)",
          hovered: "rgb(255, 143, 143)",
        },
        {
          what: "a layout control's icon",
          sel: ".grid-layout-controls__btn--mode svg",
          hover: ".grid-layout-controls__btn--mode",
          rest: "rgb(50, 205, 50)",
          hovered: "rgb(127, 255, 0)",
        },
      ]) {
        await page.mouse.move(0, 0);
        assert.equal(await colour(sel), rest, `${what} at rest`);
        await page.hover(hover);
        assert.equal(await colour(sel), hovered, `${what} under the pointer`);
      }
    } finally {
      await page.keyboard.press("Escape");
      await page.click(".grid-layout-controls__btn--layout");
    }
  });

  it("keeps the header buttons on one line and a long status whole", async () => {
    // The map click of an earlier test started playback: Play would stop it, and the status read just after the
    // click would still be the earlier start's. Stopped first, so that the status is this Play's own.
    const play = ".transport-btn--play";
    const settled = () => waitFor(() => page.$eval(play, (e) => e.getAttribute("aria-disabled") !== "true"), "Play");
    if ((await page.$eval(play, (e) => e.classList.contains("active"))) === true) {
      await settled();
      await page.click(play);
      await session.waitForStatus("Playback stopped.", "audio off");
    }
    await settled();
    await page.click(play);
    const status = await session.waitForStatus((s) => s.startsWith("Audio enabled."), "audio on");
    assert.ok(status.length > 80, status);
    for (const sel of ['[data-tour="choose-file"]', '[data-tour="run-analysis"]'])
      assert.equal(await lineCount(page, sel), 1, `${sel} wraps`);
    const clip = await page.$eval(".canvas-header [data-status-label]", (e) => ({
      scrollWidth: e.scrollWidth,
      clientWidth: e.clientWidth,
      scrollHeight: e.scrollHeight,
      clientHeight: e.clientHeight,
    }));
    assert.ok(clip.scrollWidth <= clip.clientWidth, `status cut across: ${JSON.stringify(clip)}`);
    assert.ok(clip.scrollHeight <= clip.clientHeight, `status cut below: ${JSON.stringify(clip)}`);
    await page.click(".transport-btn--play");
  });

  it("shows the analysis fields' texts whole at the minimum and at the start-up size", async () => {
    const field = "#novelty-threshold";
    const before = await page.$eval(field, (e) => e.value);
    try {
      // A suggested threshold as prepare_audio answers it for a real file.
      await page.fill(field, "0.077487856");
      for (const viewport of [
        { width: 1440, height: 900 },
        { width: 1678, height: 946 },
      ]) {
        await page.setViewportSize(viewport);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const at = `at ${viewport.width} x ${viewport.height}`;
        const cut = await page.$$eval("[data-analysis-param]", (els) =>
          els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => `${e.id} "${e.value}"`),
        );
        assert.deepEqual(cut, [], `fields cut ${at}`);
        const hints = await page.$$eval(".analysis-field .controls__hint", (els) => els.length);
        for (let k = 1; k <= hints; k++) {
          const sel = `.analysis-field:nth-child(${k}) .controls__hint`;
          assert.equal(await lineCount(page, sel), 1, `${sel} wraps ${at}`);
        }
        const widths = await page.$$eval(".analysis-field", (els) =>
          els.map((f) => f.querySelector("input").getBoundingClientRect().width / f.getBoundingClientRect().width),
        );
        for (const w of widths) assert.ok(w >= 0.5 && w < 1, `an input ${w} of its field ${at}`);
      }
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.fill(field, before);
    }
  });
});
