// Reading the host's record of a run per page.
#include "host/pdf/run_record.h"

#include <map>
#include <set>

#include "host/pdf/registry.h"

namespace host::pdf {

// Pages and annotations are kept by object number and generation, not by handle, so the later
// comparison is one of identity: an annotation whose dictionary the run rewrote still counts as
// the same one. Take the snapshot before the run and read the record after it, on the same
// document.
struct PageSnapshot {
  struct Page {
    QPDFObjGen page;
    std::vector<QPDFObjGen> annots;  // the indirect entries of its /Annots, in order
  };
  std::vector<Page> pages;
};

// Defined here because the header only declares PageSnapshot, and deleting it needs the complete
// type.
void PageSnapshotDeleter::operator()(PageSnapshot* s) const { delete s; }

namespace {


// The indirect annotations of a page; a page or array qpdf cannot read holds none.
std::vector<QPDFObjGen> annotsOf(QPDFObjectHandle page) {
  std::vector<QPDFObjGen> out;
  try {
    QPDFObjectHandle annots = valueAt(page, "/Annots");
    if (!annots.isArray()) return out;
    int n = annots.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      // A direct entry has no object number to compare by, so it never shows as added, changed or
      // removed.
      if (a.isIndirect()) out.push_back(a.getObjGen());
    }
  } catch (const std::exception&) {
    // A throw halfway drops the entries already gathered: the array counts whole or not at all.
    out.clear();
  }
  return out;
}

std::string textOf(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = valueAt(dict, key);
  return v.isString() ? v.getUTF8Value() : std::string();
}

// Reads the object as it stands after the run, also for a removed annotation. The number is set
// before anything can throw.
RecordedAnnot describe(Doc& d, QPDFObjGen og) {
  RecordedAnnot r;
  r.object = og.getObj();
  try {
    QPDFObjectHandle a = d.qpdf->getObject(og);
    QPDFObjectHandle subtype = valueAt(a, "/Subtype");
    // The size test keeps a bare "/" from giving a subtype; "/FreeText" gives "FreeText".
    if (subtype.isName() && subtype.getName().size() > 1) r.subtype = subtype.getName().substr(1);
    r.title = textOf(a, "/T");
    r.contents = textOf(a, "/Contents");
  } catch (const std::exception&) {
    // A damaged object is named by its number alone.
  }
  return r;
}

}  // namespace

PageSnapshotPtr snapshotPages(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  PageSnapshotPtr s(new PageSnapshot);
  s->pages.reserve(d.pages.size());
  for (QPDFObjectHandle& page : d.pages) s->pages.push_back({page.getObjGen(), annotsOf(page)});
  return s;
}

RunRecord readRunRecord(Host& h, hostapi::Document doc, const PageSnapshot& before) {
  Doc& d = registry(h).doc(doc);
  RunRecord record;
  record.pagesBefore = static_cast<std::int32_t>(before.pages.size());
  record.pagesAfter = static_cast<std::int32_t>(d.pages.size());
  std::map<QPDFObjGen, std::size_t> now;  // page -> index now
  for (std::size_t i = 0; i < d.pages.size(); ++i) now.emplace(d.pages[i].getObjGen(), i);
  // Objects the record accounts for page by page; the rest are "other".
  std::set<QPDFObjGen> accounted;
  // Walks the old pages, so a page the run inserted gets no PageRecord.
  for (std::size_t i = 0; i < before.pages.size(); ++i) {
    const PageSnapshot::Page& was = before.pages[i];
    PageRecord page;
    page.page = static_cast<std::int32_t>(i + 1);
    // Done before the deletion test, so that a deleted page and its annotations are not counted
    // again as other objects.
    accounted.insert(was.page);
    accounted.insert(was.annots.begin(), was.annots.end());
    auto at = now.find(was.page);
    if (at == now.end()) {
      page.deleted = true;
      ++record.deleted;
      // The annotations of a deleted page are neither listed nor totalled as removed.
      record.pages.push_back(std::move(page));
      continue;
    }
    QPDFObjectHandle current = d.pages[at->second];
    // An indirect /Annots array is part of the page's record.
    QPDFObjectHandle annotsArray = valueAt(current, "/Annots");
    if (annotsArray.isIndirect()) accounted.insert(annotsArray.getObjGen());
    std::vector<QPDFObjGen> is = annotsOf(current);
    std::set<QPDFObjGen> wasSet(was.annots.begin(), was.annots.end());
    std::set<QPDFObjGen> isSet(is.begin(), is.end());
    // With 5 and 7 before, 7 and 9 now, and 7 written to: 9 is added, 7 changed, 5 removed.
    for (const QPDFObjGen& og : is) {
      accounted.insert(og);
      if (!wasSet.count(og))
        page.added.push_back(describe(d, og));
      else if (d.changes.changed.count(og))
        page.changed.push_back(describe(d, og));
    }
    for (const QPDFObjGen& og : was.annots)
      if (!isSet.count(og)) page.removed.push_back(describe(d, og));
    // Totals come first, since the push below moves the lists out of page.
    record.added += static_cast<std::int64_t>(page.added.size());
    record.changed += static_cast<std::int64_t>(page.changed.size());
    record.removed += static_cast<std::int64_t>(page.removed.size());
    if (!page.empty()) record.pages.push_back(std::move(page));
  }
  // Has to follow the loop, as accounted is complete only then.
  for (const QPDFObjGen& og : d.changes.changed) record.otherObjectsChanged += accounted.count(og) ? 0 : 1;
  for (const QPDFObjGen& og : d.changes.freed) record.otherObjectsChanged += accounted.count(og) ? 0 : 1;
  return record;
}

}  // namespace host::pdf
