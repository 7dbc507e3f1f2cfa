// The empty-page deletion: pages that hold no annotation other than links
// and widgets leave the active document, once some page is known to hold one.
#include <cstdint>

#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

// No error frame: a host error ends the command, and the host reports it;
// the deletions made until then stay made.
extern "C" void Delete_no_annot_pages(void*) {
  std::int32_t lastPage = 0;
  Document doc = Start_page_command(1, &lastPage);
  if (doc == nullptr) return;

  // The gate: some page holds an annotation that is none of Link, Widget
  // and Form, so that at least one page stays.
  std::int32_t contentCount = 0;
  for (std::int32_t p = lastPage; p >= 0 && contentCount < 1; --p) {
    Page page = PDModel::acquirePage(doc, p);
    std::int32_t count = PDModel::annotCount(page);
    for (std::int32_t a = 0; a < count; ++a) {
      Atom link = Core::atomFromString("Link");
      Atom widget = Core::atomFromString("Widget");
      Atom form = Core::atomFromString("Form");
      Annot annot = PDModel::annotAt(page, a);
      // A null or dangling entry of /Annots is no annotation: skipped.
      if (!PDModel::annotIsValid(annot)) continue;
      if (PDModel::annotSubtype(annot) != link && PDModel::annotSubtype(annot) != widget &&
          PDModel::annotSubtype(annot) != form) {
        contentCount = 1;
        break;
      }
    }
    PDModel::releasePage(page);
  }
  if (contentCount < 1) {
    AcroView::showNote("Not Annots");
    return;
  }

  // The deletion, from the last page down: each maximal run of pages without
  // content goes in one call when the page before it (or the start) is met,
  // so a deletion never moves a page still to be scanned.
  bool runOpen = false;
  bool contentSeen = false;
  std::int32_t runLow = 0;
  std::int32_t runHigh = 0;
  for (std::int32_t p = lastPage; p >= 0; --p) {
    Page page = PDModel::acquirePage(doc, p);
    std::int32_t count = PDModel::annotCount(page);
    std::int32_t pageContent = 0;
    for (std::int32_t a = 0; a < count; ++a) {
      Atom link = Core::atomFromString("Link");
      Atom widget = Core::atomFromString("Widget");
      Annot annot = PDModel::annotAt(page, a);
      if (PDModel::annotIsValid(annot) && PDModel::annotSubtype(annot) != link &&
          PDModel::annotSubtype(annot) != widget) {
        pageContent = 1;
        break;
      }
    }
    PDModel::releasePage(page);
    if (pageContent) contentSeen = true;

    if (p > 0) {
      if (!pageContent) {
        if (!runOpen) {
          runOpen = true;
          runHigh = p;
        }
        runLow = p;
      } else if (runOpen) {
        PDModel::deletePages(doc, runLow, runHigh, nullptr, nullptr);
        runOpen = false;
      }
    } else if (!pageContent) {
      // No page with content after all (an annotation the gate counted is
      // not valid): the run would be the whole document, which must keep a page.
      if (!contentSeen) {
        AcroView::showNote("Not Annots");
        return;
      }
      PDModel::deletePages(doc, 0, runOpen ? runHigh : 0, nullptr, nullptr);
      runOpen = false;
    } else if (runOpen) {
      PDModel::deletePages(doc, runLow, runHigh, nullptr, nullptr);
      runOpen = false;
    }
  }
  AcroView::showNote("Processing ended.");
}
