// A tool-facing read of a document's pages and annotations, outside any
// command: what the tool says about a run (which pages carry a numbering
// stamp, which got none) and the annotation listing. Reads only; raises
// nothing and notes no misuse.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// Per page, in page order, the number of numbering stamps it carries: FreeText
// annotations titled "Numbering" whose contents read "i/N" for that page's
// number i and the document's page count N. A page that is not a dictionary,
// or whose annotations cannot be read, counts 0.
std::vector<std::int32_t> numberingStamps(Host& host, hostapi::Document doc);

// Per page, the numbering stamps of numberingStamps among the annotations
// the host created since the document was opened that the page lists (found
// by their /P), read without the document's other annotations.
std::vector<std::int32_t> createdNumberingStamps(Host& host, hostapi::Document doc);

// Per page, the number of stamps of any numbering run: the same annotations
// reading "i/N" for any 1 <= i <= N (a run before pages were added or deleted).
std::vector<std::int32_t> earlierNumberingStamps(Host& host, hostapi::Document doc);

// One entry of a page's /Annots array that is a dictionary, as the file holds it.
struct AnnotEntry {
  std::int32_t page = 0;   // from 1
  std::int32_t index = 0;  // its place in the page's /Annots, from 0 (other entries counted too)
  int object = 0;          // object number; 0 for a direct dictionary
  std::string subtype;     // without the slash; empty when it has none
  std::string title;       // /T as UTF-8
  std::string contents;    // /Contents as UTF-8
  bool hasRect = false;
  std::array<double, 4> rect{};  // /Rect as written: left, bottom, right, top
  bool hasRichText = false;
  std::string richText;  // /RC as its bytes: a string's, or a stream's decoded data
};
// Every annotation of the document, page by page. A page whose annotations
// cannot be read lists none.
std::vector<AnnotEntry> listAnnotations(Host& host, hostapi::Document doc);

}  // namespace host::pdf
