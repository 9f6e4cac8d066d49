#!/usr/bin/python3
"""Builds the user manual PDF from the Markdown chapters of docs/manual.

The chapters are the files NN-*.md, in the order of their numbers. Each is
turned into HTML (python3-markdown), the whole is laid out with a title page
and a table of contents and printed by WeasyPrint. Runs offline: images and
fonts come from the source tree and the system.

    build_manual.py --source docs/manual --version 1.2.3 --out a.pdf [--out b.pdf]
"""
import argparse
import html
import pathlib
import re
import shutil
import sys
import tempfile

try:
    import markdown
except ImportError:
    sys.exit("build_manual: the Python module markdown is missing (Debian package python3-markdown)")
try:
    import weasyprint
except ImportError:
    sys.exit("build_manual: the Python module weasyprint is missing (Debian package weasyprint)")

CHAPTER = re.compile(r"^\d\d-[a-z0-9-]+\.md$")


def chapters(source: pathlib.Path) -> list[pathlib.Path]:
    found = sorted(p for p in source.iterdir() if CHAPTER.match(p.name))
    if not found:
        sys.exit(f"build_manual: no chapters (NN-name.md) in {source}")
    return found


def slug(text: str) -> str:
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def chapter_html(path: pathlib.Path) -> tuple[str, list[tuple[int, str, str]]]:
    """The chapter's HTML and its headings (level, id, text) for the contents."""
    md = markdown.Markdown(
        extensions=["tables", "attr_list", "fenced_code", "sane_lists", "toc"],
        extension_configs={"toc": {"slugify": lambda value, _sep: f"{path.stem}-{slug(value)}"}},
    )
    body = md.convert(path.read_text(encoding="utf-8"))
    for src in re.findall(r'<img[^>]* src="([^"]+)"', body):
        if not (path.parent / html.unescape(src)).is_file():
            sys.exit(f"build_manual: {path.name} shows {src}, which does not exist")
    heads = []

    def walk(tokens):
        for t in tokens:
            heads.append((t["level"], t["id"], html.unescape(t["name"])))
            walk(t["children"])

    walk(md.toc_tokens)
    return body, heads


def contents(heads: list[tuple[int, str, str]]) -> str:
    rows = []
    for level, ident, text in heads:
        if level > 2:
            continue
        rows.append(f'<li class="toc-{level}"><a href="#{ident}">{html.escape(text)}</a></li>')
    return '<nav class="toc"><h1 class="toc-title">Contents</h1><ul>' + "".join(rows) + "</ul></nav>"


def cross_references(body: str, heads: list[tuple[int, str, str]]) -> str:
    """A chapter's title in italics becomes a link to that chapter."""
    titles = {html.escape(text, quote=False): ident for level, ident, text in heads if level == 1}

    def link(m):
        ident = titles.get(m.group(1))
        return f'<a class="xref" href="#{ident}">{m.group(0)}</a>' if ident else m.group(0)

    return re.sub(r"<em>([^<]+)</em>", link, body)


def document(source: pathlib.Path, version: str) -> str:
    parts, heads = [], []
    for path in chapters(source):
        body, found = chapter_html(path)
        parts.append(body)
        heads.extend(found)
    parts = [f'<section class="chapter">{cross_references(body, heads)}</section>' for body in parts]
    version_line = f"<p class=\"version\">Version {html.escape(version)}</p>" if version else ""
    title = (
        '<section class="title-page"><p class="maker">VQM</p><h1 class="title">Tarvix</h1>'
        f'<p class="subtitle">User Manual</p>{version_line}</section>'
    )
    return (
        '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Tarvix User Manual</title>'
        '<link rel="stylesheet" href="manual.css"></head><body>'
        + title
        + contents(heads)
        + "".join(parts)
        + "</body></html>"
    )


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--version", default="")
    parser.add_argument("--out", required=True, action="append", type=pathlib.Path)
    parser.add_argument("--html", type=pathlib.Path, help="also write the laid-out HTML here")
    args = parser.parse_args()

    source = args.source.resolve()
    text = document(source, args.version)
    if args.html:
        args.html.write_text(text, encoding="utf-8")
    # Written beside the targets first, so a failed run leaves no half file.
    first = args.out[0]
    first.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile(dir=first.parent, suffix=".pdf.tmp", delete=False) as tmp:
        tmp_path = pathlib.Path(tmp.name)
    try:
        weasyprint.HTML(string=text, base_url=str(source) + "/").write_pdf(str(tmp_path))
        tmp_path.chmod(0o644)
        tmp_path.replace(first)
    finally:
        tmp_path.unlink(missing_ok=True)
    for other in args.out[1:]:
        other.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(first, other)
    return 0


if __name__ == "__main__":
    sys.exit(main())
