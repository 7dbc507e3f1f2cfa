// Reading stamps back for the tool.
#include "host/pdf/page_annots.h"

#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <string>

#include "host/pdf/registry.h"

namespace host::pdf {

namespace {

// The value under key of a dictionary, or null; never a qpdf warning.
QPDFObjectHandle valueOf(QPDFObjectHandle dict, const char* key) {
  if (!dict.isDictionary()) return QPDFObjectHandle::newNull();
  return keyOf(dict, key);
}

bool isStamp(QPDFObjectHandle annot, const std::string& text) {
  if (!annot.isDictionary()) return false;
  QPDFObjectHandle subtype = valueOf(annot, "/Subtype");
  QPDFObjectHandle title = valueOf(annot, "/T");
  QPDFObjectHandle contents = valueOf(annot, "/Contents");
  return subtype.isName() && subtype.getName() == "/FreeText" && title.isString() &&
         title.getUTF8Value() == "Numbering" && contents.isString() && contents.getUTF8Value() == text;
}

// "i/N" with 1 <= i <= N, plain decimal numbers without a leading zero.
bool isAnyStampText(const std::string& text) {
  std::size_t slash = text.find('/');
  auto count = [](const std::string& digits, long long& value) {
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::stoll(digits);
    return true;
  };
  long long page = 0, pages = 0;
  return slash != std::string::npos && count(text.substr(0, slash), page) && count(text.substr(slash + 1), pages) &&
         page <= pages;
}

bool isAnyStamp(QPDFObjectHandle annot) {
  if (!annot.isDictionary()) return false;
  QPDFObjectHandle subtype = valueOf(annot, "/Subtype");
  QPDFObjectHandle title = valueOf(annot, "/T");
  QPDFObjectHandle contents = valueOf(annot, "/Contents");
  return subtype.isName() && subtype.getName() == "/FreeText" && title.isString() &&
         title.getUTF8Value() == "Numbering" && contents.isString() && isAnyStampText(contents.getUTF8Value());
}

}  // namespace

std::vector<std::int32_t> earlierNumberingStamps(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  std::vector<std::int32_t> stamps(d.pages.size(), 0);
  for (std::size_t i = 0; i < d.pages.size(); ++i) {
    try {
      QPDFObjectHandle annots = valueOf(d.pages[i], "/Annots");
      if (!annots.isArray()) continue;
      int n = annots.getArrayNItems();
      for (int k = 0; k < n; ++k) stamps[i] += isAnyStamp(annots.getArrayItem(k)) ? 1 : 0;
    } catch (const std::exception&) {
      stamps[i] = 0;
    }
  }
  return stamps;
}

std::vector<std::int32_t> numberingStamps(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  std::vector<std::int32_t> stamps(d.pages.size(), 0);
  const std::string count = std::to_string(d.pages.size());
  for (std::size_t i = 0; i < d.pages.size(); ++i) {
    try {
      QPDFObjectHandle annots = valueOf(d.pages[i], "/Annots");
      if (!annots.isArray()) continue;
      const std::string text = std::to_string(i + 1) + "/" + count;
      int n = annots.getArrayNItems();
      for (int k = 0; k < n; ++k) stamps[i] += isStamp(annots.getArrayItem(k), text) ? 1 : 0;
    } catch (const std::exception&) {
      // An object qpdf cannot read: this page carries no stamp it can show.
      stamps[i] = 0;
    }
  }
  return stamps;
}

std::vector<std::int32_t> createdNumberingStamps(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  std::vector<std::int32_t> stamps(d.pages.size(), 0);
  std::map<QPDFObjGen, std::size_t> pageAt;
  for (std::size_t i = 0; i < d.pages.size(); ++i)
    if (d.pages[i].isIndirect()) pageAt.emplace(d.pages[i].getObjGen(), i);
  const std::string count = std::to_string(d.pages.size());
  for (const QPDFObjGen& og : d.created) {
    try {
      QPDFObjectHandle annot = d.qpdf->getObject(og);
      QPDFObjectHandle page = valueOf(annot, "/P");
      if (!page.isIndirect()) continue;
      auto at = pageAt.find(page.getObjGen());
      if (at == pageAt.end()) continue;
      if (!isStamp(annot, std::to_string(at->second + 1) + "/" + count)) continue;
      // Only a stamp the page lists is one it shows (a page that is no
      // dictionary took none); the other annotations are only compared by number.
      QPDFObjectHandle annots = valueOf(d.pages[at->second], "/Annots");
      int n = annots.isArray() ? annots.getArrayNItems() : 0;
      for (int k = 0; k < n; ++k) {
        QPDFObjectHandle item = annots.getArrayItem(k);
        if (item.isIndirect() && item.getObjGen() == og) {
          ++stamps[at->second];
          break;
        }
      }
    } catch (const std::exception&) {
      // An annotation qpdf cannot read is no stamp it can show.
    }
  }
  return stamps;
}

std::vector<AnnotEntry> listAnnotations(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  std::vector<AnnotEntry> out;
  for (std::size_t i = 0; i < d.pages.size(); ++i) {
    std::size_t first = out.size();
    try {
      QPDFObjectHandle annots = valueOf(d.pages[i], "/Annots");
      if (!annots.isArray()) continue;
      int n = annots.getArrayNItems();
      for (int k = 0; k < n; ++k) {
        QPDFObjectHandle a = annots.getArrayItem(k);
        if (!a.isDictionary()) continue;
        AnnotEntry e;
        e.page = static_cast<std::int32_t>(i + 1);
        e.index = k;
        e.object = a.isIndirect() ? a.getObjGen().getObj() : 0;
        QPDFObjectHandle subtype = valueOf(a, "/Subtype");
        if (subtype.isName() && subtype.getName().size() > 1) e.subtype = subtype.getName().substr(1);
        QPDFObjectHandle title = valueOf(a, "/T");
        if (title.isString()) e.title = title.getUTF8Value();
        QPDFObjectHandle contents = valueOf(a, "/Contents");
        if (contents.isString()) e.contents = contents.getUTF8Value();
        QPDFObjectHandle rect = valueOf(a, "/Rect");
        if (rect.isArray() && rect.getArrayNItems() == 4) {
          e.hasRect = true;
          for (int j = 0; j < 4; ++j) {
            QPDFObjectHandle v = rect.getArrayItem(j);
            double number = 0;
            if (!v.getValueAsNumber(number)) e.hasRect = false;
            e.rect[static_cast<std::size_t>(j)] = number;
          }
        }
        QPDFObjectHandle rc = valueOf(a, "/RC");
        if (rc.isString()) {
          e.hasRichText = true;
          e.richText = rc.getStringValue();
        } else if (rc.isStream()) {
          std::shared_ptr<Buffer> data = rc.getStreamData(qpdf_dl_generalized);
          e.hasRichText = true;
          e.richText.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        out.push_back(std::move(e));
      }
    } catch (const std::exception&) {
      // An object qpdf cannot read: the page lists nothing.
      out.resize(first);
    }
  }
  return out;
}

}  // namespace host::pdf
