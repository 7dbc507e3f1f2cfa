// Held stamps during a full save (written_stamps.h).
#include "host/pdf/written_stamps.h"

#include <algorithm>

#include "host/pdf/registry.h"

namespace host::pdf {

WrittenStamps::WrittenStamps(Doc& d) : d_(d) {
  std::size_t held = 0;
  d.stamps.forEach([&](HeldStamp&) { ++held; });
  noted_.reserve(held);
  d.stamps.forEach([&](HeldStamp& s) { noted_.push_back(s.id); });
}

WrittenStamps::~WrittenStamps() {
  try {
    finish();
  } catch (...) {
    // Out of memory while holding them again: what could not be held is an
    // object again (finish), which the document can still write.
  }
}

void WrittenStamps::watch() {
  if (noted_.empty()) return;
  // Each noted stamp is an object now, and its /AP /N the stream the save drew.
  byStream_.reserve(noted_.size());
  for (int id : noted_) {
    QPDFObjectHandle annot = d_.qpdf->getObject(id, 0);
    if (!annot.isDictionary()) continue;
    QPDFObjectHandle n = valueAt(keyOf(annot, "/AP"), "/N");
    if (!n.isIndirect() || n.getObjGen().getGen() != 0) continue;
    byStream_.emplace_back(n.getObjGen().getObj(), id);
  }
  noted_.clear();
  noted_.shrink_to_fit();
  if (byStream_.empty()) return;
  std::sort(byStream_.begin(), byStream_.end());
  watching_ = true;
  watchAppearanceWrites(d_, [this](QPDFObjGen stream) { written(stream); });
}

void WrittenStamps::written(QPDFObjGen stream) {
  if (stream.getGen() != 0) return;
  auto at = std::lower_bound(byStream_.begin(), byStream_.end(), stream.getObj(),
                             [](const std::pair<int, int>& e, int key) { return e.first < key; });
  if (at == byStream_.end() || at->first != stream.getObj() || at->second < 0) return;
  QPDFObjGen og(at->second, 0);
  QPDFObjectHandle annot = d_.qpdf->getObject(og);
  hostapi::FixedRect rect{};
  if (!annot.isDictionary() || !rectFromArray(keyOf(annot, "/Rect"), rect)) return;
  // The record the dictionary was made of (stampDictionary), with what the
  // save changed: the appearance, and the /DA of a smaller size. Its
  // rectangle comes back whole: five decimals give the same fixed value.
  HeldStamp s;
  s.id = at->second;
  s.rect = rect;
  s.page = keyOf(annot, "/P").getObjGen();
  s.appearance = stream.getObj();
  s.da = keyOf(annot, "/DA");
  QPDFObjectHandle contents = keyOf(annot, "/Contents");
  s.hasContents = contents.isString();
  if (s.hasContents) s.contents = contents.getStringValue();
  QPDFObjectHandle title = keyOf(annot, "/T"), flags = keyOf(annot, "/F");
  if (!title.isNull()) s.title = title;
  if (!flags.isNull()) s.flags = flags;
  records_.push_back(std::move(s));
  at->second = -at->second;
  annot = QPDFObjectHandle();
  d_.qpdf->replaceObject(og, QPDFObjectHandle::newNull());
}

void WrittenStamps::finish() {
  if (watching_) {
    watching_ = false;
    watchAppearanceWrites(d_, nullptr);
  }
  if (records_.empty()) return;
  // The cache of the annotation asked about last may name one of them.
  d_.lastAnnot = QPDFObjectHandle();
  d_.lastAnnotId = QPDFObjGen();
  std::sort(records_.begin(), records_.end(), [](const HeldStamp& a, const HeldStamp& b) { return a.id < b.id; });
  try {
    // Every stamp was made an object before the save, so none is held, and
    // numbers in order may be held again.
    while (!records_.empty()) {
      HeldStamp& s = d_.stamps.add(records_.front().id);
      s = std::move(records_.front());
      records_.pop_front();
    }
  } catch (...) {
    for (HeldStamp& s : records_) d_.qpdf->replaceObject(QPDFObjGen(s.id, 0), stampDictionary(d_, s));
    records_.clear();
    throw;
  }
}

}  // namespace host::pdf
