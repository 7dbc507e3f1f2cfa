#!/usr/bin/env python3
"""Writes twelve-pages.pdf: a twelve-page Letter document with a heading and a
line of text on each page, the sample the README numbers.

    python3 samples/make_sample.py [OUTPUT.pdf]
"""
import sys
import zlib

PAGES = 12
WIDTH, HEIGHT = 612, 792

TOPICS = [
    "Why the stamp sits at the top left",
    "Opening the document",
    "The active view and its page",
    "Acquiring and releasing pages",
    "The page box",
    "Adding a FreeText annotation",
    "Contents, flags and title",
    "Update brackets and redraws",
    "Appearance streams",
    "Saving beside the target",
    "Reading the result back",
    "What the reader sees",
]


def text(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def page_content(n):
    lines = [
        "BT /F1 24 Tf 72 640 Td (%s) Tj ET" % text("Quillmark sample, page %d" % n),
        "BT /F2 13 Tf 72 600 Td (%s) Tj ET" % text(TOPICS[n - 1] + "."),
        "BT /F2 11 Tf 72 570 Td (%s) Tj ET"
        % text("This page is one of %d; the numbering command stamps it \"%d/%d\"." % (PAGES, n, PAGES)),
        "0.6 G 72 560 m 540 560 l S",
    ]
    return zlib.compress("\n".join(lines).encode("latin-1"), 9)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "twelve-pages.pdf"
    objects = {}
    # 1 catalog, 2 page tree, 3 and 4 fonts, then a page and its content per page.
    kids = [5 + 2 * i for i in range(PAGES)]
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Count %d /Kids [%s] >>" % (PAGES, " ".join("%d 0 R" % k for k in kids))).encode()
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"
    objects[4] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    for i in range(PAGES):
        page, content = kids[i], kids[i] + 1
        objects[page] = (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
            "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>" % (WIDTH, HEIGHT, content)
        ).encode()
        data = page_content(i + 1)
        objects[content] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"

    pdf = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(pdf)
        pdf += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(pdf)
    count = max(objects) + 1
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for num in range(1, count):
        pdf += b"%010d 00000 n \n" % offsets[num]
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)
    with open(out, "wb") as f:
        f.write(pdf)


if __name__ == "__main__":
    main()
