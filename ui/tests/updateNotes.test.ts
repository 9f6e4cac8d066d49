// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderReleaseNotes } from "../src/update/notes";

describe("release notes", () => {
  it("renders headings, lists, emphasis and code", () => {
    const html = renderReleaseNotes("# New\n\n- one *two* `three`\n\n```\ncode\n```");
    expect(html).toContain("<h1>New</h1>");
    expect(html).toContain("<li>one <em>two</em> <code>three</code></li>");
    expect(html).toContain("<pre><code>code\n</code></pre>");
  });

  it.each([
    ["<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"],
    ["<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
  ])("shows HTML in the notes as text: %s", (notes, shown) => {
    const html = renderReleaseNotes(notes);
    expect(html).toContain(shown);
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelector("img, script")).toBeNull();
  });

  it("drops javascript: links and keeps web links", () => {
    const bad = new DOMParser().parseFromString(renderReleaseNotes("[x](javascript:alert(1))"), "text/html");
    expect(bad.querySelector("a[href^='javascript']")).toBeNull();
    const good = new DOMParser().parseFromString(renderReleaseNotes("[site](https://example.org/a)"), "text/html");
    expect(good.querySelector("a")?.getAttribute("href")).toBe("https://example.org/a");
  });
});
