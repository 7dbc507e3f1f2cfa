// The light reader's values as qpdf objects: for a value read from a file,
// the very object qpdf makes when it reads the same bytes (references go
// through the document, so one to a missing object becomes null as qpdf's
// own parser makes it).
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/pdf/light_file.h"

namespace host::pdf::light {

// Names and whole numbers the objects made from one file share: such
// values cannot be changed in place (Doc::Shared in registry.h says why
// sharing them is safe), and pages and annotations repeat them by the
// hundred thousand (/Type /Page, the numbers of a media box).
class SharedScalars {
 public:
  QPDFObjectHandle name(const std::string& text);  // text without its '/'
  QPDFObjectHandle integer(std::int64_t value);

 private:
  std::unordered_map<std::string, QPDFObjectHandle> names_;
  std::vector<QPDFObjectHandle> small_;  // 0 up to kSmall - 1, made when first asked for
};

// The qpdf value of a light one. `shared` serves the numbers and names inside
// arrays and dictionaries; a whole value that is one is made anew.
QPDFObjectHandle toQpdf(QPDF& q, const Value& v, SharedScalars* shared = nullptr);

}  // namespace host::pdf::light
