// FreeText annotations the host created, held as small records instead of
// qpdf objects until something needs the object. A command that stamps every
// page of a large document makes one per page; as qpdf objects (a map of
// keys, an object per value, the appearance's own) each cost about 2 KB,
// as a record about a tenth of that. Internal to host/pdf.
//
// In the document a held stamp's number is an indirect null, so the page's
// /Annots lists it as it lists any annotation. The annotation entries read
// and change the record; every other way to the object (a low-level object,
// a removal, a page deletion, a listing, a full save) first makes it the
// dictionary the record says (materializeStamps), and qpdf replaces the null
// in place, so every reference sees the dictionary. An update writes held
// stamps straight from their records.
#pragma once

#include <cstdint>
#include <deque>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "hostapi/types.h"

namespace host::pdf {

struct Doc;

// Whether stamps and pages are held as records (here and in held_pages.h):
// yes unless the environment says QM_RECORDS=off (the tests run the suite
// both ways).
bool heldRecordsAllowed();

struct HeldStamp {
  int id = 0;       // object number, generation 0; negated once it is a qpdf object
  QPDFObjGen page;  // /P
  hostapi::FixedRect rect{};
  std::string contents;    // the bytes of /Contents
  QPDFObjectHandle title;  // /T, a string (shared: Doc::Shared::title)
  QPDFObjectHandle flags;  // /F, a number (shared: Doc::Shared::flags)
  QPDFObjectHandle da;     // /DA (shared)
  bool hasContents = false;
  int appearance = 0;  // the number of its /AP /N, once a save drew one
};

class HeldStamps {
 public:
  // A new record; ids grow with each one the host makes.
  HeldStamp& add(int id);
  // The record of a held stamp, or nullptr.
  HeldStamp* find(int id);
  bool empty() const { return held_ == 0; }
  // Every held record, in order of number.
  template <class F>
  void forEach(F visit) {
    for (HeldStamp& s : list_)
      if (s.id > 0) visit(s);
  }
  void drop(HeldStamp& s);  // it is a qpdf object now
  void clear();

 private:
  // A deque: it grows without copying what it holds (a vector of 100,000
  // records would hold twice their size while it grows).
  std::deque<HeldStamp> list_;
  std::size_t held_ = 0;
};

// The dictionary a held stamp stands for, made anew: what the entries that
// set it would have made of a qpdf object. Not `whole`: without its /AP and
// /P, for a reader of what it shows (its appearance may be a number that
// holds no object yet, and its page's handle is made only when needed).
QPDFObjectHandle stampDictionary(Doc& d, const HeldStamp& s, bool whole = true);
// Makes the held stamp a qpdf object (in place of its null), or every one.
void materializeStamp(Doc& d, HeldStamp& s);
void materializeStamps(Doc& d);

}  // namespace host::pdf
