#!/usr/bin/env python3
"""Counts the bytes of real web pages, to hold the marker search's commonness weights
(engine/folded_search.cpp) against them: for each class of bytes the weights tell apart,
its count per byte on the scale of the weights (a space = 100), and for each pattern the
program searches, the positions between its first and last whose byte sets (a letter in
both cases) the counts call rarest: the first of them is the search's middle anchor.

    python3 bench/html_byte_frequencies.py [FOLDER...]     (default: /usr/share/doc)

Pages are the files whose names hold ".htm", gzip-compressed ones included; links are
not followed.
"""

import collections
import gzip
import os
import string
import sys

LOWER = string.ascii_lowercase.encode()
COMMON = b"etaoinsrhl"
CLASSES = {
    "space": b" ",
    "a-z: etaoinsrhl": COMMON,
    "a-z: the others": bytes(b for b in LOWER if b not in COMMON),
    "A-Z": string.ascii_uppercase.encode(),
    "0-9": string.digits.encode(),
    "CR LF TAB": b"\r\n\t",
    'markup < > / " =': b'<>/"=',
    ". ,": b".,",
    "other controls": bytes(b for b in range(0x20) if b not in b"\r\n\t"),
    "0x80-0xFF": bytes(range(0x80, 0x100)),
}
CLASSES["other punctuation"] = bytes(
    b for b in range(0x20, 0x80) if not any(b in members for members in CLASSES.values()))
PATTERNS = ['s.open (sys & "\\Kernel.vbs")', "</html>", 'filevbs1="']


def pages(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                if ".htm" in name.lower() and os.path.isfile(path) and not os.path.islink(path):
                    yield path


def main():
    counts = collections.Counter()
    files = 0
    for path in pages(sys.argv[1:] or ["/usr/share/doc"]):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as page:
            counts.update(page.read())
        files += 1
    total = sum(counts.values())
    if total == 0:
        sys.exit("no web pages found")
    print(f"{files} pages, {total} bytes")
    space = counts[ord(" ")]
    for name, members in CLASSES.items():
        share = sum(counts[b] for b in members)
        print(f"  {name:20} {100 * share / total:6.2f} % of all bytes,"
              f" per byte {100 * share / len(members) / space:6.2f} (a space = 100)")
    for pattern in PATTERNS:
        def cost(ch):
            return sum(counts[b] for b in {ord(ch.lower()), ord(ch.upper())}) / total
        # The rarest first, the nearer the middle among equals.
        middle = sorted(range(1, len(pattern) - 1),
                        key=lambda i: (cost(pattern[i]), abs(2 * i - len(pattern))))
        ranked = ", ".join(f"{pattern[i]!r} at {i} ({100 * cost(pattern[i]):.3f} %)" for i in middle[:3])
        print(f"  {pattern!r}: rarest between its ends: {ranked}")


if __name__ == "__main__":
    main()
