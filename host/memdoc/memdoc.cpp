// Documents in memory: the store, page holds, and the PDModel and Cos entries.
// Each entry throws HostError, which the entry's wrapper raises once
// everything here has died.
#include "host/memdoc/memdoc.h"

#include "host/core/entry_args.h"
#include "host/core/entry_owners.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host::memdoc {

namespace {

using namespace hostapi;

Object value(CosType type) {
  Object o;
  o.type = type;
  return o;
}

// Returns 0 for a missing key. Object numbers start at 1, so 0 cannot be mistaken for a value;
// callers test for it or pass it to Layer::object, which refuses it.
std::uint32_t keyValue(const Object& dict, const std::string& key) {
  for (const auto& [k, v] : dict.keys)
    if (k == key) return v;
  return 0;
}

// Replaces the number in place when the key exists, so a key is not doubled and the order of the
// keys, which the dump prints, stays as it was.
void putKey(Object& dict, const std::string& key, std::uint32_t v) {
  for (auto& [k, old] : dict.keys)
    if (k == key) {
      old = v;
      return;
    }
  dict.keys.emplace_back(key, v);
}

}  // namespace

// --- building ---

std::uint32_t Builder::add(Object o) {
  // The number is the position plus one: the first object added is 1. Layer::open moves the list
  // over as it is, so numbers handed out here stay good in the open document.
  objects_.push_back(std::move(o));
  return static_cast<std::uint32_t>(objects_.size());
}

std::uint32_t Builder::name(const std::string& text) {
  Object o = value(kCosName);
  o.bytes = text;
  return add(std::move(o));
}

std::uint32_t Builder::string(const std::string& bytes) {
  Object o = value(kCosString);
  o.bytes = bytes;
  return add(std::move(o));
}

std::uint32_t Builder::integer(std::int32_t v) {
  Object o = value(kCosInteger);
  o.number = v;
  return add(std::move(o));
}

std::uint32_t Builder::array(std::vector<std::uint32_t> items) {
  Object o = value(kCosArray);
  o.items = std::move(items);
  return add(std::move(o));
}

std::uint32_t Builder::rect(const FixedRect& r) {
  std::vector<std::uint32_t> items;
  // Written in the order left, bottom, right, top, the order readRect expects. The four numbers
  // are added before the array, which takes the next number after them.
  for (Fixed f : {r.left, r.bottom, r.right, r.top}) {
    Object o = value(kCosFixed);
    o.number = f;
    items.push_back(add(std::move(o)));
  }
  return array(std::move(items));
}

std::uint32_t Builder::dict(std::vector<std::pair<std::string, std::uint32_t>> keys) {
  Object o = value(kCosDict);
  o.keys = std::move(keys);
  return add(std::move(o));
}

std::uint32_t Builder::stream(const std::string& data, bool undecodable) {
  Object o = value(kCosStream);
  o.bytes = data;
  o.undecodable = undecodable;
  return add(std::move(o));
}

// Looks the dictionary up by its number. A dict of 0 wraps round to a huge index, which at() turns
// into an exception.
void Builder::put(std::uint32_t dict, const std::string& key, std::uint32_t v) { putKey(objects_.at(dict - 1), key, v); }

int Builder::page(const FixedRect& box) {
  // The braces are worked out from left to right and the dictionary is added last. In an empty
  // builder the type name is 1, the box's numbers 2 to 5, its array 6, /Annots 7 and the page 8.
  // The empty /Annots array must be there: the annotation code looks it up without a fallback.
  std::uint32_t p = dict({{"Type", name("Page")}, {"MediaBox", rect(box)}, {"Annots", array({})}});
  pages_.push_back(p);
  // The result is the 0-based page index, which annot() takes; the page's object number is kept in
  // pages_.
  return static_cast<int>(pages_.size()) - 1;
}

void Builder::annot(int page, std::uint32_t v) {
  Object& p = objects_.at(pages_.at(static_cast<std::size_t>(page)) - 1);
  // Puts the number in the page's /Annots array as given. A value that is not a dictionary may go
  // in too; PDModel_annotAt answers such an entry with a null annotation.
  objects_.at(keyValue(p, "Annots") - 1).items.push_back(v);
}

std::uint32_t Builder::annot(int page, const std::string& subtype, const FixedRect& r, const std::string& title,
                             const std::string& contents, const std::string& richText) {
  std::uint32_t a = dict({{"Type", name("Annot")}, {"Subtype", name(subtype)}, {"Rect", rect(r)}});
  // Empty text leaves the key out altogether rather than storing an empty string; stringAt reads
  // both as empty, but the dump shows the difference.
  if (!title.empty()) put(a, "T", string(title));
  if (!contents.empty()) put(a, "Contents", string(contents));
  if (!richText.empty()) put(a, "RC", string(richText));
  annot(page, a);
  return a;
}

// --- the layer ---

hostapi::Document Layer::open(Builder&& builder) {
  // The serial is the slot in docs_ plus one, so the size after the push gives the same number for
  // the handle. Closed slots stay in the list, so a new document does not take over an old handle.
  auto d = std::make_unique<Doc>();
  d->serial = static_cast<std::uint32_t>(docs_.size() + 1);
  d->path = builder.path;
  d->isProtected = builder.isProtected;
  d->objects = std::move(builder.objects_);
  d->pages = std::move(builder.pages_);
  docs_.push_back(std::move(d));
  return reinterpret_cast<hostapi::Document>(static_cast<std::uintptr_t>(docs_.size()));
}

void Layer::close(hostapi::Document handle) {
  Doc& d = doc(handle);
  // Drops the holds on this document's pages before the document itself goes. The records are
  // blanked, not erased, because a page handle is its position in pages_ plus one and erasing
  // would shift those of other documents. A blank record has no document, so held() refuses its
  // handle.
  for (PageRec& p : pages_)
    if (p.doc == &d) {
      held_ -= p.holds;
      p = PageRec();
    }
  docs_[d.serial - 1].reset();
}

Layer::Doc& Layer::doc(hostapi::Document handle) {
  // The handle is untrusted input, so it is taken as a number and checked against the list before
  // use: 0, a number past the end and a closed slot are all refused.
  auto serial = reinterpret_cast<std::uintptr_t>(handle);
  if (serial == 0 || serial > docs_.size() || docs_[serial - 1] == nullptr)
    throw HostError(kErrBadHandle, "not an open document");
  return *docs_[serial - 1];
}

Layer::Doc& Layer::current() {
  // Searches from the back, so this is the most recently opened document that is still open.
  // Annotation handles carry an object number but no document, and are looked up here.
  for (auto it = docs_.rbegin(); it != docs_.rend(); ++it)
    if (*it != nullptr) return **it;
  throw HostError(kErrBadHandle, "no document is open");
}

Object& Layer::object(Doc& d, std::uint32_t number) {
  if (number == 0 || number > d.objects.size()) throw HostError(kErrBadHandle, "no such object");
  return d.objects[number - 1];
}

std::uint32_t Layer::add(Doc& d, Object o) {
  d.objects.push_back(std::move(o));
  return static_cast<std::uint32_t>(d.objects.size());
}

hostapi::Page Layer::acquire(Doc& d, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= d.pages.size())
    throw HostError(kErrBadPageIndex, "page index " + std::to_string(index) + " is not in the document");
  // Records are matched by the page's object number, not its index, since deleting an earlier page
  // shifts the indexes. A page held twice has one record and one handle with two holds, and needs
  // two releases.
  std::uint32_t object = d.pages[static_cast<std::size_t>(index)];
  std::size_t i = 0;
  while (i < pages_.size() && !(pages_[i].doc == &d && pages_[i].object == object)) ++i;
  // A record whose holds fell to 0 was found by the loop above and is used again, so a page
  // acquired anew gets its earlier handle back.
  if (i == pages_.size()) pages_.push_back(PageRec{&d, object, 0});
  ++pages_[i].holds;
  ++held_;
  // One more than the position, so that the first record is not a null handle.
  return reinterpret_cast<hostapi::Page>(static_cast<std::uintptr_t>(i + 1));
}

Layer::PageRec& Layer::held(hostapi::Page page) {
  auto id = reinterpret_cast<std::uintptr_t>(page);
  if (id == 0 || id > pages_.size() || pages_[id - 1].doc == nullptr || pages_[id - 1].holds == 0)
    throw HostError(kErrBadHandle, "not a held page");
  return pages_[id - 1];
}

void Layer::release(hostapi::Page page) {
  // held() throws before either count changes, so releasing a page that is not held leaves the
  // totals right. The sum of the records' holds and held_ must move together.
  --held(page).holds;
  --held_;
}

Layer& layer(Host& h) {
  // The cast gives null both when the host has no document layer and when it has one of another
  // type; both end in the same error.
  auto* l = dynamic_cast<Layer*>(h.documentLayer());
  if (l == nullptr) throw HostError(kErrGeneral, "no document layer is installed");
  return *l;
}

namespace {

// --- reading values ---

Layer& active() { return layer(Host::active()); }

// Turns an atom into the key's text. An unknown atom or an empty name is refused, so a dictionary
// cannot be given a nameless key through the entries.
std::string keyName(Atom key) {
  const std::string* text = Host::active().atoms().text(key);
  if (text == nullptr || text->empty()) throw HostError(kErrBadParameter, "not a key atom");
  return *text;
}

Object& dictOf(Layer& l, CosObj obj) {
  Object& o = l.object(obj);
  // A stream passes as well: its object carries keys beside its data.
  if (o.type != kCosDict && o.type != kCosStream) throw HostError(kErrWrongType, "not a dictionary");
  return o;
}

// The pages of the document whose /Annots hold the annotation.
bool onAPage(Layer& l, Layer::Doc& d, std::uint32_t number) {
  for (std::uint32_t p : d.pages) {
    Object& annots = l.object(d, keyValue(l.object(d, p), "Annots"));
    if (std::find(annots.items.begin(), annots.items.end(), number) != annots.items.end()) return true;
  }
  return false;
}

bool isValid(Layer& l, Annot a) {
  Layer::Doc& d = l.current();
  // The range is checked first, so that object() below cannot throw for a bad number and the
  // answer is a plain false.
  if (a.gen != 0 || a.id == 0 || a.id > d.objects.size()) return false;
  // Being a dictionary is not enough. Removing an annotation takes it off the page's list but
  // leaves its object in the document, so membership in a page's /Annots is what tells a live one.
  return l.object(d, a.id).type == kCosDict && onAPage(l, d, a.id);
}

Object& annotDict(Layer& l, Annot a) {
  if (!isValid(l, a)) throw HostError(kErrBadAnnot);
  return l.object(l.current(), a.id);
}

// Needs the page to have /Annots: without the key the number is 0 and object() throws.
// Builder::page supplies the array.
Object& annotsOf(Layer& l, const Layer::PageRec& p) { return l.object(*p.doc, keyValue(l.object(*p.doc, p.object), "Annots")); }

// A missing key and a value that is not a string both read as empty text, so the getters built on
// this do not fail for them.
std::string stringAt(Layer& l, const Object& dict, const char* key) {
  std::uint32_t v = keyValue(dict, key);
  if (v == 0) return std::string();
  const Object& o = l.object(l.current(), v);
  return o.type == kCosString ? o.bytes : std::string();
}

void putString(Layer& l, Object& dict, const char* key, std::string bytes) {
  Object s;
  s.type = kCosString;
  s.bytes = std::move(bytes);
  // Adds a new string object instead of changing the old one, so another holder of the old number
  // keeps its text. The dict reference is used after the add, which relies on the objects being in
  // a deque.
  std::uint32_t v = l.add(l.current(), std::move(s));
  putKey(dict, key, v);
}

// Gives false, with out untouched, for a missing number, an array not of four items or an item
// that is not a number; PDModel_pageBox then falls back and PDModel_annotGetRect throws.
bool readRect(Layer& l, Layer::Doc& d, std::uint32_t number, FixedRect& out) {
  if (number == 0) return false;
  const Object& a = l.object(d, number);
  if (a.type != kCosArray || a.items.size() != 4) return false;
  Fixed f[4];
  for (int i = 0; i < 4; ++i) {
    const Object& n = l.object(d, a.items[static_cast<std::size_t>(i)]);
    if (n.type == kCosInteger)
      f[i] = fixedFromInt(n.number);
    else if (n.type == kCosFixed)
      f[i] = n.number;
    else
      return false;
  }
  // Sorts the corners, since a file may name either pair of opposite ones. The array [300 500 100
  // 700] gives left 100, top 700, right 300 and bottom 500.
  out = FixedRect{std::min(f[0], f[2]), std::max(f[1], f[3]), std::max(f[0], f[2]), std::min(f[1], f[3])};
  return true;
}

std::uint32_t newRect(Layer& l, Layer::Doc& d, const FixedRect& r) {
  Object a;
  a.type = kCosArray;
  // Corners are sorted before writing too, so a rectangle passed with left and right swapped is
  // stored as left, bottom, right, top.
  for (Fixed f : {std::min(r.left, r.right), std::min(r.bottom, r.top), std::max(r.left, r.right),
                  std::max(r.bottom, r.top)}) {
    Object n;
    n.type = kCosFixed;
    n.number = f;
    a.items.push_back(l.add(d, std::move(n)));
  }
  return l.add(d, std::move(a));
}

// --- PDModel: documents and pages ---

std::int32_t PDModel_pageCount(Document doc) { return static_cast<std::int32_t>(active().doc(doc).pages.size()); }
std::uint32_t PDModel_docIsProtected(Document doc) { return active().doc(doc).isProtected ? 1u : 0u; }
CosDoc PDModel_docCosDoc(Document doc) {
  // The same serial as the Document handle, which lets Cos_newString cast the store back and look
  // it up with doc().
  return reinterpret_cast<CosDoc>(static_cast<std::uintptr_t>(active().doc(doc).serial));
}
File PDModel_docFile(Document doc) {
  Host& h = Host::active();
  return h.files().documentFile(layer(h).doc(doc).path);
}
Page PDModel_acquirePage(Document doc, std::int32_t index) {
  Layer& l = active();
  return l.acquire(l.doc(doc), index);
}
void PDModel_releasePage(Page page) { active().release(page); }
Document PDModel_pageDocument(Page page) {
  return reinterpret_cast<Document>(static_cast<std::uintptr_t>(active().held(page).doc->serial));
}

void PDModel_pageBox(Page page, FixedRect* box) {
  if (box == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  Layer& l = active();
  Layer::PageRec& p = l.held(page);
  // A page without a readable /MediaBox answers with a box 612 wide and 792 high, its lower left
  // corner at 0, 0.
  if (!readRect(l, *p.doc, keyValue(l.object(*p.doc, p.object), "MediaBox"), *box))
    *box = FixedRect{0, fixedFromInt(792), fixedFromInt(612), 0};
}

std::int32_t PDModel_annotCount(Page page) {
  Layer& l = active();
  return static_cast<std::int32_t>(annotsOf(l, l.held(page)).items.size());
}

Annot PDModel_annotAt(Page page, std::int32_t index) {
  Layer& l = active();
  Layer::PageRec& p = l.held(page);
  Object& annots = annotsOf(l, p);
  if (index < 0 || static_cast<std::size_t>(index) >= annots.items.size())
    throw HostError(kErrBadParameter, "no annotation at index " + std::to_string(index));
  std::uint32_t v = annots.items[static_cast<std::size_t>(index)];
  // An entry that is not a dictionary still counts in PDModel_annotCount, so its index must answer
  // something: an annotation with number 0, which isValid rejects.
  if (l.object(*p.doc, v).type != kCosDict) return Annot{0, 0};
  return Annot{v, 0};
}

Annot PDModel_addNewAnnot(Page page, std::int32_t index, Atom subtype, const FixedRect* rect) {
  Layer& l = active();
  Layer::PageRec& p = l.held(page);
  if (rect == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  std::string subtypeName = keyName(subtype);
  std::int32_t count = static_cast<std::int32_t>(annotsOf(l, p).items.size());
  // The index, rectangle and subtype are checked before the first add, so a refused call leaves no
  // objects behind. On an empty page only -2 and -1 pass.
  if (index < -2 || index >= count)
    throw HostError(kErrBadParameter, "cannot add an annotation after index " + std::to_string(index));
  Layer::Doc& d = *p.doc;
  Object dict;
  dict.type = kCosDict;
  Object n;
  n.type = kCosName;
  n.bytes = "Annot";
  // Passes a copy of n, which is then given other bytes and used again for the subtype.
  dict.keys.emplace_back("Type", l.add(d, n));
  n.bytes = subtypeName;
  dict.keys.emplace_back("Subtype", l.add(d, n));
  dict.keys.emplace_back("Rect", newRect(l, d, *rect));
  // Refers back to the page by its number; the dump prints that number instead of following it
  // round in a circle.
  dict.keys.emplace_back("P", p.object);
  if (subtypeName == "FreeText") {
    Object da;
    da.type = kCosString;
    da.bytes = "/Helv 12 Tf 0 g";
    dict.keys.emplace_back("DA", l.add(d, std::move(da)));
  }
  std::uint32_t a = l.add(d, std::move(dict));
  Object& annots = annotsOf(l, p);  // after the adds: a deque keeps it where it was
  // An index of -2 appends, -1 puts the annotation first, and any other puts it after that entry:
  // with three annotations, index 0 makes the new one the second.
  annots.items.insert(index == -2 ? annots.items.end() : annots.items.begin() + (index + 1), a);
  return Annot{a, 0};
}

void PDModel_removeAnnot(Page page, std::int32_t index) {
  Layer& l = active();
  Layer::PageRec& p = l.held(page);
  Object& annots = annotsOf(l, p);
  if (index < 0 || static_cast<std::size_t>(index) >= annots.items.size())
    throw HostError(kErrBadParameter, "no annotation at index " + std::to_string(index));
  // The number is kept before the erase, because afterwards the index means the next annotation,
  // and the pop-ups are found by it.
  std::uint32_t removed = annots.items[static_cast<std::size_t>(index)];
  annots.items.erase(annots.items.begin() + index);
  // The pop-up that belongs to it goes with it.
  auto popupOfRemoved = [&](std::uint32_t v) {
    const Object& o = l.object(*p.doc, v);
    // Both tests are needed: another annotation may name the removed one as its /Parent without
    // being a pop-up, and it stays. Pop-ups are looked for on this page's list.
    if (o.type != kCosDict || keyValue(o, "Parent") != removed) return false;
    std::uint32_t subtype = keyValue(o, "Subtype");
    return subtype != 0 && l.object(*p.doc, subtype).bytes == "Popup";
  };
  annots.items.erase(std::remove_if(annots.items.begin(), annots.items.end(), popupOfRemoved), annots.items.end());
}

void PDModel_deletePages(Document doc, std::int32_t first, std::int32_t last, const void*, void*) {
  Host& h = Host::active();
  Layer& l = layer(h);
  Layer::Doc& d = l.doc(doc);
  auto count = static_cast<std::int32_t>(d.pages.size());
  if (first < 0 || last < first || last >= count)
    throw HostError(kErrBadPageIndex, "pages " + std::to_string(first) + " to " + std::to_string(last) +
                                          " are not in the document");
  if (first == 0 && last == count - 1) throw HostError(kErrBadParameter, "a document keeps at least one page");
  // The range includes last, hence the + 1: first 1 and last 2 of five pages leave three. Just the
  // page list shrinks; the objects stay, so object numbers still hold and a page acquired earlier
  // can still be read and released.
  d.pages.erase(d.pages.begin() + first, d.pages.begin() + last + 1);
  // The view follows when it shows this document; another document's view must keep its own count.
  // With five pages and page 4 shown, deleting 3 to 4 leaves three and moves the view to page 2.
  if (h.views().state().document == doc) h.views().setPageCount(static_cast<std::int32_t>(d.pages.size()));
}

// --- PDModel: annotations ---

Bool16 PDModel_annotIsValid(Annot annot) { return isValid(active(), annot) ? kTrue : kFalse; }

Atom PDModel_annotSubtype(Annot annot) {
  Layer& l = active();
  std::uint32_t v = keyValue(annotDict(l, annot), "Subtype");
  // A missing /Subtype, or one that is not a name, gives the null atom rather than an error.
  if (v == 0 || l.object(l.current(), v).type != kCosName) return kNullAtom;
  return Host::active().atoms().atom(l.object(l.current(), v).bytes);
}

void PDModel_annotGetRect(Annot annot, FixedRect* rect) {
  if (rect == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  Layer& l = active();
  if (!readRect(l, l.current(), keyValue(annotDict(l, annot), "Rect"), *rect))
    throw HostError(kErrDamaged, "the annotation has no rectangle");
}

void PDModel_annotSetRect(Annot annot, const FixedRect* rect) {
  if (rect == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  Layer& l = active();
  // Called for its check alone, so that an invalid annotation throws before newRect adds objects
  // to the document.
  annotDict(l, annot);
  std::uint32_t r = newRect(l, l.current(), *rect);
  putKey(annotDict(l, annot), "Rect", r);
}

std::int32_t PDModel_annotGetTitle(Annot annot, char* buffer, std::int32_t size) {
  Layer& l = active();
  return copyOut(stringAt(l, annotDict(l, annot), "T"), buffer, size);
}

void PDModel_annotSetTitle(Annot annot, const char* text, std::int32_t length) {
  Layer& l = active();
  // Both arguments are worked out before putString starts, so if either throws, no string is added
  // and the old title stays.
  putString(l, annotDict(l, annot), "T", bytesArg(text, length));
}

CosObj PDModel_annotObject(Annot annot) {
  annotDict(active(), annot);
  // An annotation and its dictionary share one object number, so the Cos entries work on the same
  // object the annotation entries do.
  return CosObj{annot.id, 0};
}

std::int32_t PDModel_annotGetContents(Annot annot, char* buffer, std::int32_t size) {
  Layer& l = active();
  return copyOut(stringAt(l, annotDict(l, annot), "Contents"), buffer, size);
}

void PDModel_annotSetContents(Annot annot, const char* text, std::int32_t length) {
  Layer& l = active();
  putString(l, annotDict(l, annot), "Contents", bytesArg(text, length));
}

void PDModel_annotSetFlags(Annot annot, std::uint32_t flags) {
  Layer& l = active();
  annotDict(l, annot);
  Object n;
  n.type = kCosInteger;
  // Cos integers are signed, so flags with the top bit set are kept, and dumped, as a negative
  // number.
  n.number = static_cast<std::int32_t>(flags);
  std::uint32_t v = l.add(l.current(), std::move(n));
  putKey(annotDict(l, annot), "F", v);
}

// --- Cos ---

std::int32_t Cos_objType(CosObj obj) {
  // Number 0 with generation 0 is the null object, which Cos_dictGet returns for a missing key, so
  // asking its type must not throw.
  if (obj.id == 0 && obj.gen == 0) return kCosNull;
  if (obj.gen != 0) throw HostError(kErrBadHandle, "no such object");
  return active().object(obj).type;
}

CosObj Cos_newString(CosDoc store, Bool16, const char* bytes, std::int32_t length) {
  Layer& l = active();
  Layer::Doc& d = l.doc(reinterpret_cast<Document>(store));
  Object s;
  s.type = kCosString;
  s.bytes = bytesArg(bytes, length);
  // The string belongs to the document but is reachable through no key yet; Cos_dictPut links it
  // by its number.
  return CosObj{l.add(d, std::move(s)), 0};
}

const char* Cos_stringValue(CosObj obj, std::int32_t* length) {
  if (obj.gen != 0) throw HostError(kErrBadHandle, "no such object");
  Object& o = active().object(obj);
  if (o.type != kCosString) throw HostError(kErrWrongType, "not a string");
  if (length != nullptr) *length = static_cast<std::int32_t>(o.bytes.size());
  // Points at the object's own bytes, so it must not be used once the document is closed. Setting
  // a title or contents adds a new string and leaves these bytes alone. The length matters because
  // the bytes may hold a zero.
  return o.bytes.c_str();
}

CosObj Cos_dictGet(CosObj dict, Atom key) {
  if (dict.gen != 0) throw HostError(kErrBadHandle, "no such object");
  return CosObj{keyValue(dictOf(active(), dict), keyName(key)), 0};
}

void Cos_dictPut(CosObj dict, Atom key, CosObj v) {
  if (dict.gen != 0 || v.gen != 0) throw HostError(kErrBadHandle, "no such object");
  Layer& l = active();
  std::string name = keyName(key);
  // Without this check a number that names no object would be stored, and fail later when the
  // value is read.
  if (v.id != 0) l.object(v);  // checks it
  // A null value does not remove the key: it stays with number 0, which keyValue reports as it
  // does a missing key and the dump prints as null.
  putKey(dictOf(l, dict), name, v.id);
}

std::int32_t Cos_streamRead(CosObj stream, char* buffer, std::int32_t size) {
  if (stream.gen != 0) throw HostError(kErrBadHandle, "no such object");
  if (size < 0) throw HostError(kErrBadParameter, "negative size");
  Object& o = active().object(stream);
  if (o.type != kCosStream) throw HostError(kErrWrongType, "not a stream");
  if (o.undecodable) throw HostError(kErrDamaged, "the stream's data cannot be decoded");
  // Copies at most size bytes and adds no ending zero. A null buffer just asks for the size.
  if (buffer != nullptr) std::memcpy(buffer, o.bytes.data(), std::min(o.bytes.size(), static_cast<std::size_t>(size)));
  // The full size, not the number copied: a stream of 10 bytes read into a buffer of 4 copies 4
  // and returns 10, which tells the caller to come back with more room.
  return static_cast<std::int32_t>(o.bytes.size());
}

// --- the dump ---

std::string quoted(const std::string& bytes) {
  std::string out = "(";
  // Taken as unsigned, or bytes from 0x80 up could turn negative and print as long octal numbers.
  // Brackets, backslashes and bytes outside printable ASCII become three octal digits: a line feed
  // prints as \012, "(" as \050.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '(' && c != ')' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  return out + ")";
}

std::string fixedText(Fixed f) {
  char buffer[32];
  // Fixed numbers count in 1/65536, so 98304 prints as 1.5. Four significant digits are kept:
  // 595.28 prints as 595.3.
  std::snprintf(buffer, sizeof buffer, "%.4g", static_cast<double>(f) / 65536.0);
  return buffer;
}

// A value: dictionaries inside other values by number, so that /P and
// /Parent do not print the page or the parent again.
std::string valueText(Layer& l, Layer::Doc& d, std::uint32_t number, bool top) {
  // Tested before the lookup, because object() throws for 0 and a key may hold it after
  // Cos_dictPut with a null value.
  if (number == 0) return "null";
  const Object& o = l.object(d, number);
  switch (o.type) {
    case kCosNull:
      return "null";
    case kCosInteger:
      return std::to_string(o.number);
    case kCosFixed:
      return fixedText(o.number);
    case kCosBoolean:
      return o.number != 0 ? "true" : "false";
    case kCosName:
      return "/" + o.bytes;
    case kCosString:
      return quoted(o.bytes);
    case kCosArray: {
      std::string out = "[";
      // Arrays are printed in full at any depth, with top false for their items, so a dictionary
      // inside one shows as its number, as in [1 #7].
      for (std::size_t i = 0; i < o.items.size(); ++i) out += (i ? " " : "") + valueText(l, d, o.items[i], false);
      return out + "]";
    }
    case kCosStream:
      return "stream " + quoted(o.bytes) + (o.undecodable ? " (undecodable)" : "");
    case kCosDict: {
      if (!top) return "#" + std::to_string(number);
      std::string out = "<<";
      for (const auto& [k, v] : o.keys) out += " /" + k + " " + valueText(l, d, v, false);
      return out + " >>";
    }
  }
  return "?";
}

}  // namespace

Layer& install(Host& h) {
  // The layer goes in before the entries are registered. They do not keep a pointer to it: each
  // call finds it again through the active host.
  h.installDocuments(std::make_unique<Layer>());
// Four owners are served by this one layer. An owner not defined here expands to nothing in the
// included file, which would leave its entries unregistered; that file also undefines these names
// at its end.
#define HOST_OWNS_Documents(table, name) HOST_IMPLEMENTS(table, name)
#define HOST_OWNS_DocumentStreams(table, name) HOST_IMPLEMENTS(table, name)
#define HOST_OWNS_DocumentEdits(table, name) HOST_IMPLEMENTS(table, name)
#define HOST_OWNS_DocumentFiles(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
  return layer(h);
}

hostapi::Document openWithView(Host& h, Builder&& builder, std::int32_t page) {
  Layer& l = layer(h);
  hostapi::Document doc = l.open(std::move(builder));
  // The document is opened first because the view needs its handle and page count. The page is
  // 0-based, or -1 for none: with three pages, -1 to 2 are accepted.
  h.views().open(doc, static_cast<std::int32_t>(l.doc(doc).pages.size()), page);
  return doc;
}

std::string dump(Host& h, hostapi::Document handle) {
  Layer& l = layer(h);
  Layer::Doc& d = l.doc(handle);
  std::string out;
  for (std::size_t i = 0; i < d.pages.size(); ++i) {
    const Object& page = l.object(d, d.pages[i]);
    // Pages are numbered from 1 here, unlike the 0-based indexes of the entries. A first page may
    // read "page 1 #8 box [0 0 612 792]", followed by an indented line for each annotation in
    // /Annots order.
    out += "page " + std::to_string(i + 1) + " #" + std::to_string(d.pages[i]) + " box " +
           valueText(l, d, keyValue(page, "MediaBox"), false) + "\n";
    for (std::uint32_t a : l.object(d, keyValue(page, "Annots")).items)
      out += "  #" + std::to_string(a) + " " + valueText(l, d, a, true) + "\n";
  }
  return out;
}

}  // namespace host::memdoc
