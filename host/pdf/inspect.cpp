// Reading stamps back for the tool.
#include "host/pdf/inspect.h"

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

}  // namespace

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

}  // namespace host::pdf
