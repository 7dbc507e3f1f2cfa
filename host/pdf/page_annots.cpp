// Reading a document's annotations back for the tool.
#include "host/pdf/page_annots.h"

#include <algorithm>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <string>

#include "host/pdf/light_file.h"
#include "host/pdf/light_pages.h"
#include "host/pdf/light_qpdf.h"
#include "host/pdf/registry.h"
#include "host/pdf/richtext_sync.h"

namespace host::pdf {

namespace {

// What an entry of /Annots is when it is no dictionary.
std::string kindOf(QPDFObjectHandle entry) {
  // qpdf resolves a reference to an absent object to null, so only being indirect tells a dangling
  // reference from a null written in the array.
  if (entry.isNull()) return entry.isIndirect() ? "a reference to a missing object" : "null";
  if (entry.isInteger()) return "an integer";
  if (entry.isReal()) return "a number";
  if (entry.isBool()) return "a boolean";
  if (entry.isName()) return "a name";
  if (entry.isString()) return "a string";
  if (entry.isArray()) return "an array";
  if (entry.isStream()) return "a stream";
  return "no annotation";
}

void readEntry(QPDFObjectHandle a, bool richText, bool rectangle, AnnotEntry& e) {
  if (!a.isDictionary() || a.isStream()) {
    e.annotation = false;
    e.notAnnotation = kindOf(a);
    return;
  }
  e.object = a.isIndirect() ? a.getObjGen().getObj() : 0;
  QPDFObjectHandle subtype = valueAt(a, "/Subtype");
  if (subtype.isName() && subtype.getName().size() > 1) e.subtype = subtype.getName().substr(1);
  QPDFObjectHandle title = valueAt(a, "/T");
  if (title.isString()) e.title = title.getUTF8Value();
  QPDFObjectHandle contents = valueAt(a, "/Contents");
  if (contents.isString()) {
    e.contents = contents.getUTF8Value();
    e.contentsBytes = contents.getStringValue();
  }
  QPDFObjectHandle rect = rectangle ? valueAt(a, "/Rect") : QPDFObjectHandle();
  if (rect.isArray() && rect.getArrayNItems() == 4) {
    e.hasRect = true;
    for (int j = 0; j < 4; ++j) {
      double number = 0;
      if (!rect.getArrayItem(j).getValueAsNumber(number)) e.hasRect = false;
      e.rect[static_cast<std::size_t>(j)] = number;
    }
  }
  if (!richText) return;
  QPDFObjectHandle rc = valueAt(a, "/RC");
  if (rc.isString()) {
    e.hasRichText = true;
    e.richText = rc.getStringValue();
  } else if (rc.isStream()) {
    e.richTextIsStream = true;
    try {
      std::shared_ptr<Buffer> data = rc.getStreamData(qpdf_dl_generalized);
      e.hasRichText = true;
      e.richText.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception&) {
      // Data qpdf cannot decode: the rest of the annotation still lists.
      e.richTextUnreadable = true;
    }
  }
}

// An annotation a held page left in the file (HeldPage::annotationsInFile)
// read from the file's bytes (RereadFile), for a listing without rich text.
class FileAnnotations {
 public:
  explicit FileAnnotations(Doc& d) : d_(d) {}
  // false when qpdf must read it: not the file's as it stands (changed,
  // freed or new), a value the listing reads that is a reference, a doubt.
  bool read(QPDFObjGen og, AnnotEntry& e) {
    if (og.getObj() > d_.lastFileObject || d_.changes.changed.count(og) != 0 || d_.changes.freed.count(og) != 0)
      return false;
    if (!file_) file_ = std::make_unique<RereadFile>(d_.fileFd);
    light::Value v;
    std::string why;
    if (!file_->value(og, v, why) || v.kind != light::Value::kDict) return false;
    for (const char* key : {"Subtype", "T", "Contents", "Rect"}) {
      const light::Value* x = v.get(key);
      if (x == nullptr) continue;
      if (x->kind == light::Value::kRef) return false;
      if (x->kind == light::Value::kArray)
        for (const light::Value& item : x->items)
          if (item.kind == light::Value::kRef) return false;
    }
    readEntry(file_->object(v), false, true, e);
    e.object = og.getObj();
    return true;
  }

 private:
  Doc& d_;
  std::unique_ptr<RereadFile> file_;  // mapped at the first annotation read
};

}  // namespace

std::vector<AnnotEntry> listAnnotations(Host& h, hostapi::Document doc, bool richText) {
  std::vector<AnnotEntry> out;
  forEachAnnotation(h, doc, richText, [&](const AnnotEntry& e) { out.push_back(e); });
  return out;
}

void forEachAnnotation(Host& h, hostapi::Document doc, bool richText,
                       const std::function<void(const AnnotEntry&)>& visit) {
  // Held pages stay held: their records list their annotations. Held
  // stamps are read as the objects they stand for.
  Doc& d = registry(h).docKeepingStamps(doc);
  materializeStamps(d);
  // A page's entries go out once the whole page is read: one qpdf cannot
  // read lists nothing.
  std::vector<AnnotEntry> out;
  FileAnnotations inFile(d);
  for (std::size_t i = 0; i < d.pages.size(); ++i) {
    out.clear();
    std::size_t first = out.size();
    try {
      // The annotations a held page left in the file are read from there.
      if (HeldPage* held = heldPageAt(d, i); held != nullptr && held->annotationsInFile && !richText) {
        for (std::size_t k = 0; k < held->annots.size(); ++k) {
          AnnotEntry e;
          e.page = static_cast<std::int32_t>(i + 1);
          e.index = static_cast<std::int32_t>(k);
          try {
            if (!inFile.read(held->annots[k], e)) {
              e = AnnotEntry();
              e.page = static_cast<std::int32_t>(i + 1);
              e.index = static_cast<std::int32_t>(k);
              readEntry(d.qpdf->getObject(held->annots[k]), false, true, e);
            }
          } catch (const std::exception&) {
            // As below: an entry qpdf cannot read is a row of its own.
            AnnotEntry unread;
            unread.page = static_cast<std::int32_t>(i + 1);
            unread.index = static_cast<std::int32_t>(k);
            unread.annotation = false;
            unread.notAnnotation = "an object that cannot be read";
            e = unread;
          }
          out.push_back(std::move(e));
        }
        for (const AnnotEntry& e : out) visit(e);
        continue;
      }
      QPDFObjectHandle annots = heldAnnotsArray(d, i);
      if (!annots.isInitialized()) {
        // Most pages have no annotations: asking costs less than reading a
        // missing key, which makes a new null.
        QPDFObjectHandle& page = d.pages[i];
        if (!page.isDictionary() || !page.hasKey("/Annots")) continue;
        annots = keyOf(page, "/Annots");
      }
      if (!annots.isArray()) continue;
      int n = annots.getArrayNItems();
      for (int k = 0; k < n; ++k) {
        AnnotEntry e;
        e.page = static_cast<std::int32_t>(i + 1);
        e.index = k;
        try {
          readEntry(annots.getArrayItem(k), richText, true, e);
        } catch (const std::exception&) {
          // An entry qpdf cannot read is a row of its own.
          AnnotEntry unread;
          unread.page = e.page;
          unread.index = e.index;
          unread.annotation = false;
          unread.notAnnotation = "an object that cannot be read";
          e = unread;
        }
        out.push_back(std::move(e));
      }
    } catch (const std::exception&) {
      // An /Annots qpdf cannot read: the page lists nothing.
      out.resize(first);
    }
    for (const AnnotEntry& e : out) visit(e);
  }
}

namespace {

// A PDF text string as UTF-8. Printable ASCII reads as itself in every
// encoding a text string may have (no byte order mark is ASCII), so only
// other text is decoded.
std::string utf8Text(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (c < 0x20 || c > 0x7E) return QPDFObjectHandle::newString(bytes).getUTF8Value();
  return bytes;
}

// What readEntry reads of the dictionary a held stamp stands for
// (stampDictionary) but its rectangle, read from the record instead of a
// dictionary made for it.
void readHeldStamp(HeldStamp& s, AnnotEntry& e) {
  e.object = s.id;
  e.subtype = "FreeText";
  if (s.title.isInitialized() && s.title.isString()) e.title = utf8Text(s.title.getStringValue());
  if (s.hasContents) {
    e.contents = utf8Text(s.contents);
    e.contentsBytes = s.contents;
  }
}

}  // namespace

void forEachCreatedAnnotation(Host& h, hostapi::Document doc, const std::function<void(const AnnotEntry&)>& visit) {
  // Held stamps and pages are read from their records.
  Doc& d = registry(h).docKeepingStamps(doc);
  // Each page object's place, the first when a page object is listed twice:
  // sorted by object, then by place.
  std::vector<std::pair<std::uint64_t, std::size_t>> pageAt;
  pageAt.reserve(d.pages.size());
  for (std::size_t i = 0; i < d.pages.size(); ++i)
    if (QPDFObjGen id = d.pages.idOf(i); id.isIndirect()) pageAt.emplace_back(objectKey(id), i);
  std::sort(pageAt.begin(), pageAt.end());
  for (const QPDFObjGen& og : d.created) {
    AnnotEntry e;
    bool shown = false;
    try {
      HeldStamp* held = og.getGen() == 0 ? d.stamps.find(og.getObj()) : nullptr;
      QPDFObjectHandle annot;
      QPDFObjGen pageId;
      if (held != nullptr) {
        pageId = held->page;
      } else {
        annot = d.qpdf->getObject(og);
        QPDFObjectHandle page = valueAt(annot, "/P");
        if (!page.isIndirect()) continue;
        pageId = page.getObjGen();
      }
      std::uint64_t pageKey = objectKey(pageId);
      auto at = std::lower_bound(pageAt.begin(), pageAt.end(), std::make_pair(pageKey, std::size_t{0}));
      if (at == pageAt.end() || at->first != pageKey) continue;
      // Only an annotation the page lists is one it shows (a page that is no
      // dictionary took none).
      HeldPage* heldPage = heldPageAt(d, at->second);
      QPDFObjectHandle annots = heldPage != nullptr ? QPDFObjectHandle() : valueAt(d.pages[at->second], "/Annots");
      int n = heldPage != nullptr ? static_cast<int>(heldPage->annots.size())
              : annots.isArray()  ? annots.getArrayNItems()
                                  : 0;
      for (int k = 0; k < n; ++k) {
        if (heldPage != nullptr) {
          if (heldPage->annots[static_cast<std::size_t>(k)] != og) continue;
        } else {
          QPDFObjectHandle item = annots.getArrayItem(k);
          if (!item.isIndirect() || item.getObjGen() != og) continue;
        }
        e.page = static_cast<std::int32_t>(at->second + 1);
        e.index = k;
        if (held != nullptr) {
          readHeldStamp(*held, e);
        } else {
          readEntry(annot, false, false, e);
          e.object = og.getObj();
        }
        shown = true;
        break;
      }
    } catch (const std::exception&) {
      // An annotation qpdf cannot read is none the page shows.
      shown = false;
    }
    if (shown) visit(e);
  }
}

// Needs an entry read with richText true: those from createdAnnotations have hasRichText false, so
// they return false here whatever their /RC holds.
bool richTextAfterContents(const AnnotEntry& annot, const std::string& contents, std::string& richText) {
  if (annot.subtype != "FreeText" || !annot.hasRichText || annot.richTextIsStream) return false;
  return richTextForContents(annot.richText, contents, richText);
}

}  // namespace host::pdf
