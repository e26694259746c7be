#!/usr/bin/env python3
"""Writes the manual page brevilon.1 from README.md, so that the page and
the README's command table never disagree.

    make_man.py README.md OUT.1 VERSION

The page takes README's "Command line" section: its first code block, the
usage of every command, becomes the synopsis, its paragraphs and lists the
description; "Images through pipes" and, where README has them, the other
sections of SECTIONS follow as sections of their own.
"""
import re
import sys


# README sections after the command line: (title, required).
SECTIONS = [
    ("Images through pipes", True),
    ("Getting files back from an image", False),
]


def section(text, title, required=True):
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not match:
        if not required:
            return None
        sys.exit("make_man: README.md has no section '%s'" % title)
    return match.group(1)


def split_synopsis(body):
    """The first code block of `body` and the text around it."""
    match = re.search(r"^```[^\n]*\n(.*?)^```[^\n]*\n", body, re.S | re.M)
    if not match:
        sys.exit("make_man: the command line section has no usage block")
    return match.group(1).rstrip("\n").split("\n"), body[:match.start()] + body[match.end():]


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
    usage, body = split_synopsis(section(text, "Command line"))
    lines = [
        '.TH BREVILON 1 "" "brevilon %s" "User Commands"' % version,
        ".SH NAME",
        "brevilon \\- copy, save and restore whole disks and partitions",
        ".SH SYNOPSIS",
        ".nf",
    ]
    lines += [roff_text(line) for line in usage]
    lines += [".fi", ".SH DESCRIPTION"]
    lines += convert(body)
    for title, required in SECTIONS:
        extra = section(text, title, required)
        if extra is not None:
            lines += [".SH " + title.upper()]
            lines += convert(extra)
    lines += [".SH FILES", ".TP", ".B /var/log/brevilon.debug.log",
              "the debug log (BREVILON_LOG names another file)",
              ".TP", ".B /usr/share/bash-completion/completions/brevilon",
              "the completion of commands, options, devices and image files in bash",
              ".SH SEE ALSO", "README.md in /usr/share/doc/brevilon"]
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
