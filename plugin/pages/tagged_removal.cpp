// The tagged FreeText removal: FreeText annotations titled exactly "aPage"
// leave every page of the active document.
#include <cstdint>
#include <cstring>

#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

static const char kTag[] = "aPage";
static const std::int32_t kTagLength = static_cast<std::int32_t>(sizeof kTag - 1);
// The title is read into a buffer of the tag's size plus its terminator.
static const std::int32_t kTitleBufferSize = 6;
static_assert(kTitleBufferSize == sizeof kTag, "the title buffer holds the tag and its terminator");

// No error frame: a host error ends the command, and the host reports it.
extern "C" void Delete_apage_freetext(void*) {
  std::int32_t lastPage = 0;
  Document doc = Start_page_command(0, &lastPage);
  if (doc == nullptr) return;

  // Both loops run from the last element down, so a removal never moves an
  // index still to be visited.
  for (std::int32_t p = lastPage; p >= 0; --p) {
    Page page = PDModel::acquirePage(doc, p);
    std::int32_t count = PDModel::annotCount(page);
    for (std::int32_t a = count - 1; a >= 0; --a) {
      Atom freeText = Core::atomFromString("FreeText");
      Annot annot = PDModel::annotAt(page, a);
      // A null or dangling entry of /Annots is no annotation: skipped.
      if (!PDModel::annotIsValid(annot) || PDModel::annotSubtype(annot) != freeText) continue;
      char title[kTitleBufferSize];
      std::memset(title, 0, sizeof title);
      // The full length tells "aPage" from a longer title the buffer cuts
      // to it, such as "aPage2": only the exact tag is removed.
      std::int32_t length = PDModel::annotGetTitle(annot, title, kTitleBufferSize);
      if (length != kTagLength || std::memcmp(title, kTag, sizeof kTag) != 0) continue;
      PDModel::removeAnnot(page, a);
      // The host removes the annotation's pop-up with it; one placed before
      // it moves the rest down by one more, so the next index is held to
      // what the page has left.
      std::int32_t left = PDModel::annotCount(page);
      if (a > left) a = left;
    }
    PDModel::releasePage(page);
  }
  AcroView::showNote("Processing ended.");
}
