#!/usr/bin/env python3
"""Writes the manual page brevilon.1 from README.md, so that the page and
the README's command table never disagree.

    make_man.py README.md OUT.1 VERSION

The page takes README's "Command line" section: its code block becomes the
synopsis, its paragraphs and lists the description; "Getting files back
from an image", where README has it, becomes a section of its own.
"""
import re
import sys


def section(text, title):
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not match:
        sys.exit("make_man: README.md has no section '%s'" % title)
    return match.group(1)


def optional_section(text, title):
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    return match.group(1) if match else None


def roff_text(line):
    """Markdown inline text as roff: code spans in bold, backslashes and
    leading dots escaped."""
    line = line.replace("\\", "\\e")
    line = re.sub(r"`([^`]*)`", r"\\fB\1\\fR", line)
    line = re.sub(r"\*\*([^*]*)\*\*", r"\\fB\1\\fR", line)
    if line.startswith(".") or line.startswith("'"):
        line = "\\&" + line
    return line


def convert(body):
    out = []
    in_code = False
    block = {"kind": None, "lines": []}

    def flush():
        if block["lines"]:
            out.append(".PP" if block["kind"] == "para" else ".IP \\(bu 2")
            # Joined first, so that a code span broken over two lines stays one.
            out.append(roff_text(" ".join(block["lines"])))
        block["kind"], block["lines"] = None, []

    for raw in body.splitlines():
        line = raw.rstrip()
        if line.startswith("```"):
            flush()
            out.extend([".fi", ".RE"] if in_code else [".RS 2", ".nf"])
            in_code = not in_code
            continue
        if in_code:
            out.append(roff_text(line) if line else "")
            continue
        if not line:
            flush()
            continue
        item = re.match(r"^- (.*)", line)
        if item:
            flush()
            block["kind"] = "item"
            block["lines"].append(item.group(1))
            continue
        if block["kind"] is None:
            block["kind"] = "para"
        block["lines"].append(line.strip())
    flush()
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    readme, target, version = sys.argv[1:]
    text = open(readme, encoding="utf-8").read()
    body = section(text, "Command line")
    lines = [
        '.TH BREVILON 1 "" "brevilon %s" "User Commands"' % version,
        ".SH NAME",
        "brevilon \\- copy, save and restore whole disks and partitions",
        ".SH SYNOPSIS",
        ".B brevilon",
        "(no job word, at a terminal: the interactive flow)",
        ".SH DESCRIPTION",
    ]
    lines += convert(body)
    restore_files = optional_section(text, "Getting files back from an image")
    if restore_files:
        lines += [".SH GETTING FILES BACK FROM AN IMAGE"] + convert(restore_files)
    lines += [".SH FILES", ".TP", ".B /var/log/brevilon.debug.log",
              "the debug log (BREVILON_LOG names another file)",
              ".SH SEE ALSO", "README.md of the source tree"]
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
