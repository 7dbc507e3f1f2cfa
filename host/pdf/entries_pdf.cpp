// The document entries of PDModel and Cos. Each is a plain function that
// reaches the active host, catches qpdf's exceptions itself and throws
// HostError, which the entry's wrapper raises once everything here has died.
#include <algorithm>
#include <cstring>
#include <qpdf/QUtil.hh>
#include <string>
#include <unordered_set>

#include "host/core/code_page.h"
#include "host/core/entry_args.h"
#include "host/core/entry_owners.h"
#include "host/pdf/cos_streams.h"
#include "host/pdf/documents.h"
#include "host/pdf/failures.h"
#include "host/pdf/file_objects.h"
#include "host/pdf/files_pdf.h"
#include "host/pdf/light_file.h"
#include "host/pdf/page_edit.h"
#include "host/pdf/registry.h"
#include "host/pdf/richtext_sync.h"
#include "hostapi/text_rules.h"

namespace host::pdf {

namespace {

using namespace hostapi;

std::string keyName(Host& h, Atom key) {
  const std::string* text = h.atoms().text(key);
  if (text == nullptr || text->empty()) throw HostError(kErrBadParameter, "not a key atom");
  return "/" + *text;
}

// A text the plug-in hands over, as the bytes of a PDF text string: UTF-16BE
// text (FE FF first) as it stands; 8-bit text read in the host's code page,
// written in PDFDocEncoding where every character fits, else in UTF-16BE.
std::string textBytes(const Host& h, const std::string& bytes) {
  // Printable ASCII reads as itself in the Windows code pages 1250 to 1258
  // and in PDFDocEncoding: such a text is its own string, without a conversion.
  if (h.controls.codePage >= 1250 && h.controls.codePage <= 1258 &&
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return bytes;
  if (hostapi::Has_utf16_mark(bytes.data(), static_cast<long long>(bytes.size()))) return bytes;
  const std::string utf8 = codePageToUtf8(bytes, h.controls.codePage);
  // U+FFFD has no code of its own in PDFDocEncoding (qpdf would write 9F).
  std::string pdfDoc;
  if (utf8.find("\xEF\xBF\xBD") == std::string::npos && QUtil::utf8_to_pdf_doc(utf8, pdfDoc, '?')) return pdfDoc;
  return QUtil::utf8_to_utf16(utf8);
}

QPDFObjectHandle textString(const Host& h, const std::string& bytes) {
  return QPDFObjectHandle::newString(textBytes(h, bytes));
}

// The same text as UTF-16BE with its mark.
std::string utf16Text(QPDFObjectHandle text) {
  const std::string bytes = text.getStringValue();
  if (hostapi::Has_utf16_mark(bytes.data(), static_cast<long long>(bytes.size()))) return bytes;
  return QUtil::utf8_to_utf16(text.getUTF8Value());
}

// The file's dictionary of an object the plug-in names, read from the
// file's bytes while qpdf's would be the same (file_objects.h); else nullptr.
const light::Value* fromFile(Host& h, std::uint32_t id, std::uint32_t gen) {
  if (id == 0 || id > 0x7FFFFFFFu || gen > 0xFFFFu) return nullptr;
  return fileDictionary(registry(h).current(h), QPDFObjGen(static_cast<int>(id), static_cast<int>(gen)));
}

QPDFObjectHandle validAnnot(Host& h, Annot annot) {
  QPDFObjectHandle dict = registry(h).annotation(h, annot);
  if (!dict.isInitialized()) throw HostError(kErrBadAnnot);
  return dict;
}

std::string stringKey(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = keyOf(dict, key);
  return v.isString() ? v.getStringValue() : std::string();
}

// --- documents and pages ---

std::int32_t PDModel_pageCount(Document doc) {
  return static_cast<std::int32_t>(registry(Host::active()).docKeepingStamps(doc).pages.size());
}

std::uint32_t PDModel_docIsProtected(Document doc) {
  return registry(Host::active()).docKeepingStamps(doc).encrypted ? 1u : 0u;
}

CosDoc PDModel_docCosDoc(Document doc) {
  return reinterpret_cast<CosDoc>(static_cast<std::uintptr_t>(registry(Host::active()).docKeepingStamps(doc).serial));
}

Page PDModel_acquirePage(Document doc, std::int32_t index) {
  Registry& r = registry(Host::active());
  return r.acquire(r.docKeepingStamps(doc), index);
}

void PDModel_releasePage(Page page) { registry(Host::active()).release(page); }

Document PDModel_pageDocument(Page page) {
  return reinterpret_cast<Document>(static_cast<std::uintptr_t>(registry(Host::active()).heldPage(page).doc->serial));
}

// Page attributes come from the page or the nearest node above it that has
// them; a walk stops at a depth no real page tree reaches, so a loop in a
// damaged tree ends.
constexpr int kDeepestTree = 256;

// The dictionary's own value under a key, when it has one that is not null.
// Asking first costs one lookup for a missing key, where reading it would
// make a new null object.
bool ownValue(QPDFObjectHandle& dict, const std::string& key, QPDFObjectHandle& value) {
  if (!dict.hasKey(key)) return false;
  value = dict.getKey(key);
  return true;
}

// The attribute from `node` up, and how many steps above `node` it was
// found (-1: not within kDeepestTree steps). Every indirect object read on
// the way goes into `read` when it is given.
QPDFObjectHandle walkUp(QPDFObjectHandle node, const std::string& key, int& step,
                        std::unordered_set<std::uint64_t>* read) {
  for (int depth = 0; depth < kDeepestTree; ++depth) {
    if (read != nullptr && node.isIndirect()) read->insert(objectKey(node.getObjGen()));
    if (!node.isDictionary()) break;
    QPDFObjectHandle value;
    if (ownValue(node, key, value)) {
      step = depth;
      return value;
    }
    node = keyOf(node, "/Parent");
  }
  step = -1;
  return QPDFObjectHandle();
}

// A page's /MediaBox and /CropBox as inherited, each a null handle when
// there is none. What a page's parent passes down is kept on the document
// (Doc::nodeBoxes), so the pages under one node walk up once between them.
void inheritedBoxes(Doc& d, QPDFObjectHandle page, QPDFObjectHandle& media, QPDFObjectHandle& crop) {
  static const std::string kMedia = "/MediaBox", kCrop = "/CropBox";
  if (!page.isDictionary()) return;
  bool hasMedia = ownValue(page, kMedia, media);
  bool hasCrop = ownValue(page, kCrop, crop);
  if (hasMedia && hasCrop) return;
  // What the parent passes down, and how far above the parent it was found.
  QPDFObjectHandle parent = keyOf(page, "/Parent");
  QPDFObjectHandle fromMedia, fromCrop;
  int mediaStep = -1, cropStep = -1;
  if (!parent.isIndirect()) {
    // A direct parent has no number to be kept under.
    if (!hasMedia) fromMedia = walkUp(parent, kMedia, mediaStep, nullptr);
    if (!hasCrop) fromCrop = walkUp(parent, kCrop, cropStep, nullptr);
  } else {
    std::uint64_t key = objectKey(parent.getObjGen());
    auto at = d.nodeBoxes.find(key);
    if (at == d.nodeBoxes.end()) {
      // Kept only once both walks have ended well: one that threw throws again.
      Doc::NodeBoxes found;
      found.media = walkUp(parent, kMedia, found.mediaStep, &d.boxSources);
      found.crop = walkUp(parent, kCrop, found.cropStep, &d.boxSources);
      at = d.nodeBoxes.emplace(key, std::move(found)).first;
    }
    const Doc::NodeBoxes& boxes = at->second;
    fromMedia = boxes.media;
    fromCrop = boxes.crop;
    mediaStep = boxes.mediaStep;
    cropStep = boxes.cropStep;
  }
  // The parent is one step above the page: what the walk from the parent
  // found at its last step is beyond the walk from the page.
  if (!hasMedia && mediaStep >= 0 && mediaStep + 1 < kDeepestTree) media = fromMedia;
  if (!hasCrop && cropStep >= 0 && cropStep + 1 < kDeepestTree) crop = fromCrop;
}

void PDModel_pageBox(Page page, FixedRect* box) {
  if (box == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  PageRec& rec = registry(Host::active()).heldPage(page);
  guarded("reading the page box", [&] {
    Doc& d = *rec.doc;
    if (HeldPage* held = heldPageAt(d, static_cast<std::size_t>(rec.index))) {
      if (held->boxKnown) {
        *box = held->box;
        return;
      }
      // Reading it raised at open: it raises here, from the object.
      materializeHeld(d);
    }
    if (!rec.page.isInitialized()) rec.page = d.pages[static_cast<std::size_t>(rec.index)];
    *box = viewedPageBox(d, rec.page);
  });
}

std::int32_t PDModel_annotCount(Page page) {
  PageRec& rec = registry(Host::active()).heldPageAmidRemovals(page);
  return guarded("reading the page's annotations", [&] {
    if (HeldPage* p = heldPageAt(*rec.doc, static_cast<std::size_t>(rec.index)))
      return static_cast<std::int32_t>(p->annots.size());
    if (auto* held = removalsOf(*rec.doc, rec.page)) return static_cast<std::int32_t>(held->size());
    QPDFObjectHandle annots = keyOf(rec.page, "/Annots");
    return annots.isArray() ? static_cast<std::int32_t>(annots.getArrayNItems()) : 0;
  });
}

Annot PDModel_annotAt(Page page, std::int32_t index) {
  Host& h = Host::active();
  PageRec& rec = registry(h).heldPageAmidRemovals(page);
  return guarded("reading the page's annotations", [&] {
    if (HeldPage* p = heldPageAt(*rec.doc, static_cast<std::size_t>(rec.index))) {
      if (index < 0 || static_cast<std::size_t>(index) >= p->annots.size())
        throw HostError(kErrBadParameter, "no annotation at index " + std::to_string(index));
      QPDFObjGen og = p->annots[static_cast<std::size_t>(index)];
      return Annot{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint32_t>(og.getGen())};
    }
    HeldAnnots* held = removalsOf(*rec.doc, rec.page);
    QPDFObjectHandle annots = held != nullptr ? QPDFObjectHandle() : keyOf(rec.page, "/Annots");
    int count = held != nullptr ? static_cast<int>(held->size()) : annots.isArray() ? annots.getArrayNItems() : 0;
    if (index < 0 || index >= count)
      throw HostError(kErrBadParameter, "no annotation at index " + std::to_string(index));
    QPDFObjectHandle item = held != nullptr ? (*held)[static_cast<std::size_t>(index)] : annots.getArrayItem(index);
    if (!item.isIndirect()) {
      // Annotations are indirect objects; a direct dictionary is made one so
      // that it has the two words of a handle. Anything else is not valid.
      if (!item.isDictionary()) return Annot{0, 0};
      item = newObject(*rec.doc, item);
      if (held != nullptr)
        (*held)[static_cast<std::size_t>(index)] = item;
      else
        annots.setArrayItem(index, item);
      noteChanged(*rec.doc, annotsOwner(rec.page));
    }
    QPDFObjGen og = item.getObjGen();
    return Annot{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint32_t>(og.getGen())};
  });
}

Annot PDModel_addNewAnnot(Page page, std::int32_t index, Atom subtype, const FixedRect* rect) {
  Host& h = Host::active();
  PageRec& rec = registry(h).heldPage(page);
  if (rect == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  std::string subtypeName = keyName(h, subtype);
  return guarded("adding an annotation", [&] {
    Doc& d = *rec.doc;
    HeldPage* held = heldPageAt(d, static_cast<std::size_t>(rec.index));
    // The page's own array: one it shares with other pages stays theirs.
    QPDFObjectHandle annots = held != nullptr ? QPDFObjectHandle() : ownAnnots(rec.page);
    int count = held != nullptr    ? static_cast<int>(held->annots.size())
                : annots.isArray() ? annots.getArrayNItems()
                                   : 0;
    if (index < -2 || index >= count)
      throw HostError(kErrBadParameter, "cannot add an annotation after index " + std::to_string(index));
    // Type, subtype, rectangle and default appearance are the document's
    // shared values (Doc::Shared says why no entry changes them in place).
    Doc::Shared& shared = d.shared;
    bool freeText = subtypeName == "/FreeText";
    if (freeText && !shared.defaultAppearance.isInitialized())
      shared.defaultAppearance = QPDFObjectHandle::newString(kDefaultAppearance);
    // A FreeText stamp is held as a record (held_stamps.h). A held page
    // names it by number; a page that is a qpdf object names a null that
    // the dictionary replaces when something needs it.
    QPDFObjectHandle annot;
    QPDFObjGen og;
    // A held page is an indirect object whose handle is made only when needed.
    QPDFObjGen pageId = held != nullptr ? d.pages.idOf(static_cast<std::size_t>(rec.index)) : rec.page.getObjGen();
    bool pageIndirect = held != nullptr || rec.page.isIndirect();
    if (freeText && pageIndirect && heldRecordsAllowed()) {
      if (held != nullptr)
        og = QPDFObjGen(d.nextObject++, 0);
      else
        og = (annot = newObject(d, QPDFObjectHandle::newNull())).getObjGen();
      HeldStamp& s = d.stamps.add(og.getObj());
      s.page = pageId;
      s.rect = *rect;
      s.da = shared.defaultAppearance;
    } else {
      QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
      if (!shared.annotType.isInitialized()) shared.annotType = QPDFObjectHandle::newName("/Annot");
      if (!shared.subtype.isInitialized() || shared.subtype.getName() != subtypeName)
        shared.subtype = QPDFObjectHandle::newName(subtypeName);
      dict.replaceKey("/Type", shared.annotType);
      dict.replaceKey("/Subtype", shared.subtype);
      dict.replaceKey("/Rect", sharedArrayFromRect(d, *rect));
      dict.replaceKey("/P", held != nullptr ? d.pages[static_cast<std::size_t>(rec.index)] : rec.page);
      if (freeText) dict.replaceKey("/DA", shared.defaultAppearance);
      og = (annot = newObject(d, dict)).getObjGen();
    }
    if (held != nullptr) {
      auto at = index == -2 ? held->annots.end() : held->annots.begin() + (index + 1);
      held->annots.insert(at, og);
      if (!held->changed) ++d.heldChanged;
      held->changed = true;
      noteChanged(d, pageId);
    } else {
      if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        rec.page.replaceKey("/Annots", annots);
      }
      if (index == -2)
        annots.appendItem(annot);
      else
        annots.insertItem(index + 1, annot);
      noteChanged(d, annotsOwner(rec.page));
    }
    if (freeText) d.created.push_back(og);
    return Annot{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint32_t>(og.getGen())};
  });
}

// --- annotations ---

Bool16 PDModel_annotIsValid(Annot annot) {
  Host& h = Host::active();
  return guarded("reading an annotation", [&] {
    if (registry(h).heldStamp(h, annot) != nullptr) return kTrue;
    if (fromFile(h, annot.id, annot.gen) != nullptr) return kTrue;
    return registry(h).annotation(h, annot).isInitialized() ? kTrue : kFalse;
  });
}

Atom PDModel_annotSubtype(Annot annot) {
  Host& h = Host::active();
  return guarded("reading an annotation", [&] {
    if (registry(h).heldStamp(h, annot) != nullptr) return h.atoms().atom("FreeText");
    QPDFObjectHandle subtype = keyOf(validAnnot(h, annot), "/Subtype");
    if (!subtype.isName()) return kNullAtom;
    return h.atoms().atom(subtype.getName().substr(1));
  });
}

void PDModel_annotGetRect(Annot annot, FixedRect* rect) {
  if (rect == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  Host& h = Host::active();
  guarded("reading an annotation", [&] {
    // A held stamp's as its array gives it back.
    if (HeldStamp* s = registry(h).heldStamp(h, annot)) {
      rectFromArray(sharedArrayFromRect(registry(h).current(h), s->rect), *rect);
      return;
    }
    if (!rectFromArray(keyOf(validAnnot(h, annot), "/Rect"), *rect))
      throw HostError(kErrDamaged, "the annotation has no rectangle");
  });
}

void PDModel_annotSetRect(Annot annot, const FixedRect* rect) {
  if (rect == nullptr) throw HostError(kErrBadParameter, "null rectangle");
  Host& h = Host::active();
  guarded("changing an annotation", [&] {
    if (HeldStamp* s = registry(h).heldStamp(h, annot)) {
      s->rect = *rect;
      return;
    }
    QPDFObjectHandle dict = validAnnot(h, annot);
    // A new array of its own: the old one may be shared with other annotations.
    Doc& d = registry(h).current(h);
    dict.replaceKey("/Rect", arrayFromRect(d, *rect));
    noteChanged(d, dict.getObjGen());
    noteAppearanceInput(d, dict);
  });
}

std::int32_t PDModel_annotGetTitle(Annot annot, char* buffer, std::int32_t size) {
  Host& h = Host::active();
  return guarded("reading an annotation", [&] {
    if (HeldStamp* s = registry(h).heldStamp(h, annot))
      return copyOut(s->title.isInitialized() ? s->title.getStringValue() : std::string(), buffer, size);
    return copyOut(stringKey(validAnnot(h, annot), "/T"), buffer, size);
  });
}

void PDModel_annotSetTitle(Annot annot, const char* text, std::int32_t length) {
  Host& h = Host::active();
  std::string bytes = bytesArg(text, length);
  guarded("changing an annotation", [&] {
    HeldStamp* held = registry(h).heldStamp(h, annot);
    QPDFObjectHandle dict = held != nullptr ? QPDFObjectHandle() : validAnnot(h, annot);
    // Shared with the annotations given the same title before (Doc::Shared).
    Doc& d = registry(h).current(h);
    Doc::Shared& shared = d.shared;
    QPDFObjectHandle& title = shared.title;
    // The same text in the same code page makes the same string again.
    if (!title.isInitialized() || shared.titleText != bytes || shared.titleCodePage != h.controls.codePage) {
      QPDFObjectHandle text = textString(h, bytes);
      if (!title.isInitialized() || title.getStringValue() != text.getStringValue()) title = text;
      shared.titleText = bytes;
      shared.titleCodePage = h.controls.codePage;
    }
    if (held != nullptr) {
      held->title = title;
      return;
    }
    dict.replaceKey("/T", title);
    noteChanged(d, dict.getObjGen());
  });
}

CosObj PDModel_annotObject(Annot annot) {
  Host& h = Host::active();
  return guarded("reading an annotation", [&] {
    if (fromFile(h, annot.id, annot.gen) == nullptr) validAnnot(h, annot);
    return CosObj{annot.id, annot.gen};
  });
}

std::int32_t PDModel_annotGetContents(Annot annot, char* buffer, std::int32_t size) {
  Host& h = Host::active();
  return guarded("reading an annotation", [&] {
    if (HeldStamp* s = registry(h).heldStamp(h, annot)) return copyOut(s->contents, buffer, size);
    return copyOut(stringKey(validAnnot(h, annot), "/Contents"), buffer, size);
  });
}

void PDModel_annotSetContents(Annot annot, const char* text, std::int32_t length) {
  Host& h = Host::active();
  std::string bytes = bytesArg(text, length);
  guarded("changing an annotation", [&] {
    // A held stamp has no rich text to follow.
    if (HeldStamp* s = registry(h).heldStamp(h, annot)) {
      s->contents = textBytes(h, bytes);
      s->hasContents = true;
      return;
    }
    QPDFObjectHandle dict = validAnnot(h, annot);
    QPDFObjectHandle text = textString(h, bytes);
    dict.replaceKey("/Contents", text);
    // A FreeText annotation's rich text follows (richtext_sync.cpp has the rule).
    syncRichText(dict, utf16Text(text));
    noteAppearanceInput(registry(h).current(h), dict);
  });
}

void PDModel_annotSetFlags(Annot annot, std::uint32_t flags) {
  Host& h = Host::active();
  guarded("changing an annotation", [&] {
    HeldStamp* held = registry(h).heldStamp(h, annot);
    QPDFObjectHandle dict = held != nullptr ? QPDFObjectHandle() : validAnnot(h, annot);
    // Shared with the annotations given the same flags before (Doc::Shared).
    Doc& d = registry(h).current(h);
    QPDFObjectHandle& shared = d.shared.flags;
    if (!shared.isInitialized() || shared.getIntValue() != static_cast<long long>(flags))
      shared = QPDFObjectHandle::newInteger(static_cast<long long>(flags));
    if (held != nullptr) {
      held->flags = shared;
      return;
    }
    dict.replaceKey("/F", shared);
    noteChanged(d, dict.getObjGen());
  });
}

// --- low-level objects ---

std::int32_t Cos_objType(CosObj obj) {
  Host& h = Host::active();
  return guarded("reading an object", [&] {
    if (obj.gen != kKeptGen && fromFile(h, obj.id, obj.gen) != nullptr) return static_cast<std::int32_t>(kCosDict);
    QPDFObjectHandle o = registry(h).object(h, obj);
    switch (o.getTypeCode()) {
      case ::ot_integer:
        return static_cast<std::int32_t>(kCosInteger);
      case ::ot_real:
        return static_cast<std::int32_t>(kCosFixed);
      case ::ot_boolean:
        return static_cast<std::int32_t>(kCosBoolean);
      case ::ot_name:
        return static_cast<std::int32_t>(kCosName);
      case ::ot_string:
        return static_cast<std::int32_t>(kCosString);
      case ::ot_dictionary:
        return static_cast<std::int32_t>(kCosDict);
      case ::ot_array:
        return static_cast<std::int32_t>(kCosArray);
      case ::ot_stream:
        return static_cast<std::int32_t>(kCosStream);
      default:
        return static_cast<std::int32_t>(kCosNull);
    }
  });
}

CosObj Cos_newString(CosDoc store, Bool16 indirect, const char* bytes, std::int32_t length) {
  Host& h = Host::active();
  Registry& r = registry(h);
  Doc& d = r.store(store);
  std::string value = bytesArg(bytes, length);
  return guarded("making a string", [&] {
    QPDFObjectHandle s = QPDFObjectHandle::newString(value);
    if (indirect) s = newObject(d, s);
    return r.handleOf(s);
  });
}

const char* Cos_stringValue(CosObj obj, std::int32_t* length) {
  Host& h = Host::active();
  Registry& r = registry(h);
  return guarded("reading an object", [&] {
    QPDFObjectHandle o = r.object(h, obj);
    if (!o.isString()) throw HostError(kErrWrongType, "not a string object");
    const std::string& bytes = r.keepString(obj, o.getStringValue());
    if (length != nullptr) *length = static_cast<std::int32_t>(bytes.size());
    return bytes.c_str();
  });
}

CosObj Cos_dictGet(CosObj dict, Atom key) {
  Host& h = Host::active();
  Registry& r = registry(h);
  std::string name = keyName(h, key);
  return guarded("reading an object", [&] {
    // A value the file's bytes give as qpdf would: a scalar, none, or a
    // reference to an object of the file. What may be changed in place (an
    // array or dictionary) is qpdf's, so that a write through it reaches
    // the document.
    if (dict.gen != kKeptGen)
      if (const light::Value* file = fromFile(h, dict.id, dict.gen)) {
        Doc& d = r.current(h);
        const light::Value* v = file->get(std::string_view(name).substr(1));
        if (v == nullptr || v->kind == light::Value::kNull) return CosObj{0, 0};
        if (v->kind == light::Value::kRef) {
          QPDFObjGen og(v->ref.id, v->ref.gen);
          if (fileHolds(d, og)) return CosObj{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint32_t>(og.getGen())};
        } else if (v->kind != light::Value::kArray && v->kind != light::Value::kDict) {
          // Kept as where it is: the file's bytes hold it for the document's life.
          return r.fileValueHandle(d, r.ownerOf(dict), key);
        }
      }
    QPDFObjectHandle o = r.object(h, dict);
    if (!o.isDictionary()) throw HostError(kErrWrongType, "not a dictionary object");
    // A direct value is part of the object that holds the dictionary.
    return r.handleOf(keyOf(o, name), r.ownerOf(dict));
  });
}

void Cos_dictPut(CosObj dict, Atom key, CosObj value) {
  Host& h = Host::active();
  Registry& r = registry(h);
  std::string name = keyName(h, key);
  guarded("changing an object", [&] {
    QPDFObjectHandle o = r.object(h, dict);
    if (!o.isDictionary()) throw HostError(kErrWrongType, "not a dictionary object");
    // A page's record no longer says what its object holds (every held page
    // has /Type /Page: the light reader holds no other).
    Doc& d = r.current(h);
    if (!d.heldPages.empty() && o.isIndirect() && keyOf(o, "/Type").isName() && keyOf(o, "/Type").getName() == "/Page")
      for (std::size_t i = 0; i < d.pages.size(); ++i)
        if (d.pages.idOf(i) == o.getObjGen()) releaseHeldPage(d, i);
    // The dictionary gets a copy of a direct array or dictionary: the value
    // may be part of another object, even one shared by several annotations
    // (Doc::Shared), and must not become part of this one too.
    o.replaceKey(name, ownCopy(r.object(h, value)));
    noteChanged(r.current(h), r.ownerOf(dict));
    // An annotation's appearance is drawn again on save when what it shows changed.
    if (name == "/RC" || name == "/Contents" || name == "/Rect" || name == "/DA") noteAppearanceInput(r.current(h), o);
  });
}

}  // namespace

FixedRect viewedPageBox(Doc& d, QPDFObjectHandle page) {
  // A page without a media box is read as US Letter, as viewers do; a crop
  // box that is missing, malformed or outside the media box leaves the media box.
  QPDFObjectHandle mediaBox, cropBox;
  inheritedBoxes(d, page, mediaBox, cropBox);
  FixedRect media, crop;
  if (!rectFromArray(mediaBox, media)) media = FixedRect{0, fixedFromInt(792), fixedFromInt(612), 0};
  FixedRect box = media;
  if (rectFromArray(cropBox, crop)) {
    FixedRect clipped{std::max(crop.left, media.left), std::min(crop.top, media.top), std::min(crop.right, media.right),
                      std::max(crop.bottom, media.bottom)};
    if (clipped.left < clipped.right && clipped.bottom < clipped.top) box = clipped;
  }
  return box;
}

void installPdfEntries(Host& h) {
  if (h.documentLayer() == nullptr) h.installDocuments(std::make_unique<Registry>());
  installDocFileEntry(h);
  installCosStreamEntries(h);
#define HOST_OWNS_Documents(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
  installPageEditEntries(h);
}

}  // namespace host::pdf
