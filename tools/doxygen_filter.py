#!/usr/bin/env python3
"""Doxygen's input filter for engine/zelk.h: the header's plain comments
become its API reference without changing the header.

A block of // lines directly above a declaration documents it (///), a
comment after a declaration on its line (and its continuation lines in the
same column) documents that member (///<), and the opening block documents
the file. Section rulers and the section titles
under them (followed by a blank line) stay plain comments.

Usage: doxygen_filter.py FILE (Doxygen calls it so); writes to standard output.
"""
import re
import sys

TRAILING = re.compile(r"^(\s*[^/\s].*?\S)(\s+)// (.*)$")
# A field line declaring several names ("fixed x, y, z;"): each gets the
# comment, all on the one line so that line numbers stay.
FIELDS = re.compile(r"^(\s*)([A-Za-z_][\w ]*?\s\**)(\w+(?:\[\w+\])?(?:,\s*\w+(?:\[\w+\])?)+);(\s*)// (.*)$")


def filtered(lines):
    out = []
    block = []
    first = True

    def flush(next_line):
        nonlocal first
        if not block:
            return
        documents = next_line is not None and next_line.strip() != "" \
            and not next_line.lstrip().startswith("#ifndef")
        if first:
            out.append("/// @file zelk.h")
            out.extend("///" + b.lstrip()[2:] for b in block)
            first = False
        elif documents and not any(set(b.strip()[2:].strip()) == {"-"} for b in block):
            out.extend(b.replace("//", "///", 1) for b in block)
        else:
            out.extend(block)
        block.clear()

    trailing_col = -1  # column of the last line's trailing comment, -1 none
    for line in lines:
        stripped = line.lstrip()
        if stripped.startswith("//"):
            # A trailing comment carried on to the next line, in its column.
            if not block and len(line) - len(stripped) == trailing_col:
                out.append(line.replace("//", "///<", 1))
                continue
            trailing_col = -1
            block.append(line)
            continue
        flush(line)
        trailing_col = line.find("// ") if not stripped.startswith("#") and "// " in line else -1
        m = FIELDS.match(line)
        if m:
            indent, kind, names, _, text = m.groups()
            out.append(indent + " ".join("%s%s; /**< %s */" % (kind, n.strip(), text)
                                         for n in names.split(",")))
            continue
        m = TRAILING.match(line)
        if m:
            line = "%s%s///< %s" % (m.group(1), m.group(2), m.group(3))
        out.append(line)
    flush(None)
    return out


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: doxygen_filter.py FILE\n")
        return 1
    with open(argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    sys.stdout.write("\n".join(filtered(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
