// What the tool needs to choose between a full and an incremental save,
// without qpdf types: whether the document carries a signature, and whether
// an update can be appended to its file.
#pragma once

#include <string>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// True when a signature field of the document's form has a value: a full
// save would void that signature.
bool isSigned(Host& host, hostapi::Document doc);

// True when an update can be appended to the document's file soundly; else
// false and why, in one line.
bool canSaveIncrementally(Host& host, hostapi::Document doc, std::string& why);

}  // namespace host::pdf
