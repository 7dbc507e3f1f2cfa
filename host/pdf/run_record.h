// What a run of commands changed in a document, per page, read from the
// host's record of the run (the objects written to, those no longer used,
// the new ones) against the pages as they were before it: what a dry run
// reports and a batch run sums up. Names no qpdf type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// The pages and their annotations as they were before a run; opaque.
struct PageSnapshot;
struct PageSnapshotDeleter {
  void operator()(PageSnapshot* s) const;
};
using PageSnapshotPtr = std::unique_ptr<PageSnapshot, PageSnapshotDeleter>;
PageSnapshotPtr snapshotPages(Host& host, hostapi::Document doc);

// One annotation as the record names it.
struct RecordedAnnot {
  int object = 0;        // its object number (new ones: the number it has in memory)
  std::string subtype;   // "FreeText", without the slash; empty when it has none
  std::string title;     // /T as UTF-8
  std::string contents;  // /Contents as UTF-8
};

// What a run did to one page of the document as it was before the run.
struct PageRecord {
  std::int32_t page = 0;  // from 1, in the document before the run
  bool deleted = false;
  std::vector<RecordedAnnot> added;    // in its /Annots now and not before
  std::vector<RecordedAnnot> changed;  // in it before and now, and written to
  std::vector<RecordedAnnot> removed;  // in it before and not now
  bool empty() const { return !deleted && added.empty() && changed.empty() && removed.empty(); }
};

struct RunRecord {
  std::int32_t pagesBefore = 0;
  std::int32_t pagesAfter = 0;
  std::vector<PageRecord> pages;  // only pages the run touched, in page order
  // Totals over the pages.
  std::int64_t added = 0, changed = 0, removed = 0, deleted = 0;
  // Objects of the file written to or no longer used that are no page's
  // annotation nor a page (page tree nodes, outlines, the catalog...).
  std::int64_t otherObjectsChanged = 0;
};

// The record of the run since `before` was taken.
RunRecord readRunRecord(Host& host, hostapi::Document doc, const PageSnapshot& before);

}  // namespace host::pdf
