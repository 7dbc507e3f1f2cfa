// Held stamps during a full save (written_stamps.h).
#include "host/pdf/written_stamps.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/pdf/file_source.h"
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
  watchContents();
}

void WrittenStamps::watchContents() {
  if (d_.source == nullptr || d_.encrypted) return;
  // The stamps on pages whose /Annots is a direct array naming them, and
  // whose /Contents is one stream of the file.
  std::vector<std::pair<int, std::size_t>> byContents;  // the stream's number, the stamp's place in byStream_
  int highest = 0;
  for (std::size_t i = 0; i < byStream_.size(); ++i) {
    QPDFObjectHandle annot = d_.qpdf->getObject(byStream_[i].second, 0);
    QPDFObjectHandle page = keyOf(annot, "/P");
    if (!page.isIndirect() || !page.isDictionary()) continue;
    QPDFObjectHandle annots = keyOf(page, "/Annots"), contents = keyOf(page, "/Contents");
    if (!annots.isArray() || annots.isIndirect() || !contents.isIndirect() || !contents.isStream()) continue;
    QPDFObjGen s = contents.getObjGen();
    if (s.getGen() != 0 || s.getObj() > d_.lastFileObject) continue;
    bool listed = false;
    for (int k = 0, n = annots.getArrayNItems(); k < n && !listed; ++k)
      listed = annots.getArrayItem(k).getObjGen() == QPDFObjGen(byStream_[i].second, 0);
    if (!listed) continue;
    byContents.emplace_back(s.getObj(), i);
    highest = std::max(highest, s.getObj());
  }
  if (byContents.empty()) return;
  // Only a stream no other object names: the page is then what puts it in
  // the writer's queue, and its /Annots comes before its /Contents.
  std::vector<std::uint8_t> named(static_cast<std::size_t>(highest) + 1, 0);
  for (const auto& [s, i] : byContents) named[static_cast<std::size_t>(s)] = 1;
  std::vector<QPDFObjectHandle> within;
  auto count = [&](QPDFObjectHandle child) {
    if (!child.isIndirect()) {
      if (child.isArray() || child.isDictionary()) within.push_back(child);
      return;
    }
    int n = child.getObjGen().getObj();
    if (n <= highest && named[static_cast<std::size_t>(n)] != 0 && named[static_cast<std::size_t>(n)] < 3)
      ++named[static_cast<std::size_t>(n)];
  };
  // The stamps and their appearances name no content stream: the save made
  // them, and nothing reached a held stamp's object before it.
  std::vector<bool> ours(static_cast<std::size_t>(d_.nextObject) + 1, false);
  for (const auto& [stream, stamp] : byStream_)
    for (int n : {stream, stamp})
      if (n > 0 && n < static_cast<int>(ours.size())) ours[static_cast<std::size_t>(n)] = true;
  for (QPDFObjectHandle object : d_.qpdf->getAllObjects()) {
    int number = object.getObjGen().getObj();
    if (number > 0 && number < static_cast<int>(ours.size()) && ours[static_cast<std::size_t>(number)]) continue;
    within.clear();
    within.push_back(object.isStream() ? object.getDict() : object);
    while (!within.empty()) {
      QPDFObjectHandle h = within.back();
      within.pop_back();
      if (h.isArray()) {
        for (int k = 0, n = h.getArrayNItems(); k < n; ++k) count(h.getArrayItem(k));
      } else if (h.isDictionary()) {
        for (const std::string& key : h.getKeys()) count(h.getKey(key));
      }
    }
  }
  // Where each of those streams lies in the file: from its offset to the
  // next object's.
  std::vector<std::pair<long long, int>> offsets;
  for (const auto& [og, entry] : d_.qpdf->getXRefTable())
    if (entry.getType() == 1) offsets.emplace_back(static_cast<long long>(entry.getOffset()), og.getObj());
  std::sort(offsets.begin(), offsets.end());
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    int n = offsets[k].second;
    if (n > highest || named[static_cast<std::size_t>(n)] != 2) continue;
    long long to = k + 1 < offsets.size() ? offsets[k + 1].first : std::numeric_limits<long long>::max();
    contents_.push_back(Contents{offsets[k].first, to, n});
  }
  offsets.clear();
  offsets.shrink_to_fit();
  std::sort(byContents.begin(), byContents.end());
  for (const auto& [s, i] : byContents)
    if (named[static_cast<std::size_t>(s)] == 2) stampsOf_.emplace_back(s, i);
  if (contents_.empty()) return;
  d_.source->watchReads([this](long long offset) { read(offset); });
  watchingReads_ = true;
}

void WrittenStamps::read(long long offset) {
  auto at = std::upper_bound(contents_.begin(), contents_.end(), offset,
                             [](long long key, const Contents& c) { return key < c.from; });
  if (at == contents_.begin()) return;
  --at;
  if (offset >= at->to || at->stream == 0) return;
  // The writer reads the stream's data as it writes it: the page's
  // annotations, queued before it, are written.
  int stream = at->stream;
  at->stream = 0;
  auto first = std::lower_bound(stampsOf_.begin(), stampsOf_.end(), std::make_pair(stream, std::size_t{0}));
  for (auto it = first; it != stampsOf_.end() && it->first == stream; ++it) {
    try {
      release(byStream_[it->second]);
    } catch (...) {
      // Out of memory: the stamp stays the object it is, which is written
      // all the same.
    }
  }
}

void WrittenStamps::written(QPDFObjGen stream) {
  if (stream.getGen() != 0) return;
  auto at = std::lower_bound(byStream_.begin(), byStream_.end(), stream.getObj(),
                             [](const std::pair<int, int>& e, int key) { return e.first < key; });
  if (at == byStream_.end() || at->first != stream.getObj()) return;
  release(*at);
}

void WrittenStamps::release(std::pair<int, int>& entry) {
  if (entry.second < 0) return;
  QPDFObjGen og(entry.second, 0);
  QPDFObjectHandle annot = d_.qpdf->getObject(og);
  hostapi::FixedRect rect{};
  if (!annot.isDictionary() || !rectFromArray(keyOf(annot, "/Rect"), rect)) return;
  // The record the dictionary was made of (stampDictionary), with what the
  // save changed: the appearance, and the /DA of a smaller size. Its
  // rectangle comes back whole: five decimals give the same fixed value.
  HeldStamp s;
  s.id = entry.second;
  s.rect = rect;
  s.page = keyOf(annot, "/P").getObjGen();
  s.appearance = entry.first;
  s.da = keyOf(annot, "/DA");
  QPDFObjectHandle contents = keyOf(annot, "/Contents");
  s.hasContents = contents.isString();
  if (s.hasContents) s.contents = contents.getStringValue();
  QPDFObjectHandle title = keyOf(annot, "/T"), flags = keyOf(annot, "/F");
  if (!title.isNull()) s.title = title;
  if (!flags.isNull()) s.flags = flags;
  // Room for the record first: once the object is a null, the record is
  // all there is of the stamp.
  records_.push_back(std::move(s));
  annot = QPDFObjectHandle();
  try {
    d_.qpdf->replaceObject(og, QPDFObjectHandle::newNull());
  } catch (...) {
    records_.pop_back();
    throw;
  }
  entry.second = -entry.second;
}

void WrittenStamps::finish() {
  if (watchingReads_) {
    watchingReads_ = false;
    d_.source->watchReads(nullptr);
  }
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
