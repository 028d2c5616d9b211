#!/usr/bin/env python3
"""Writes the web tree the console benchmark scans: sites of folders of pages.

    make_web_tree.py ROOT [PAGES] [MEGABYTES] [OTHERS]
                    (52,000 pages, 1,100 MB, 3 other files a folder by default)

Forty pages a folder, one folder in forty named with a leading period (the walk passes
over it), OTHERS small files the mask does not match in every folder, page sizes from 2 KB to
a few MB around the mean that the total asks for. A few hundred pages are infected: most
are cut by the end tag rule, some by the payload rule, a few are new variants. The same
arguments always give the same tree; ROOT/.complete marks a finished one, which is kept.
"""

import os
import random
import sys

MARKER = b's.open (sys & "\\Kernel.vbs")'
SCRIPT_PAYLOAD = b'<script language=vbscript>\r\nfilevbs1="on error resume next"\r\n'
PAGES_PER_FOLDER = 40
FOLDERS_PER_SITE = 50


def text_block(rng, size):
    words = [b"<p>", b"</p>\r\n", b"Opening ", b"hours ", b"<a href=\"index.html\">", b"news ", b"</a> ",
             b"KERNEL ", b"sys ", b"Open ", b"(sys & ", b"vbs ", b"<div class=\"item\">", b"</div>\r\n",
             b"\xc3\xa9t\xc3\xa9 ", b"Price: 12.50 ", b"<img src=\"logo.png\"> "]
    parts, length = [], 0
    while length < size:
        word = rng.choice(words)
        parts.append(word)
        length += len(word)
    return b"".join(parts)[:size]


def main():
    root = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 52000
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 1100
    others = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    stamp = os.path.join(root, ".complete")
    # Trees made before OTHERS could be chosen stay valid.
    wanted = f"{pages} {megabytes}" + (f" {others}" if others != 3 else "") + "\n"
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        print(f"tree: {root} (kept)")
        return

    rng = random.Random(42)
    base = text_block(rng, 8 << 20)
    mean = megabytes * 1_000_000 // pages
    folders = (pages + PAGES_PER_FOLDER - 1) // PAGES_PER_FOLDER
    written = infected = skipped = 0
    for folder in range(folders):
        site, number = divmod(folder, FOLDERS_PER_SITE)
        name = f".cache{number:02d}" if folder % 40 == 39 else f"section{number:02d}"
        path = os.path.join(root, f"site{site:02d}", name)
        os.makedirs(path, exist_ok=True)
        extras = ["style.css", "logo.png", "robots.txt"][:others]
        extras += [f"image{n:02d}.png" for n in range(others - len(extras))]
        for extra in extras:
            with open(os.path.join(path, extra), "wb") as out:
                out.write(base[:2000])
        for page in range(PAGES_PER_FOLDER):
            # Mostly near the mean, now and then a big one.
            size = int(rng.expovariate(1 / max(mean - 7000, 1000))) + 2000
            if rng.random() < 0.002:
                size = rng.randint(1 << 20, 4 << 20)
            start = rng.randrange(0, len(base) - min(size, len(base) - 1))
            body = base[start:start + size]
            kind = rng.random()
            if kind < 0.004:
                content = b"<html><head></head><body>\r\n" + body + b"\r\n</body>\r\n</html>\r\n" + \
                          SCRIPT_PAYLOAD + MARKER + b"\r\n</script>\r\n"
            elif kind < 0.0055:
                content = b"<html><body>\r\n" + body + SCRIPT_PAYLOAD + MARKER + b"\r\n</script>\r\n"
            elif kind < 0.006:
                content = b"<html><body>\r\n" + body + b"<script>" + MARKER + b"</script>\r\n"
            else:
                content = b"<html><head></head><body>\r\n" + body + b"\r\n</body>\r\n</html>\r\n"
            suffix = ".htm" if page % 5 == 0 else ".html"
            with open(os.path.join(path, f"page{page:02d}{suffix}"), "wb") as out:
                out.write(content)
            written += len(content)
            if name.startswith("."):
                skipped += 1
            elif kind < 0.006:
                infected += 1
    with open(stamp, "w") as out:
        out.write(wanted)
    print(f"tree: {root}: {folders * (PAGES_PER_FOLDER + others)} files, {folders * PAGES_PER_FOLDER} pages ({skipped} in period folders), "
          f"{written / 1e6:.0f} MB, {infected} infected pages outside period folders")


if __name__ == "__main__":
    main()
