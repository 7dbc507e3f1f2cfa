// Stamps held as records (held_stamps.h).
#include "host/pdf/held_stamps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "host/pdf/registry.h"

namespace host::pdf {

bool heldRecordsAllowed() {
  const char* choice = std::getenv("QM_RECORDS");
  return choice == nullptr || std::strcmp(choice, "off") != 0;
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
  // Numbers are unique and grow with each record, and a command that makes
  // only stamps numbers them one after the other: where the number would
  // stand then is looked at first.
  auto number = [](const HeldStamp& s) { return s.id < 0 ? -s.id : s.id; };
  long long guess = static_cast<long long>(id) - number(list_.front());
  if (guess >= 0 && guess < static_cast<long long>(list_.size())) {
    HeldStamp& s = list_[static_cast<std::size_t>(guess)];
    if (number(s) == id) return s.id == id ? &s : nullptr;
  }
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

QPDFObjectHandle stampDictionary(Doc& d, const HeldStamp& s, bool whole) {
  Doc::Shared& shared = d.shared;
  if (!shared.annotType.isInitialized()) shared.annotType = QPDFObjectHandle::newName("/Annot");
  if (!d.stampSubtype.isInitialized()) d.stampSubtype = QPDFObjectHandle::newName("/FreeText");
  // Made from a map: replaceKey would read each value to see whether it is
  // null, and so read the page /P names from the file.
  std::map<std::string, QPDFObjectHandle> keys;
  keys.emplace("/Type", shared.annotType);
  keys.emplace("/Subtype", d.stampSubtype);
  keys.emplace("/Rect", sharedArrayFromRect(d, s.rect));
  if (whole) keys.emplace("/P", d.qpdf->getObject(s.page));
  keys.emplace("/DA", s.da);
  if (s.hasContents) keys.emplace("/Contents", QPDFObjectHandle::newString(s.contents));
  if (s.title.isInitialized()) keys.emplace("/T", s.title);
  if (s.flags.isInitialized()) keys.emplace("/F", s.flags);
  if (s.appearance != 0 && whole) {
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", d.qpdf->getObject(s.appearance, 0));
    keys.emplace("/AP", ap);
  }
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary(keys);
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
