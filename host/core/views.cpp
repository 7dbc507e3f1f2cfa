// The active document view and its page view, and their entries.
#include "host/core/views.h"

#include <string>

#include "host/core/errors.h"
#include "host/core/host.h"
#include "host/core/misuse.h"
#include "host/core/entry_owners.h"

namespace host {

hostapi::DocView Views::open(hostapi::Document doc, std::int32_t pageCount, std::int32_t page) {
  if (doc == nullptr) throw HostError(kErrBadParameter, "a view needs a document");
  if (page < -1 || page >= pageCount) throw HostError(kErrBadPageIndex, "the view cannot show that page");
  view_ = ViewState();
  view_.serial = ++serial_;
  view_.document = doc;
  view_.pageCount = pageCount;
  view_.page = page;
  return reinterpret_cast<hostapi::DocView>(static_cast<std::uintptr_t>(view_.serial));
}

void Views::close() {
  if (view_.bracketDepth != 0) misuse_.note("the view closed with an update bracket open");
  ViewState counts = view_;
  view_ = ViewState();
  // The counts stay readable after the view closes.
  view_.begins = counts.begins;
  view_.ends = counts.ends;
  view_.draws = counts.draws;
  view_.unmatchedEnds = counts.unmatchedEnds;
  view_.leftOpen = counts.leftOpen;
}

void Views::commandEnded() {
  view_.leftOpen += view_.bracketDepth;
  view_.bracketDepth = 0;
}

void Views::setPageCount(std::int32_t pageCount) {
  view_.pageCount = pageCount;
  if (view_.page >= pageCount) view_.page = pageCount - 1;
}

namespace {

using namespace hostapi;

ViewState& docView(Host& h, DocView view) {
  ViewState& v = h.views().state();
  if (v.serial == 0 || reinterpret_cast<std::uintptr_t>(view) != v.serial)
    throw HostError(kErrBadHandle, "not the active document view");
  return v;
}

ViewState& pageView(Host& h, PageView view) {
  ViewState& v = h.views().state();
  if (v.serial == 0 || reinterpret_cast<std::uintptr_t>(view) != v.serial)
    throw HostError(kErrBadHandle, "not the page view of the active document view");
  return v;
}

DocView AcroView_activeDocView() {
  const ViewState& v = Host::active().views().state();
  return v.serial == 0 ? nullptr : reinterpret_cast<DocView>(static_cast<std::uintptr_t>(v.serial));
}

Document AcroView_docViewDocument(DocView view) { return docView(Host::active(), view).document; }

PageView AcroView_docViewPageView(DocView view) {
  return reinterpret_cast<PageView>(static_cast<std::uintptr_t>(docView(Host::active(), view).serial));
}

std::int32_t AcroView_pageViewPageNumber(PageView view) { return pageView(Host::active(), view).page; }

void AcroView_pageViewBeginUpdate(PageView view) {
  ViewState& v = pageView(Host::active(), view);
  ++v.bracketDepth;
  ++v.begins;
}

void AcroView_pageViewEndUpdate(PageView view) {
  Host& h = Host::active();
  ViewState& v = pageView(h, view);
  ++v.ends;
  // Closing a bracket that is not open changes nothing, as on a real host:
  // the count never goes below zero. Not misuse: commands may pair brackets
  // loosely (an update ended for an annotation that was never begun); the
  // count is there for tests of commands that pair them.
  if (v.bracketDepth == 0) {
    ++v.unmatchedEnds;
    return;
  }
  --v.bracketDepth;
}

void AcroView_pageViewGoTo(PageView view, std::int32_t page) {
  ViewState& v = pageView(Host::active(), view);
  if (page < 0 || page >= v.pageCount)
    throw HostError(kErrBadPageIndex, "page " + std::to_string(page) + " is not in the document");
  v.page = page;
}

void AcroView_pageViewDrawNow(PageView view) { ++pageView(Host::active(), view).draws; }

}  // namespace

void installViewEntries(Host& h) {
#define HOST_OWNS_Views(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host
