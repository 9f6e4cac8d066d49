/*
 * Release notes: Markdown to HTML with embedded HTML shown as text, then
 * sanitised to an allow-list, so nothing from the feed runs in the page.
 */
import DOMPurify from "dompurify";
import MarkdownIt from "markdown-it";

export const noReleaseNotes = "No release notes available.";

const markdown = new MarkdownIt({ html: false, linkify: false, typographer: false });

const allowedTags = [
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "p",
  "br",
  "hr",
  "ul",
  "ol",
  "li",
  "em",
  "strong",
  "del",
  "s",
  "code",
  "pre",
  "blockquote",
  "a",
  "table",
  "thead",
  "tbody",
  "tr",
  "th",
  "td",
];
const allowedAttributes = ["href", "title", "start"];

export function renderReleaseNotes(notes: string): string {
  return DOMPurify.sanitize(markdown.render(notes), {
    ALLOWED_TAGS: allowedTags,
    ALLOWED_ATTR: allowedAttributes,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  });
}

/** The notes to show: the handle's body, or the fallback when it is empty. */
export function releaseNotesText(body: string | undefined): string {
  return body ? body : noReleaseNotes;
}

/** The offered date, or now as ISO 8601 text when the feed gave none. */
export function releaseDateText(date: string | undefined, nowMs: number): string {
  return date ? date : new Date(nowMs).toISOString();
}

/** The date as the modal shows it: the text up to its first "T". */
export function shownDate(date: string): string {
  const t = date.indexOf("T");
  return t < 0 ? date : date.slice(0, t);
}
