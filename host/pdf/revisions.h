// What the tool needs to choose between a full and an incremental save,
// without qpdf types: whether the document carries a signature, and whether
// an update can be appended to its file.
#pragma once

#include <string>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// True when the document carries a signature that a full save would void:
// a signature field with a value (its type its own or inherited) in the
// form's fields or among the widgets of any page, or a signature
// dictionary the catalog's /Perms names.
bool isSigned(Host& host, hostapi::Document doc);

// True when an update can be appended to the document's file soundly; else
// false and why, in one line.
bool canSaveIncrementally(Host& host, hostapi::Document doc, std::string& why);

}  // namespace host::pdf
