// The document entry of the file system: PDModel.docFile.
#pragma once

#include "host/core/host.h"

namespace host::pdf {

// Registers PDModel.docFile, the file a document was opened from.
void installDocFileEntry(Host& host);

}  // namespace host::pdf
