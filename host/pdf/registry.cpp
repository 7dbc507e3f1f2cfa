// The document registry: documents, held pages, and the handles of
// annotations and low-level objects.
#include "host/pdf/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/pdf/file_objects.h"

namespace host::pdf {

using hostapi::Annot;
using hostapi::CosObj;

// The cast is unchecked, so the document layer installed in the host must be a Registry. A host
// without a layer raises before the cast is reached.
Registry& registry(Host& h) {
  if (h.documentLayer() == nullptr) throw HostError(kErrGeneral, "the host has no document layer");
  return static_cast<Registry&>(*h.documentLayer());
}

// Takes ownership of the document and gives it its serial. The highest object number of the file
// must be settled before nextObject is set from it, since every number from there up counts as the
// host's own.
Doc& Registry::add(std::unique_ptr<Doc> doc) {
  // Every object numbered above the file's highest is one the host made.
  if (doc->highestXrefObject >= 0)
    doc->lastFileObject = std::max(doc->lastFileObject, doc->highestXrefObject);
  else
    for (const auto& [og, entry] : doc->qpdf->getXRefTable())
      if (og.getObj() > doc->lastFileObject) doc->lastFileObject = og.getObj();
  QPDFObjectHandle size = keyOf(doc->qpdf->getTrailer(), "/Size");
  // Object numbers start at 0, so /Size is one more than the highest. With 100 as the highest
  // listed object and a /Size of 120, lastFileObject becomes 119 and the first new object gets
  // 120. The upper bound keeps the cast within int.
  if (size.isInteger() && size.getIntValue() - 1 > doc->lastFileObject && size.getIntValue() <= 0x7FFFFFFF)
    doc->lastFileObject = static_cast<int>(size.getIntValue() - 1);
  doc->nextObject = doc->lastFileObject + 1;
  struct stat info;
  // When stat fails, fileSize stays -1 and fileModified stays 0.
  if (::stat(doc->path.c_str(), &info) == 0) {
    doc->fileSize = static_cast<long long>(info.st_size);
    doc->fileModified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  }
  // The serial is the slot in docs_ plus one. A closed document leaves its slot null and slots are
  // not removed, so a serial is not given out twice and openDoc can tell a closed document from a
  // handle that was never given.
  doc->serial = static_cast<std::uint32_t>(docs_.size() + 1);
  docs_.push_back(std::move(doc));
  last_ = docs_.back().get();
  return *last_;
}

void Registry::close(hostapi::Document handle) {
  Doc& d = openDoc(handle);
  for (PageRec& rec : pages_) {
    if (rec.doc != &d) continue;
    held_ -= rec.holds;
    // The record is blanked, not erased: page handles are positions in pages_, so the records
    // after it must stay where they are. The null doc is what marks the handle as stale.
    rec = PageRec();
  }
  // This runs while the document still exists, because it puts held annotations back into their
  // page and drops the kept low-level objects. It ends the kept handles of the other documents
  // too.
  commandEnded();
  if (last_ == &d) last_ = nullptr;
  docs_[d.serial - 1].reset();
}

void HeldAnnots::assign(std::vector<QPDFObjectHandle> items) {
  items_ = std::move(items);
  left_ = items_.size();
  // Every slot holds an item: node k of the tree counts the lowest set bit of k slots.
  counts_.assign(items_.size() + 1, 0);
  // k & (~k + 1) is the lowest set bit of k. For k = 6 it is 2, so node 6 counts slots 4 and 5, as
  // nodes are numbered from 1 and slots from 0.
  for (std::size_t k = 1; k < counts_.size(); ++k) counts_[k] = static_cast<std::uint32_t>(k & (~k + 1));
}

// Walks down the tree from the largest power of two that fits, skipping a block when it holds
// fewer items than are still needed. With five slots and slot 1 gone, i = 1 needs 2: node 4 holds
// 3 and is not skipped, node 2 holds 1 and is, node 3 holds the 1 still needed, so the answer is
// slot 2. The index i must be below size().
std::size_t HeldAnnots::slot(std::size_t i) const {
  // The smallest slot before which i + 1 items are left.
  std::size_t at = 0, need = i + 1, step = 1;
  while (step * 2 < counts_.size()) step *= 2;
  for (; step > 0; step /= 2)
    if (at + step < counts_.size() && counts_[at + step] < need) {
      at += step;
      need -= counts_[at];
    }
  return at;
}

void HeldAnnots::erase(std::size_t i) {
  std::size_t s = slot(i);
  items_[s] = QPDFObjectHandle();
  // Only the nodes whose block covers the slot are lowered. With five slots, erasing slot 1 starts
  // at node 2, goes on to node 4 and stops at 8, which is past the end.
  for (std::size_t k = s + 1; k < counts_.size(); k += k & (~k + 1)) --counts_[k];
  --left_;
}

std::vector<QPDFObjectHandle> HeldAnnots::take() {
  std::vector<QPDFObjectHandle> out;
  out.reserve(left_);
  // Moving an item out leaves the counts alone, so slot(i) stays right throughout the loop. The
  // counts are cleared only afterwards.
  for (std::size_t i = 0; i < left_; ++i) out.push_back(std::move(items_[slot(i)]));
  items_.clear();
  counts_.clear();
  left_ = 0;
  return out;
}

// An initialized removalsPage is the sign that annotations are held apart. It is cleared here, so
// a second call does nothing and callers need not check first.
void settleRemovals(Doc& d) {
  if (!d.removalsPage.isInitialized()) return;
  QPDFObjectHandle page = d.removalsPage;
  d.removalsPage = QPDFObjectHandle();
  std::vector<QPDFObjectHandle> items = d.removalsItems.take();
  page.replaceKey("/Annots", QPDFObjectHandle::newArray(items));
}

// Pages are matched by object number and generation, not by handle. The pointer leads into the
// document itself, and settleRemovals empties what it points to.
HeldAnnots* removalsOf(Doc& d, const QPDFObjectHandle& page) {
  if (!d.removalsPage.isInitialized()) return nullptr;
  QPDFObjectHandle p = page;
  return p.getObjGen() == d.removalsPage.getObjGen() ? &d.removalsItems : nullptr;
}

Doc& Registry::doc(hostapi::Document handle) {
  Doc& d = docKeepingStamps(handle);
  materializeHeld(d);
  return d;
}

Doc& Registry::docKeepingStamps(hostapi::Document handle) {
  Doc& d = openDoc(handle);
  settleRemovals(d);
  return d;
}

Doc& Registry::openDoc(hostapi::Document handle) {
  auto serial = reinterpret_cast<std::uintptr_t>(handle);
  // The handle is a number in pointer form and is never dereferenced. A number in range with a
  // null slot was a real document once, so it is also noted as misuse; any other bad number only
  // raises.
  if (serial != 0 && serial <= docs_.size() && !docs_[serial - 1]) {
    Host::active().misuse().note("a stale document handle (the document was closed)");
    throw HostError(kErrBadHandle, "the document was closed");
  }
  if (serial == 0 || serial > docs_.size() || !docs_[serial - 1])
    throw HostError(kErrBadHandle, "not an open document");
  return *docs_[serial - 1];
}

// What a low-level entry reaches through the store is a new object, or
// through object() (which makes what it may lead to an object).
Doc& Registry::store(hostapi::CosDoc handle) { return docKeepingStamps(reinterpret_cast<hostapi::Document>(handle)); }

hostapi::Page Registry::acquire(Doc& d, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= d.pages.size())
    throw HostError(kErrBadPageIndex, "page index " + std::to_string(index) + " is not in the document");
  // recordOf has settled the list for this index, so reading d.pages at the same index below
  // compacts nothing and the reference stays good until the new number is stored through it. A
  // page acquired again gets the same handle and one more hold.
  std::uint32_t& id = d.pages.recordOf(static_cast<std::size_t>(index));
  if (id == 0) {
    // Room for a record of every page of the document at once (and never
    // less than doubling, for many small documents).
    if (pages_.capacity() < pages_.size() + 1)
      pages_.reserve(std::max(pages_.size() * 2, pages_.size() + d.pages.size()));
    // A held page's handle is made when an entry needs the object (pageOf).
    QPDFObjectHandle page;
    if (heldPageAt(d, static_cast<std::size_t>(index)) == nullptr) page = d.pages[static_cast<std::size_t>(index)];
    // Adding a record can move the others in memory, so a PageRec reference should not be kept
    // across an acquire. Handles are positions and are not affected.
    pages_.push_back(PageRec{&d, index, page, 0});
    id = static_cast<std::uint32_t>(pages_.size());
  }
  ++pages_[id - 1].holds;
  ++held_;
  return reinterpret_cast<hostapi::Page>(static_cast<std::uintptr_t>(id));
}

void Registry::release(hostapi::Page page) {
  auto id = reinterpret_cast<std::uintptr_t>(page);
  stalePage(id);
  if (id == 0 || id > pages_.size() || pages_[id - 1].doc == nullptr)
    throw HostError(kErrBadHandle, "not a page of an open document");
  PageRec& rec = pages_[id - 1];
  settleRemovals(*rec.doc);
  // One release too many is noted but does not raise. A record whose holds fall to 0 stays in
  // pages_, and the next acquire of the page uses it again.
  if (rec.holds == 0) {
    Host::active().misuse().note("PDModel.releasePage of a page that is not held");
    return;
  }
  --rec.holds;
  --held_;
}

PageRec& Registry::heldPage(hostapi::Page page) {
  PageRec& rec = heldPageAmidRemovals(page);
  settleRemovals(*rec.doc);
  return rec;
}

PageRec& Registry::heldPageAmidRemovals(hostapi::Page page) {
  auto id = reinterpret_cast<std::uintptr_t>(page);
  stalePage(id);
  if (id == 0 || id > pages_.size() || pages_[id - 1].doc == nullptr)
    throw HostError(kErrBadHandle, "not a page of an open document");
  PageRec& rec = pages_[id - 1];
  if (rec.holds == 0) {
    Host::active().misuse().note("a page used after it was released");
    throw HostError(kErrBadHandle, "the page is not held");
  }
  // The handle of a page that is no longer held (held_pages.h) is made now.
  if (!rec.page.isInitialized() && heldPageAt(*rec.doc, static_cast<std::size_t>(rec.index)) == nullptr)
    rec.page = rec.doc->pages[static_cast<std::size_t>(rec.index)];
  return rec;
}

void Registry::stalePage(std::uintptr_t id) {
  // A handle the host gave out whose document has been closed since.
  if (id != 0 && id <= pages_.size() && pages_[id - 1].doc == nullptr)
    Host::active().misuse().note("a stale page handle (its document was closed)");
}

// A view whose document has been closed falls through to the document opened last. When that one
// is closed, close sets last_ to null.
Doc& Registry::current(Host& h) {
  const ViewState& v = h.views().state();
  if (v.serial != 0) {
    auto serial = reinterpret_cast<std::uintptr_t>(v.document);
    if (serial != 0 && serial <= docs_.size() && docs_[serial - 1]) return *docs_[serial - 1];
  }
  if (last_ == nullptr) throw HostError(kErrBadHandle, "no document is open");
  return *last_;
}

QPDFObjectHandle Registry::annotation(Host& h, Annot annot) {
  // The limits keep the casts to int below from changing the value. A handle outside them gives an
  // uninitialized object, not an error.
  if (annot.id == 0 || annot.id > 0x7FFFFFFFu || annot.gen > 0xFFFFu) return QPDFObjectHandle();
  Doc& d = current(h);
  QPDFObjGen og(static_cast<int>(annot.id), static_cast<int>(annot.gen));
  if (d.lastAnnot.isInitialized() && d.lastAnnotId == og) return d.lastAnnot;
  // The stamp has to become an object before getObject asks for its number. The cache test above
  // can come first because only dictionaries already fetched are put in it.
  if (HeldStamp* s = annot.gen == 0 ? d.stamps.find(og.getObj()) : nullptr) materializeStamp(d, *s);
  QPDFObjectHandle obj = d.qpdf->getObject(og);
  if (!obj.isDictionary()) return QPDFObjectHandle();
  d.lastAnnotId = og;
  d.lastAnnot = obj;
  return obj;
}

HeldStamp* Registry::heldStamp(Host& h, Annot annot) {
  if (annot.gen != 0 || annot.id == 0 || annot.id > 0x7FFFFFFFu) return nullptr;
  return current(h).stamps.find(static_cast<int>(annot.id));
}

QPDFObjectHandle Registry::object(Host& h, CosObj obj) {
  settleAll();
  // A low-level object may lead to a held stamp or a changed held page.
  for (auto& d : docs_)
    if (d) materializeChanged(*d);
  if (obj.id == 0 && obj.gen == 0) return QPDFObjectHandle::newNull();
  // Kept values are found by their distance from keptBase_, which commandEnded moves up. If the
  // base is 1 and three values are kept, they get ids 1 to 3; the next command starts at 4, so id
  // 2 then raises instead of reaching another value.
  if (obj.gen == kKeptGen) {
    if (obj.id < keptBase_ || obj.id - keptBase_ >= kept_.size())
      throw HostError(kErrBadHandle, "not a low-level object of this command");
    std::size_t at = obj.id - keptBase_;
    // An uninitialized entry marks a value that is still in the file: keptKeys_ names its document
    // and key, and keptOwners_ its object. It is read from that document, whichever one is
    // current.
    if (kept_[at].isInitialized()) return kept_[at];
    const KeptFileValue& v = keptKeys_[at];
    if (v.doc == 0 || v.doc > docs_.size() || !docs_[v.doc - 1])
      throw HostError(kErrBadHandle, "the low-level object's document was closed");
    return fileValue(*docs_[v.doc - 1], keptOwners_[at], *h.atoms().text(v.key));
  }
  if (obj.id == 0 || obj.id > 0x7FFFFFFFu || obj.gen > 0xFFFFu)
    throw HostError(kErrBadHandle, "not a low-level object");
  return current(h).qpdf->getObject(static_cast<int>(obj.id), static_cast<int>(obj.gen));
}

CosObj Registry::handleOf(const QPDFObjectHandle& obj, QPDFObjGen owner) {
  QPDFObjectHandle o = obj;
  // Indirect objects are tested first, so a reference keeps its own number even when it resolves
  // to null. Only direct values take up room in the kept lists.
  if (o.isIndirect()) {
    QPDFObjGen og = o.getObjGen();
    return CosObj{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint32_t>(og.getGen())};
  }
  if (!o.isInitialized() || o.isNull()) return CosObj{0, 0};
  if (kept_.size() >= 0x7FFFFFFFu - keptBase_) throw HostError(kErrNoMemory, "too many low-level objects");
  // kept_, keptOwners_ and keptKeys_ share one index, so each must grow by one entry every time.
  kept_.push_back(o);
  keptOwners_.push_back(owner);
  keptKeys_.push_back(KeptFileValue{});
  return CosObj{keptBase_ + static_cast<std::uint32_t>(kept_.size() - 1), kKeptGen};
}

CosObj Registry::fileValueHandle(Doc& d, QPDFObjGen owner, hostapi::Atom key) {
  if (kept_.size() >= 0x7FFFFFFFu - keptBase_) throw HostError(kErrNoMemory, "too many low-level objects");
  kept_.emplace_back();
  keptOwners_.push_back(owner);
  keptKeys_.push_back(KeptFileValue{d.serial, key});
  return CosObj{keptBase_ + static_cast<std::uint32_t>(kept_.size() - 1), kKeptGen};
}

// An outdated kept handle gives (0, 0) here and does not raise. noteChanged and noteFreed record
// nothing for that number.
QPDFObjGen Registry::ownerOf(CosObj obj) const {
  if (obj.gen == kKeptGen) {
    if (obj.id < keptBase_ || obj.id - keptBase_ >= keptOwners_.size()) return QPDFObjGen();
    return keptOwners_[obj.id - keptBase_];
  }
  return QPDFObjGen(static_cast<int>(obj.id), static_cast<int>(obj.gen));
}

namespace {

// A write to an object the inherited boxes were read from makes them stale
// (the host's own new objects included: a node it made may be one).
void dropStaleBoxes(Doc& d, QPDFObjGen written) {
  if (d.boxSources.empty() || d.boxSources.count(objectKey(written)) == 0) return;
  d.nodeBoxes.clear();
  d.boxSources.clear();
  // The held pages' boxes came from the same walks.
  for (HeldPage& p : d.heldPages) p.boxKnown = false;
}

}  // namespace

// The boxes are dropped before the range test, because new objects are not recorded as changes but
// may still be a source of boxes. An object is in changed or in freed, not both: the last note
// decides.
void noteChanged(Doc& d, QPDFObjGen owner) {
  dropStaleBoxes(d, owner);
  if (owner.getObj() <= 0 || owner.getObj() > d.lastFileObject) return;
  d.changes.changed.insert(owner);
  d.changes.freed.erase(owner);
}

void noteFreed(Doc& d, QPDFObjGen object) {
  dropStaleBoxes(d, object);
  if (object.getObj() <= 0 || object.getObj() > d.lastFileObject) return;
  d.changes.changed.erase(object);
  d.changes.freed.insert(object);
}

QPDFObjectHandle newObject(Doc& d, QPDFObjectHandle direct) {
  QPDFObjGen og(d.nextObject, 0);
  d.qpdf->replaceObject(og, direct);
  ++d.nextObject;
  return d.qpdf->getObject(og);
}

QPDFObjectHandle newStreamObject(Doc& d) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(d.qpdf.get());
  // If nextObject is 120 and qpdf numbers the stream 150, the host goes on at 151.
  d.nextObject = std::max(d.nextObject, stream.getObjGen().getObj() + 1);
  return stream;
}

QPDFObjGen annotsOwner(const QPDFObjectHandle& page) {
  QPDFObjectHandle p = page;
  QPDFObjectHandle annots = keyOf(p, "/Annots");
  return annots.isIndirect() ? annots.getObjGen() : p.getObjGen();
}

const std::string& Registry::keepString(CosObj obj, std::string bytes) {
  std::uint64_t key = (static_cast<std::uint64_t>(obj.id) << 32) | obj.gen;
  // try_emplace leaves bytes unmoved when the key is already there, so the next line can still
  // compare and move it. Different bytes replace the text inside the same string, which ends
  // pointers to its earlier characters.
  auto [it, inserted] = keptStrings_.try_emplace(key, std::move(bytes));
  if (!inserted && it->second != bytes) it->second = std::move(bytes);
  return it->second;
}

void Registry::settleAll() {
  for (auto& d : docs_)
    if (d) settleRemovals(*d);
}

void Registry::commandEnded() {
  settleAll();
  // The base must move before kept_ is cleared, as it moves by the number of values handed out.
  keptBase_ += static_cast<std::uint32_t>(kept_.size());
  kept_.clear();
  keptOwners_.clear();
  keptKeys_.clear();
  keptStrings_.clear();
  // A document's reads of its file's objects map the file for a command at
  // most: the next command maps it again at its first such read.
  for (auto& d : docs_)
    if (d) {
      d->fileObjects.reset();
      d->fileObjectsTried = false;
    }
}

QPDFObjectHandle keyOf(const QPDFObjectHandle& dict, const std::string& key) {
  // qpdf's lookups are not const, though they change nothing.
  QPDFObjectHandle& d = const_cast<QPDFObjectHandle&>(dict);
  return d.getKey(key);
}

QPDFObjectHandle ownCopy(QPDFObjectHandle value) {
  // Stopping at indirect objects keeps the copy to this one value and ends the recursion, since
  // cycles between PDF objects run through references.
  if (value.isIndirect()) return value;
  if (value.isArray()) {
    std::vector<QPDFObjectHandle> items;
    int n = value.getArrayNItems();
    items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) items.push_back(ownCopy(value.getArrayItem(i)));
    return QPDFObjectHandle::newArray(items);
  }
  if (value.isDictionary()) {
    QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
    for (const auto& [key, item] : value.getDictAsMap()) copy.replaceKey(key, ownCopy(item));
    return copy;
  }
  return value;
}

// Fixed values have 16 fraction bits: 1.5 becomes 98304. Values out of range are clamped, so 40000
// gives the largest fixed value. NaN is caught before the comparisons, which it would all fail,
// and so never reaches the cast.
hostapi::Fixed fixedFromNumber(double v) {
  double scaled = std::round(v * 65536.0);
  if (!(scaled == scaled)) return 0;  // NaN
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<hostapi::Fixed>(scaled);
}

QPDFObjectHandle integerOf(Doc& d, long long v) {
  // Small whole numbers are the document's shared ones: rectangles and
  // lengths repeat them on every page.
  constexpr long long kShared = 4096;
  if (v < 0 || v >= kShared) return QPDFObjectHandle::newInteger(v);
  std::vector<QPDFObjectHandle>& shared = d.shared.integers;
  // The table gets its full size at once and each number is made at its first use. 612 is shared,
  // while 4096 and negative numbers are new objects each time.
  if (shared.empty()) shared.resize(kShared);
  QPDFObjectHandle& h = shared[static_cast<std::size_t>(v)];
  if (!h.isInitialized()) h = QPDFObjectHandle::newInteger(v);
  return h;
}

QPDFObjectHandle numberFromFixed(Doc& d, hostapi::Fixed f) {
  // Clear low 16 bits mean a whole number, for negative values too: -65536 gives -1. Otherwise
  // five decimals are off by at most 0.000005, about a third of a fixed unit, so fixedFromNumber
  // rounds back to the same value.
  if ((f & 0xFFFF) == 0) return integerOf(d, f / 65536);
  // Five decimals bring the same fixed value back.
  return QPDFObjectHandle::newReal(static_cast<double>(f) / 65536.0, 5, true);
}

// The corners may come in either order: [500 700 100 50] gives left 100, bottom 50, right 500 and
// top 700. On false, out is left untouched.
bool rectFromArray(QPDFObjectHandle array, hostapi::FixedRect& out) {
  if (!array.isArray() || array.getArrayNItems() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber()) return false;
    v[i] = item.getNumericValue();
  }
  out.left = fixedFromNumber(std::min(v[0], v[2]));
  out.right = fixedFromNumber(std::max(v[0], v[2]));
  out.bottom = fixedFromNumber(std::min(v[1], v[3]));
  out.top = fixedFromNumber(std::max(v[1], v[3]));
  return true;
}

QPDFObjectHandle arrayFromRect(Doc& d, const hostapi::FixedRect& r) {
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
      numberFromFixed(d, std::min(r.left, r.right)), numberFromFixed(d, std::min(r.bottom, r.top)),
      numberFromFixed(d, std::max(r.left, r.right)), numberFromFixed(d, std::max(r.bottom, r.top))});
}

QPDFObjectHandle sharedArrayFromRect(Doc& d, const hostapi::FixedRect& r) {
  Doc::Shared& s = d.shared;
  // The initialized test is needed because the remembered rectangle starts as all zeros and would
  // match an empty one before any array exists. Coordinates are compared as given, so the same
  // rectangle with swapped corners gets a new array.
  if (!s.rectArray.isInitialized() || r.left != s.rect.left || r.top != s.rect.top || r.right != s.rect.right ||
      r.bottom != s.rect.bottom) {
    s.rectArray = arrayFromRect(d, r);
    s.rect = r;
  }
  return s.rectArray;
}

}  // namespace host::pdf
