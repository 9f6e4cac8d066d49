#!/usr/bin/env python3
"""Checks of the user manual (docs/manual/NN-*.md).

sections: the printed PDF (through pdftotext) holds every heading of the
  Markdown: chapter and section titles twice (the contents and the page),
  lower headings once.
names: every name the Markdown writes as inline code is one the program has:
  a command, argument key, event or parameter of the command contract, or a
  text of the program (a string or a JSX text of the interface under ui/src,
  a string of the back end under src/). A name of one word must be a whole
  text; a longer one may be part of a text. In a name, "…" stands for any text,
  as a value inserted into a message; a placeholder of a text ("${…}" in the
  interface, "{}" in the back end) matches it. Commands run through
  "tarvix-cli invoke NAME" in code blocks must be in the contract too.
status: every name the Markdown gives as what the status line shows (a name
  in a table column headed "status line", or one a sentence says the status
  line reads or shows) is a text of the interface under ui/src, which alone
  sets the status line, matched as in "names". A message of the back end
  appears there only inside an interface text ("Analysis failed: …").
"""
import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import unicodedata

CHAPTER = re.compile(r"^\d\d-[a-z0-9-]+\.md$")
FENCE = re.compile(r"^\s*(```|~~~)")
HOLE = "\x00"  # a value the program inserts into a text


def chapters(source: pathlib.Path) -> list[pathlib.Path]:
    return sorted(p for p in source.iterdir() if CHAPTER.match(p.name))


def prose_lines(path: pathlib.Path):
    """(line number, line) outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def code_blocks(path: pathlib.Path):
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            yield number, line


def plain(text: str) -> str:
    """Text as it prints: inline marks and links dropped, spaces collapsed."""
    text = re.sub(r"\{[:#.][^}]*\}\s*$", "", text)  # attribute lists
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("`", "").replace("**", "").replace("*", "")
    return normalise(text)


def normalise(text: str) -> str:
    text = unicodedata.normalize("NFKC", text)
    text = text.replace("\u2019", "'").replace("\u2018", "'").replace("\u201c", '"').replace("\u201d", '"')
    return re.sub(r"\s+", " ", text).strip()


def headings(source: pathlib.Path) -> list[tuple[str, int, int, str]]:
    out = []
    for path in chapters(source):
        for number, line in prose_lines(path):
            m = re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
            if m:
                out.append((path.name, number, len(m.group(1)), plain(m.group(2))))
    return out


def check_sections(args) -> list[str]:
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        return ["pdftotext not found: install the Debian package poppler-utils"]
    if not args.pdf.is_file():
        return [f"{args.pdf} does not exist: the build prints it (target tv_user_manual)"]
    run = subprocess.run([pdftotext, "-enc", "UTF-8", str(args.pdf), "-"], capture_output=True, text=True)
    if run.returncode != 0:
        return [f"pdftotext failed on {args.pdf}: {run.stderr.strip()}"]
    text = normalise(run.stdout)
    heads = headings(args.source)
    if len(heads) < 2:
        return [f"{args.source} has {len(heads)} headings"]
    problems = []
    for name, number, level, title in heads:
        wanted = 2 if level <= 2 else 1
        found = text.count(title)
        if found < wanted:
            problems.append(f"{name}:{number}: \"{title}\" is in the PDF {found} time(s), expected at least {wanted}")
    return problems


# --- names ------------------------------------------------------------------

TS_STRING = re.compile(r"\"((?:[^\"\\\n]|\\.)*)\"|'((?:[^'\\\n]|\\.)*)'|`((?:[^`\\]|\\.)*)`", re.S)
CPP_STRING = re.compile(r"\"((?:[^\"\\\n]|\\.)*)\"")
JSX_TEXT = re.compile(r">([^<>{}]*[A-Za-z][^<>{}]*)<")


def unescape(text: str) -> str:
    def one(m):
        c = m.group(1)
        if c.startswith("u"):
            return chr(int(c[1:], 16))
        return {"n": "\n", "t": "\t"}.get(c, c)

    return re.sub(r"\\(u[0-9a-fA-F]{4}|.)", one, text)


def template_text(text: str) -> str:
    """A template literal with each ${...} as a hole (nested braces included)."""
    out, i = [], 0
    while i < len(text):
        if text.startswith("${", i):
            depth, i = 1, i + 2
            while i < len(text) and depth:
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            out.append(HOLE)
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def interface_texts(root: pathlib.Path) -> set[str]:
    return ui_texts(root) | backend_texts(root)


def ui_texts(root: pathlib.Path) -> set[str]:
    texts = set()
    for path in (root / "ui" / "src").rglob("*"):
        if path.suffix not in (".ts", ".tsx") or ".test." in path.name or "generated" in path.parts:
            continue
        source = path.read_text(encoding="utf-8")
        for m in TS_STRING.finditer(source):
            if m.group(3) is not None:
                texts.add(unescape(template_text(m.group(3))))
            else:
                texts.add(unescape(m.group(1) if m.group(1) is not None else m.group(2)))
        if path.suffix == ".tsx":
            texts.update(normalise(t) for t in JSX_TEXT.findall(source))
    return {t for t in texts if t.strip()}


def backend_texts(root: pathlib.Path) -> set[str]:
    texts = set()
    for path in (root / "src").rglob("*"):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        for m in CPP_STRING.finditer(path.read_text(encoding="utf-8", errors="replace")):
            texts.add(unescape(m.group(1)).replace("{}", HOLE))
    return {t for t in texts if t.strip()}


def contract_names(contract: dict) -> set[str]:
    names = set(contract.get("parameters", {}))
    for command in contract.get("commands", []):
        names.add(command["name"])
        names.update(a["key"] for a in command.get("args", []))
        names.update(command.get("events", []))
    return names


def name_pattern(name: str) -> re.Pattern:
    """The name with each "…" as any text, standing alone in the text it is found in."""
    pieces = [re.escape(p) for p in name.split("\u2026")]
    body = "(?:.*?)".join(pieces)
    return re.compile(r"(?<![A-Za-z0-9_])" + body + r"(?![A-Za-z0-9_])", re.S)


class Texts:
    """The program's texts, each prepared once for the three ways a name can match."""

    # A hole takes one value, or the name's own "…" for it: never words of the
    # name around a "…" (the name would be another text's).
    HOLE_RE = "(?:\u2026|[^\u2026]+?)"

    def __init__(self, texts: set[str]):
        self.whole = {t.strip() for t in texts}
        # As the name may quote them: holes written as "…".
        self.quoted = [t.replace(HOLE, "\u2026") for t in texts]
        self.templates = []
        for t in texts:
            parts = t.split(HOLE)
            # A text that is mostly holes ("${a}/${b}") would stand for anything.
            if len(parts) > 1 and sum(c.isalpha() for c in "".join(parts)) >= 2:
                self.templates.append(re.compile(self.HOLE_RE.join(re.escape(p) for p in parts), re.S))

    def has(self, name: str) -> bool:
        # One word is a label of its own: the whole text, not a word inside one.
        if not re.search(r"\s|\u2026", name):
            return name in self.whole
        pattern = name_pattern(name)
        if any(pattern.search(t) for t in self.quoted):
            return True
        # The name as one instance of a text with values inserted.
        return any(t.fullmatch(name) for t in self.templates)


def text_matches(name: str, text: str) -> bool:
    return Texts({text}).has(name)


def check_names(args) -> list[str]:
    try:
        contract = json.loads(args.contract.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        return [f"cannot read the command contract {args.contract}: {error}"]
    known = contract_names(contract)
    commands = {c["name"] for c in contract.get("commands", [])}
    texts = Texts(interface_texts(args.root))
    problems, count = [], 0
    for path in chapters(args.source):
        for number, line in prose_lines(path):
            for name in re.findall(r"`([^`]+)`", line):
                count += 1
                if name in known or texts.has(name):
                    continue
                problems.append(f"{path.name}:{number}: `{name}` is neither in the command contract nor a text of the program")
        for number, line in code_blocks(path):
            for name in re.findall(r"tarvix-cli\s+invoke\s+([A-Za-z0-9_]+)", line):
                if name not in commands:
                    problems.append(f"{path.name}:{number}: tarvix-cli invoke {name}: no such command in the contract")
    if count == 0:
        problems.append(f"{args.source} writes no names as code: nothing was checked")
    return problems


# --- status -----------------------------------------------------------------

TABLE_SEPARATOR = re.compile(r"^\s*\|?\s*:?-{3,}")
CODE_OR_TEXT = re.compile(r"`[^`]+`|[^`]+")
# A sentence that says what the status line shows, up to the name.
STATUS_CLAIM = re.compile(r"\bstatus(?: line)?\b[^.;:]*\b(?:reads|shows|says|confirms)\b", re.I)
# Where the claim ends: a sentence, a clause after ";", or one joined by ", and".
SENTENCE_END = re.compile(r"[.!?;](?:\s|$)|,\s+and\b")


def table_cells(line: str) -> list[str]:
    """The cells of a table row; a "|" inside code does not split."""
    cells, cell = [], []
    for piece in CODE_OR_TEXT.findall(line.strip().strip("|")):
        if piece.startswith("`"):
            cell.append(piece)
            continue
        parts = piece.split("|")
        cell.append(parts[0])
        for part in parts[1:]:
            cells.append("".join(cell))
            cell = [part]
    cells.append("".join(cell))
    return [c.strip() for c in cells]


def status_names(path: pathlib.Path):
    """(line number, name) of each name the chapter gives as a text of the status line."""
    columns: list[int] = []
    header: str | None = None
    sentence = ""
    for number, line in prose_lines(path):
        if line.lstrip().startswith("|"):
            sentence = ""
            if TABLE_SEPARATOR.match(line) and header is not None:
                columns = [k for k, c in enumerate(table_cells(header)) if plain(c).lower() == "status line"]
            elif header is None:
                header = line
            else:
                cells = table_cells(line)
                for k in columns:
                    if k < len(cells):
                        for name in re.findall(r"`([^`]+)`", cells[k]):
                            yield number, name
            continue
        columns, header = [], None
        if not line.strip() or line.lstrip().startswith("#"):
            sentence = ""
            continue
        for piece in CODE_OR_TEXT.findall(line + " "):
            if piece.startswith("`"):
                if STATUS_CLAIM.search(sentence):
                    yield number, piece[1:-1]
                sentence += " name"
                continue
            ends = list(SENTENCE_END.finditer(piece))
            sentence = piece[ends[-1].end():] if ends else sentence + piece


def check_status(args) -> list[str]:
    texts = Texts(ui_texts(args.root))
    problems, count = [], 0
    for path in chapters(args.source):
        for number, name in status_names(path):
            count += 1
            if not texts.has(name):
                problems.append(f"{path.name}:{number}: `{name}` is given as a status line but is no text of the interface")
    if count == 0:
        problems.append(f"{args.source} quotes no status line: nothing was checked")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["sections", "names", "status"])
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--pdf", type=pathlib.Path)
    parser.add_argument("--contract", type=pathlib.Path)
    parser.add_argument("--root", type=pathlib.Path)
    args = parser.parse_args()
    if not chapters(args.source):
        print(f"no chapters (NN-name.md) in {args.source}", file=sys.stderr)
        return 1
    checks = {"sections": check_sections, "names": check_names, "status": check_status}
    problems = checks[args.check](args)
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print(f"manual {args.check}: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
