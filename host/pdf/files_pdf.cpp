// PDModel.docFile: a document's file is the file system's object for the
// path it was opened from; the caller does not hold or close it.
#include "host/pdf/files_pdf.h"

#include "host/core/entry_owners.h"
#include "host/pdf/registry.h"

namespace host::pdf {

namespace {

hostapi::File PDModel_docFile(hostapi::Document doc) {
  Host& h = Host::active();
  return h.files().documentFile(registry(h).docKeepingStamps(doc).path);
}

}  // namespace

void installDocFileEntry(Host& h) {
#define HOST_OWNS_DocumentFiles(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host::pdf
