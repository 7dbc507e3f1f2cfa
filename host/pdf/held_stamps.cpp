// Stamps held as records (held_stamps.h).
#include "host/pdf/held_stamps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/pdf/registry.h"

namespace host::pdf {

bool HeldStamps::allowed() {
  const char* choice = std::getenv("QM_STAMPS");
  return choice == nullptr || std::strcmp(choice, "objects") != 0;
}

HeldStamp& HeldStamps::add(int id) {
  // Numbers only grow, so the list stays in order and is searched by halves.
  if (!list_.empty() && std::abs(list_.back().id) >= id) throw std::logic_error("held stamps out of order");
  list_.emplace_back();
  list_.back().id = id;
  ++held_;
  return list_.back();
}

HeldStamp* HeldStamps::find(int id) {
  if (held_ == 0 || id <= 0) return nullptr;
  // A dropped record keeps its number negated (drop), so the list stays in order.
  auto at = std::lower_bound(list_.begin(), list_.end(), id,
                             [](const HeldStamp& s, int key) { return (s.id < 0 ? -s.id : s.id) < key; });
  if (at == list_.end() || at->id != id) return nullptr;
  return &*at;
}

void HeldStamps::drop(HeldStamp& s) {
  if (s.id <= 0) return;
  // The number stays, negated, so the list stays in order for the search.
  s.id = -s.id;
  s.contents.clear();
  s.contents.shrink_to_fit();
  s.title = s.flags = s.da = QPDFObjectHandle();
  if (--held_ == 0) list_.clear();
}

void HeldStamps::clear() {
  list_.clear();
  held_ = 0;
}

QPDFObjectHandle stampDictionary(Doc& d, const HeldStamp& s, bool withAppearance) {
  Doc::Shared& shared = d.shared;
  if (!shared.annotType.isInitialized()) shared.annotType = QPDFObjectHandle::newName("/Annot");
  if (!d.stampSubtype.isInitialized()) d.stampSubtype = QPDFObjectHandle::newName("/FreeText");
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", shared.annotType);
  dict.replaceKey("/Subtype", d.stampSubtype);
  dict.replaceKey("/Rect", sharedArrayFromRect(d, s.rect));
  dict.replaceKey("/P", d.qpdf->getObject(s.page));
  dict.replaceKey("/DA", s.da);
  if (s.hasContents) dict.replaceKey("/Contents", QPDFObjectHandle::newString(s.contents));
  if (s.title.isInitialized()) dict.replaceKey("/T", s.title);
  if (s.flags.isInitialized()) dict.replaceKey("/F", s.flags);
  if (s.appearance != 0 && withAppearance) {
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", d.qpdf->getObject(s.appearance, 0));
    dict.replaceKey("/AP", ap);
  }
  return dict;
}

namespace {

void replaceByDictionary(Doc& d, HeldStamp& s) {
  // An appearance an update wrote has a number only; in the document it is
  // the empty dictionary that holds the number (Doc::hostStreams).
  if (s.appearance != 0 && d.hostStreams.count(s.appearance) != 0 && !d.qpdf->getObject(s.appearance, 0).isDictionary())
    d.qpdf->replaceObject(QPDFObjGen(s.appearance, 0), QPDFObjectHandle::newDictionary());
  d.qpdf->replaceObject(QPDFObjGen(s.id, 0), stampDictionary(d, s));
}

}  // namespace

void materializeStamp(Doc& d, HeldStamp& s) {
  if (s.id <= 0) return;
  replaceByDictionary(d, s);
  d.stamps.drop(s);
}

void materializeStamps(Doc& d) {
  if (d.stamps.empty()) return;
  d.stamps.forEach([&](HeldStamp& s) { replaceByDictionary(d, s); });
  d.stamps.clear();
}

}  // namespace host::pdf
