// Pages the light reader read and left in the file: the page calls of a
// command are answered from a small record (the page's box, its /Annots)
// instead of a qpdf object made of every page dictionary. Internal to host/pdf.
//
// A page is held when it is a loose object of the file whose /Annots is
// missing or a direct array of references; any other is handed to qpdf at
// open. The box, the annotation count and index, and adding an annotation
// use the record. A held page nothing was added to is the object the file
// holds: qpdf may read it as it stands. One that got an annotation is made
// the qpdf object with the /Annots its record says before anything else
// reads it (materializeChanged: a low-level object, a removal, a listing),
// and every page is before a page deletion or a full save
// (materializeHeld); both make every held stamp an object first. A write
// to a page's object ends its record, and one to a node its box came from
// makes the box unknown. An update prints a changed held page from the
// file's bytes with its new /Annots.
#pragma once

#include <cstddef>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "hostapi/types.h"

namespace host::pdf {

struct Doc;

struct HeldPage {
  bool held = false;      // false: the page is a qpdf object
  bool boxKnown = false;  // false: asking for the box makes the page an object
  bool changed = false;   // an annotation was added to its /Annots
  // The file's annotations it lists were not handed over (the document was
  // opened for few of them), and none is a widget: qpdf reads one when
  // something asks for it, and a listing reads them from the file's bytes.
  bool annotationsInFile = false;
  hostapi::FixedRect box{};        // what PDModel.pageBox answers
  std::vector<QPDFObjGen> annots;  // its /Annots as they stand
};

// The record of the page at `index` while it is held, else nullptr.
HeldPage* heldPageAt(Doc& d, std::size_t index);
// Makes every held stamp an object, and every held page that got an
// annotation; the others stay held.
void materializeChanged(Doc& d);
// The same, and no page stays held.
void materializeHeld(Doc& d);
// The page stops being held (a write to its object is coming); nothing
// when it is not held. Call materializeChanged first.
void releaseHeldPage(Doc& d, std::size_t index);
// The /Annots of the page at `index` while it is held, as an array of the
// objects it names (held stamps are made objects first); else a null handle.
// For readers of every page's annotations, which leave the pages held.
QPDFObjectHandle heldAnnotsArray(Doc& d, std::size_t index);

}  // namespace host::pdf
