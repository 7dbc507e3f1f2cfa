#!/usr/bin/env python3
"""Writes a PDF of N Letter pages, each with its own compressed content stream
(a heading and a few lines of text), under a page tree of at most 64 kids per
node: the input of number_bench.sh.

    python3 bench/make_pages.py N OUTPUT.pdf [--annots] [--flat]

--annots gives every page a link to the next page, and every page but each
third one a note as well (the input of delete_bench.sh: the third pages hold
only links). --flat puts every page straight under the root.
"""
import sys
import zlib

FANOUT = 64


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    annots = "--annots" in sys.argv[3:]
    fanout = max(count, 1) if "--flat" in sys.argv[3:] else FANOUT
    objects = []  # index + 1 is the object number

    def new(body=b""):
        objects.append(body)
        return len(objects)

    catalog = new()
    font = new(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pages = []
    for i in range(count):
        text = (
            "BT /F1 18 Tf 72 700 Td (Benchmark page %d of %d) Tj ET\n"
            "BT /F1 11 Tf 72 670 Td (Generated for timing the numbering against a plain rewrite.) Tj ET\n"
            "BT /F1 11 Tf 72 655 Td (Line three of page %d.) Tj ET\n" % (i + 1, count, i + 1)
        ).encode()
        data = zlib.compress(text, 6)
        content = new(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        page = new()
        kids = []
        if annots:
            kids.append(new())  # the link, filled in below: it points at the next page
            if i % 3 != 2:
                kids.append(new(("<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /P %d 0 R "
                                 "/Contents (Note on page %d) /T (Reviewer) >>" % (page, i + 1)).encode()))
        pages.append((page, content, kids))
    for i, (page, _, kids) in enumerate(pages):
        if annots:
            target = pages[(i + 1) % count][0]
            objects[kids[0] - 1] = ("<< /Type /Annot /Subtype /Link /Rect [72 72 200 90] /P %d 0 R /Border [0 0 0] "
                                    "/Dest [%d 0 R /Fit] >>" % (page, target)).encode()

    # Build the tree bottom-up: leaves are pages, inner nodes hold up to FANOUT kids.
    level = [(num, 1) for num, _, _ in pages]
    parent_of = {}
    while len(level) > 1 or not parent_of:
        nxt = []
        for j in range(0, len(level), fanout):
            group = level[j : j + fanout]
            node = new()
            total = sum(c for _, c in group)
            for kid, _ in group:
                parent_of[kid] = node
            objects[node - 1] = ("<< /Type /Pages /Count %d /Kids [%s] >>" % (
                total, " ".join("%d 0 R" % k for k, _ in group))).encode()
            nxt.append((node, total))
        level = nxt
    root = level[0][0]
    # The root carries the shared resources and media box, inherited by every page.
    objects[root - 1] = objects[root - 1][:-2] + (
        "/MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >> >>" % font).encode()
    for num, content, kids in pages:
        extra = " /Annots [%s]" % " ".join("%d 0 R" % k for k in kids) if kids else ""
        objects[num - 1] = ("<< /Type /Page /Parent %d 0 R /Contents %d 0 R%s >>" % (
            parent_of[num], content, extra)).encode()
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % root

    with open(out, "wb") as f:
        f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        pos = f.tell()
        for num, body in enumerate(objects, 1):
            offsets.append(pos)
            chunk = b"%d 0 obj\n" % num + body + b"\nendobj\n"
            f.write(chunk)
            pos += len(chunk)
        size = len(objects) + 1
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        f.write(b"".join(b"%010d 00000 n \n" % o for o in offsets))
        f.write(b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, catalog, pos))


if __name__ == "__main__":
    main()
