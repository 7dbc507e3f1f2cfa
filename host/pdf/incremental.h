// The incremental save: the input's bytes as they are, followed by one update
// section that holds only what the run added and changed (Doc::Changes),
// free entries for the objects no longer used, a cross-reference section of
// the kind the input's newest one is, and a trailer that points back at it.
// After a cross-reference stream, the update's dictionaries go into object
// streams of its own.
// Signatures over the input's bytes stay valid.
#pragma once

#include <string>

#include "host/pdf/output.h"
#include "host/pdf/registry.h"

namespace host::pdf {

// Whether an update can be appended to the document's file soundly; when
// not, why (one line): a file qpdf had to repair (its offsets are not to be
// trusted), an encrypted document (the writer does not encrypt new strings and
// streams), a file that changed since it was opened.
bool incrementalPossible(Doc& d, std::string& why);

// Writes the input's bytes and the update to out. Throws HostError: kErrFileOpen
// when the input cannot be read again, kErrWriteFailed from the file.
void writeIncremental(Doc& d, CheckedFile& out);

}  // namespace host::pdf
