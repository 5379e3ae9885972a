#!/usr/bin/python3
"""windows_readme: README.txt of the Windows release zip, made from README.md.

    tools/lib/windows_readme.py README.md README.txt

Takes the introduction and the sections that a Windows administrator needs
(SECTIONS, the Windows guide first), and writes them as plain text: headings
underlined, code set off by indentation, tables as aligned columns or, when
too wide for that, one entry per row; inline marks (`code`, **bold**, links)
are dropped. The output is UTF-8 with a byte-order mark and CR LF line ends,
so that Notepad shows it right. A section missing from README.md is an error,
so that the two cannot drift apart unnoticed.
"""

import re
import sys
import textwrap
import unicodedata

SECTIONS = [
    "On Windows",
    "How win-acme calls it",
    "Options and environment variables",
    "The credentials file",
    "Exit statuses",
]
WIDTH = 100  # widest line a table may take in column form

HEADING = re.compile(r"^(#{1,3}) (.+?)\s*$")
FENCE = re.compile(r"^(\s*)```")
TABLE_RULE = re.compile(r"^\|?(\s*:?-+:?\s*\|)*\s*:?-+:?\s*\|?$")


class ReadmeError(Exception):
    pass


def split_sections(markdown):
    """(title, introduction lines, {level-2 heading: lines after it})"""
    lines = markdown.splitlines()
    if not lines or not lines[0].startswith("# "):
        raise ReadmeError("README.md does not begin with a '# ' title")
    title, intro, sections, current = lines[0][2:].strip(), [], {}, None
    in_fence = False
    for line in lines[1:]:
        if FENCE.match(line):
            in_fence = not in_fence
        if not in_fence and line.startswith("## "):
            current = line[3:].strip()
            sections[current] = []
        elif current is None:
            intro.append(line)
        else:
            sections[current].append(line)
    return title, intro, sections


def inline(text):
    text = re.sub(r"<!--.*?-->", "", text)
    text = re.sub(r"\[([^\]]+)\]\(([^)\s]+)\)", r"\1 (\2)", text)
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    text = re.sub(r"`([^`]+)`", r"\1", text)
    return text.replace("\\|", "|")


def display_width(text):
    width = 0
    for c in text:
        if unicodedata.combining(c) or c in "\u200d\ufe0e\ufe0f":
            continue
        width += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return width


def pad(text, width):
    return text + " " * (width - display_width(text))


def table_cells(line):
    line = line.strip()
    if line.startswith("|"):
        line = line[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    return [inline(c.strip()) for c in re.split(r"(?<!\\)\|", line)]


def render_table(rows, indent):
    header, body = rows[0], rows[1:]
    columns = len(header)
    widths = [max(display_width(r[i]) if i < len(r) else 0 for r in rows)
              for i in range(columns)]
    if len(indent) + sum(widths) + 2 * (columns - 1) <= WIDTH:
        out = []
        for n, row in enumerate(rows):
            cells = [pad(row[i] if i < len(row) else "", widths[i]) for i in range(columns)]
            out.append((indent + "  ".join(cells)).rstrip())
            if n == 0:
                out.append(indent + "  ".join("-" * w for w in widths))
        return out
    # Too wide: each row as its first cell, the others indented below it.
    out = []
    for row in body:
        out.append(indent + row[0])
        for i in range(1, min(columns, len(row))):
            if not row[i]:
                continue
            text = row[i] if columns == 2 else "%s: %s" % (header[i], row[i])
            out.extend(textwrap.wrap(text, WIDTH - len(indent) - 4, break_on_hyphens=False,
                                     initial_indent=indent + "    ",
                                     subsequent_indent=indent + "    "))
        out.append("")
    return out


def render(lines, level_offset=0):
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        if fence:
            indent = fence.group(1)
            i += 1
            while i < len(lines) and not FENCE.match(lines[i]):
                code = lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip()
                out.append((indent + "    " + code).rstrip())
                i += 1
            if i == len(lines):
                raise ReadmeError("unclosed code block")
            i += 1
            continue
        heading = HEADING.match(line)
        if heading:
            text = inline(heading.group(2))
            mark = "=" if len(heading.group(1)) + level_offset <= 2 else "-"
            out.extend(["", text, mark * display_width(text), ""])
            i += 1
            continue
        if line.lstrip().startswith("|"):
            indent = line[:len(line) - len(line.lstrip())]
            rows = []
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                if not TABLE_RULE.match(lines[i].strip()):
                    rows.append(table_cells(lines[i]))
                i += 1
            out.extend(render_table(rows, indent))
            continue
        # A paragraph: inline marks may run over a line end.
        start = i
        while i < len(lines) and lines[i].strip() and not (
                FENCE.match(lines[i]) or HEADING.match(lines[i])
                or lines[i].lstrip().startswith("|")):
            i += 1
        if i == start:
            out.append("")
            i += 1
            continue
        out.extend(l.rstrip() for l in inline("\n".join(lines[start:i])).split("\n"))
    return out


def windows_readme(markdown):
    title, intro, sections = split_sections(markdown)
    missing = [name for name in SECTIONS if name not in sections]
    if missing:
        raise ReadmeError("README.md has no section " + ", ".join("'## %s'" % m for m in missing))
    out = ["=" * display_width(title), title, "=" * display_width(title)]
    out.extend(render(intro))
    for name in SECTIONS:
        out.extend(render(["## " + name] + sections[name]))
    # One blank line between blocks, none at the ends.
    text = []
    for line in out:
        if line == "" and (not text or text[-1] == ""):
            continue
        text.append(line)
    while text and text[-1] == "":
        text.pop()
    return "\ufeff" + "\r\n".join(text) + "\r\n"


def main(argv):
    if len(argv) != 3:
        print("usage: windows_readme.py README.md README.txt", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            text = windows_readme(f.read())
    except (OSError, UnicodeDecodeError, ReadmeError) as e:
        print("windows_readme: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    with open(argv[2], "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
