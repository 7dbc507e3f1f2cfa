// Changes to a document's pages: taking annotations off a page, deleting
// pages; and what they came to, for the tool. Names no qpdf type but the
// one the document layer's entries pass around (declared, not defined).
#pragma once

#include <cstdint>

#include "host/core/host.h"
#include "hostapi/types.h"

class QPDFObjectHandle;

namespace host::pdf {

struct Doc;

// Registers PDModel.removeAnnot and PDModel.deletePages.
void installPageEditEntries(Host& host);

// What the removals and deletions on a document came to since it was opened.
struct EditCounts {
  std::int64_t annotsRemoved = 0;  // those asked for
  std::int64_t popupsRemoved = 0;  // pop-ups that went with them
  std::int64_t pagesDeleted = 0;
  // Deleted pages that an incremental save left in the file's earlier
  // revision (the newest one no longer holds or refers to them).
  std::int64_t pagesInEarlierRevision = 0;
};
EditCounts editCounts(Host& host, hostapi::Document doc);

// Internal to host/pdf, called by every save before it writes: takes out
// what still held the pages deleted since the last save (structure
// elements, beads and threads, the form's calculation order); for an update
// (incremental save), also frees the objects that only they used.
void settleDeletedPages(Doc& d, bool update);

// Internal to host/pdf: the page's /Annots value, made the page's own first:
// an indirect array, which other pages may share, is replaced on this page by
// a direct copy (the annotations themselves stay shared), so a change to it
// reaches no other page. Anything else is returned as it is (a new null when
// absent).
QPDFObjectHandle ownAnnots(QPDFObjectHandle page);

}  // namespace host::pdf
