// A tool-facing read of a document's pages and annotations, outside any
// command: what the tool says about a run (which pages carry a numbering
// stamp, which got none). Reads only; raises nothing and notes no misuse.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// Per page, in page order, the number of numbering stamps it carries: FreeText
// annotations titled "Numbering" whose contents read "i/N" for that page's
// number i and the document's page count N. A page that is not a dictionary,
// or whose annotations cannot be read, counts 0.
std::vector<std::int32_t> numberingStamps(Host& host, hostapi::Document doc);

}  // namespace host::pdf
