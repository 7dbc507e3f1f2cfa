#!/usr/bin/env python3
"""Writes a PDF of N Letter pages, each with its own compressed content stream
(a heading and a few lines of text), under a page tree of at most 64 kids per
node: the input of number_bench.sh.

    python3 bench/make_pages.py N OUTPUT.pdf
"""
import sys
import zlib

FANOUT = 64


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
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
        pages.append((new(), content))

    # Build the tree bottom-up: leaves are pages, inner nodes hold up to FANOUT kids.
    level = [(num, 1) for num, _ in pages]
    parent_of = {}
    while len(level) > 1 or not parent_of:
        nxt = []
        for j in range(0, len(level), FANOUT):
            group = level[j : j + FANOUT]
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
    for num, content in pages:
        objects[num - 1] = ("<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (parent_of[num], content)).encode()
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
