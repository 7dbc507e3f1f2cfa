#!/usr/bin/env python3
"""Writes a PDF of N Letter pages, each with its own compressed content stream
(a heading and a few lines of text), under a page tree of at most 64 kids per
node whose every node but the root names its /Parent: the input of the
whole-document benchmarks.

    python3 bench/make_pages.py N OUTPUT.pdf [--annots] [--freetext] [--crowd M]
                                             [--flat] [--xref-stream]

--annots gives every page a link to the next page, and every page but each
third one a note as well (the third pages hold only links). --freetext gives
every page a FreeText annotation with rich text in Helvetica (the input of
change-font and export-contents). --crowd M puts M FreeText annotations on the
first page, every tenth titled "aPage" with a pop-up of its own (the input of
remove-tagged). --flat puts every page straight under the root.
--xref-stream writes the cross-reference section as a stream, and the page
tree, page and annotation dictionaries in object streams of 100 objects.
"""
import sys
import zlib

FANOUT = 64
IN_OBJECT_STREAM = 100


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    args = sys.argv[3:]
    annots = "--annots" in args
    freetext = "--freetext" in args
    crowd = int(args[args.index("--crowd") + 1]) if "--crowd" in args else 0
    xref_stream = "--xref-stream" in args
    fanout = max(count, 1) if "--flat" in args else FANOUT
    objects = []  # index + 1 is the object number
    streams = set()  # objects that are streams (never in an object stream)

    def new(body=b"", stream=False):
        objects.append(body)
        if stream:
            streams.add(len(objects))
        return len(objects)

    def free_text(page, text, title, rect):
        rc = ('<?xml version="1.0"?><body xmlns="http://www.w3.org/1999/xhtml" '
              'style="font-size:12pt;font-family:Helvetica"><p>%s</p></body>' % text)
        return ("<< /Type /Annot /Subtype /FreeText /Rect [%s] /P %d 0 R /T (%s) /Contents (%s) "
                "/DA (/Helv 12 Tf 0 g) /RC (%s) >>" % (rect, page, title, text, rc)).encode()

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
        content = new(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream", True)
        page = new()
        kids = []
        if annots:
            kids.append(new())  # the link, filled in below: it points at the next page
            if i % 3 != 2:
                kids.append(new(("<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /P %d 0 R "
                                 "/Contents (Note on page %d) /T (Reviewer) >>" % (page, i + 1)).encode()))
        if freetext:
            kids.append(new(free_text(page, "Remark on page %d" % (i + 1), "Reviewer", "300 600 450 630")))
        if crowd and i == 0:
            for k in range(crowd):
                y = 50 + (k % 700)
                rect = "%d %d %d %d" % (300, y, 400, y + 14)
                if k % 10 == 0:
                    tagged = new(free_text(page, "Draft %d" % k, "aPage", rect))
                    kids.append(tagged)
                    kids.append(new(("<< /Type /Annot /Subtype /Popup /Rect [420 %d 560 %d] /Parent %d 0 R /P %d 0 R >>"
                                     % (y, y + 60, tagged, page)).encode()))
                else:
                    kids.append(new(free_text(page, "Remark %d" % k, "Reviewer", rect)))
        pages.append((page, content, kids))
    for i, (page, _, kids) in enumerate(pages):
        if annots:
            target = pages[(i + 1) % count][0]
            objects[kids[0] - 1] = ("<< /Type /Annot /Subtype /Link /Rect [72 72 200 90] /P %d 0 R /Border [0 0 0] "
                                    "/Dest [%d 0 R /Fit] >>" % (page, target)).encode()

    # Build the tree bottom-up: leaves are pages, inner nodes hold up to FANOUT
    # kids; every node's kids name it as their /Parent.
    level = [(num, 1) for num, _, _ in pages]
    parent_of = {}
    nodes = []
    while len(level) > 1 or not nodes:
        nxt = []
        for j in range(0, len(level), fanout):
            group = level[j : j + fanout]
            node = new()
            total = sum(c for _, c in group)
            for kid, _ in group:
                parent_of[kid] = node
            nodes.append((node, total, [k for k, _ in group]))
            nxt.append((node, total))
        level = nxt
    root = level[0][0]
    for node, total, kids in nodes:
        body = "/Type /Pages /Count %d /Kids [%s]" % (total, " ".join("%d 0 R" % k for k in kids))
        if node == root:
            # The root carries the shared resources and media box, inherited by every page.
            body += " /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >>" % font
        else:
            body += " /Parent %d 0 R" % parent_of[node]
        objects[node - 1] = ("<< %s >>" % body).encode()
    for num, content, kids in pages:
        extra = " /Annots [%s]" % " ".join("%d 0 R" % k for k in kids) if kids else ""
        objects[num - 1] = ("<< /Type /Page /Parent %d 0 R /Contents %d 0 R%s >>" % (
            parent_of[num], content, extra)).encode()
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % root

    with open(out, "wb") as f:
        f.write(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n" if xref_stream else b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        if xref_stream:
            write_with_streams(f, objects, streams, catalog)
        else:
            write_with_table(f, objects, catalog)


def write_with_table(f, objects, catalog):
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


def write_with_streams(f, objects, streams, catalog):
    # entries[num] = (type, field2, field3): 1 = at an offset, 2 = in an object stream.
    entries = {}
    pos = f.tell()
    loose = [num for num in range(1, len(objects) + 1) if num in streams]
    packed = [num for num in range(1, len(objects) + 1) if num not in streams]
    for num in loose:
        entries[num] = (1, pos, 0)
        chunk = b"%d 0 obj\n" % num + objects[num - 1] + b"\nendobj\n"
        f.write(chunk)
        pos += len(chunk)
    next_num = len(objects) + 1
    for j in range(0, len(packed), IN_OBJECT_STREAM):
        group = packed[j : j + IN_OBJECT_STREAM]
        stream_num = next_num
        next_num += 1
        header, body = [], b""
        for k, num in enumerate(group):
            header.append(b"%d %d" % (num, len(body)))
            body += objects[num - 1] + b"\n"
            entries[num] = (2, stream_num, k)
        head = b" ".join(header) + b"\n"
        data = zlib.compress(head + body, 6)
        entries[stream_num] = (1, pos, 0)
        chunk = (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d /Filter /FlateDecode >>\nstream\n"
                 % (stream_num, len(group), len(head), len(data)) + data + b"\nendstream\nendobj\n")
        f.write(chunk)
        pos += len(chunk)
    xref_num = next_num
    size = xref_num + 1
    entries[xref_num] = (1, pos, 0)
    rows = [bytes([0]) + (0).to_bytes(4, "big") + (65535).to_bytes(2, "big")]
    for num in range(1, size):
        t, a, b = entries[num]
        rows.append(bytes([t]) + a.to_bytes(4, "big") + b.to_bytes(2, "big"))
    data = zlib.compress(b"".join(rows), 6)
    f.write(b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Length %d /Filter /FlateDecode >>\nstream\n"
            % (xref_num, size, catalog, len(data)) + data + b"\nendstream\nendobj\n")
    f.write(b"startxref\n%d\n%%%%EOF\n" % pos)


if __name__ == "__main__":
    main()
