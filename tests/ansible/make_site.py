#!/usr/bin/env python3
"""Writes one host's infected web site for the fleet test, with its truth.

    make_site.py SITE EXPECTED TRUTH --end-tag N --payload N [--clean N] [--odd-names]

SITE gets N pages infected after their end tag (some in capitals), N infected pages
without an end tag (the payload rule), one new variant, clean pages, a style sheet, a
period folder whose infected page the walk passes over, and with --odd-names pages
whose names carry markup and a byte that is not UTF-8. EXPECTED gets the same tree as
the repair must leave it, each page cut by the rules as documented: after the end
tag and the byte after it, or 50 bytes before the payload marker. TRUTH is a JSON
file of what a scan must count (pages searched, infected, new variants) and of each
page's expected status, by its name below SITE (the bytes of a name that is not UTF-8
in hex).
"""

import argparse
import json
import os

MARKER = b's.open (sys & "\\Kernel.vbs")'
PAYLOAD = b'filevbs1="'
SCRIPT = (b'<script language=vbscript>\r\n' + PAYLOAD + b'on error resume next"\r\n'
          b'Set fso = CreateObject("Scripting.FileSystemObject")\r\n' + MARKER + b'\r\n</script>\r\n')


def page(title, paragraphs, end_tag=True, capitals=False):
    body = b"".join(b"<p>%s</p>\r\n" % p for p in paragraphs)
    text = b"<html><head><title>%s</title></head>\r\n<body>\r\n%s</body>\r\n" % (title, body)
    if end_tag:
        text += b"</html>\r\n"
    return text.upper() if capitals else text


def cut(text):
    """Where the rules cut an infected page: 8 bytes from the end tag's start (the tag
    and the carriage return after it), else 50 bytes before the payload marker."""
    folded = text.lower()
    marker = folded.find(MARKER.lower())
    tag = folded.find(b"</html>")
    if 0 <= tag < marker:
        return text[:tag + 8]
    payload = folded.find(PAYLOAD.lower())
    if 0 <= payload < marker:
        return text[:max(payload - 50, 0)]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("expected")
    parser.add_argument("truth")
    parser.add_argument("--end-tag", type=int, required=True)
    parser.add_argument("--payload", type=int, required=True)
    parser.add_argument("--clean", type=int, default=3)
    parser.add_argument("--odd-names", action="store_true")
    parser.add_argument("--unreadable", action="store_true",
                        help="an infected page locked.htm that the test makes unreadable to the host's user")
    parser.add_argument("--paragraphs", type=int, default=3, help="paragraphs of text in each page")
    args = parser.parse_args()

    pages = {}  # name below the site (bytes) -> (content, expected content, status)

    def text(n, k):
        return [b"Paragraph %d of page %d: fresh bread, opening hours, the old mill." % (i, n)
                for i in range(k)]

    for n in range(args.end_tag):
        capitals = n % 4 == 3
        name = b"news/%d/page-%d.%s" % (n % 5, n, b"HTML" if capitals else b"htm")
        original = page(b"Page %d" % n, text(n, args.paragraphs), capitals=capitals)
        infected = original + (SCRIPT.upper() if capitals else SCRIPT)
        pages[name] = (infected, cut(infected), "infected")
    for n in range(args.payload):
        name = b"shop/item-%d.html" % n
        infected = page(b"Item %d" % n, text(n, args.paragraphs), end_tag=False) + SCRIPT
        pages[name] = (infected, cut(infected), "infected")
    odd = b"odd/new-variant.htm"
    pages[odd] = (b"<p>A page the worm got to in another way.\r\n" + MARKER + b"\r\n", None, "new_variant")
    for n in range(args.clean):
        pages[b"about-%d.htm" % n] = (page(b"About %d" % n, text(n, args.paragraphs)), None, "clean")
    if args.odd_names:
        for name in (b"<img src=x onerror=alert(1)>/a&b \"c\" 'd'.htm", b"caf\xe9.htm"):
            infected = page(b"Odd", text(0, 2)) + SCRIPT
            pages[name] = (infected, cut(infected), "infected")
    if args.unreadable:
        infected = page(b"Locked", text(0, 2)) + SCRIPT
        pages[b"locked.htm"] = (infected, None, "error")
    others = {
        b"styles.css": b"body { font-family: serif; }\r\n",
        b".drafts/infected.htm": page(b"Draft", text(0, 1)) + SCRIPT,  # a period folder: not walked
    }

    for root, items in ((args.site, 0), (args.expected, 1)):
        for name, value in pages.items():
            content = value[items] if items and value[items] is not None else value[0]
            write(root, name, content)
        for name, content in others.items():
            write(root, name, content)

    walked = list(pages.values())
    truth = {
        "files": len(walked),
        "infected": sum(1 for v in walked if v[2] in ("infected", "new_variant")),
        "errors": sum(1 for v in walked if v[2] == "error"),
        "new_variants": sum(1 for v in walked if v[2] == "new_variant"),
        "repaired": sum(1 for v in walked if v[1] is not None),
        "pages": {(name.decode() if is_utf8(name) else name.hex()): v[2] for name, v in pages.items()},
    }
    with open(args.truth, "w", encoding="utf-8") as stream:
        json.dump(truth, stream, indent=1, sort_keys=True)


def is_utf8(name):
    try:
        name.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def write(root, name, content):
    path = os.path.join(os.fsencode(root), name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(content)


if __name__ == "__main__":
    main()
