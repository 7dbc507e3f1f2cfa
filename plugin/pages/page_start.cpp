// The start the tagged FreeText removal and the empty-page deletion share.
#include <cstdint>

#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

// Shows a notice, then checks in turn for an active view, a current page and enough pages; each
// refusal shows an alert and returns null. With lowestLastPage 1, a one-page document gives
// lastPage 0 and is refused.
hostapi::Document Start_page_command(std::int32_t lowestLastPage, std::int32_t* lastPage) {
  AcroView::showNote(kLegalNotice);
  DocView view = AcroView::activeDocView();
  if (view == nullptr) {
    AcroView::showNote(kNotActiveAlert);
    return nullptr;
  }
  PageView pageView = AcroView::docViewPageView(view);
  if (AcroView::pageViewPageNumber(pageView) == -1) {
    AcroView::showNote("Not page");
    return nullptr;
  }
  Document doc = AcroView::docViewDocument(view);
  *lastPage = PDModel::pageCount(doc) - 1;
  if (*lastPage < lowestLastPage) {
    AcroView::showNote("Not pages");
    return nullptr;
  }
  return doc;
}
