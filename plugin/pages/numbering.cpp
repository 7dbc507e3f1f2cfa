// The page numbering command: a FreeText stamp "page/count" titled
// "Numbering" 10 points inside the top-left corner of every page's box.
#include <cstdint>
#include <cstdio>

#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

// Stamp rectangle relative to the box's left and top edges.
static const Fixed kStampInset = 0x000A0000;   // 10 points in from the left, down from the top
static const Fixed kStampRight = 0x003C0000;   // right edge 60 points from the box's left
static const Fixed kStampBottom = 0x00230000;  // bottom edge 35 points below the box's top
static const std::int32_t kAfterLastAnnot = -2;
static const std::uint32_t kPrintFlag = 4;
static const std::int32_t kNumberingTitleLength = static_cast<std::int32_t>(sizeof kNumberingTitle - 1);
// The contents buffer: the length of a template of seven blanks plus 8.
static const char kContentsTemplate[] = "       ";
static const std::int32_t kContentsSlack = 8;

// Bytes the text "count/count" and its terminator need.
extern "C" std::int32_t Numbering_contents_size(std::int32_t count) {
  std::int32_t digits = 1;
  for (std::int32_t n = count; n >= 10; n /= 10) ++digits;
  // Both numbers, then the slash and the terminator.
  std::int32_t needed = 2 * digits + static_cast<std::int32_t>(sizeof "/");
  std::int32_t usual = static_cast<std::int32_t>(sizeof kContentsTemplate - 1) + kContentsSlack;
  return needed > usual ? needed : usual;
}

// a + b, held to the range of fixed-point numbers: a box at the edge of that
// range gives a stamp at the edge instead of an overflow.
static Fixed Fixed_add_clamped(Fixed a, std::int64_t b) {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<Fixed>(sum);
}

// The stamp's offsets from the box's left and top edges, shrunk on a box
// too small to hold the stamp: all three scale alike, so that the stamp
// keeps its shape and a margin as wide as its inset on every side.
static void Stamp_offsets(const FixedRect* box, Fixed* inset, Fixed* right, Fixed* bottom) {
  static const std::int64_t kNeededWidth = 2 * static_cast<std::int64_t>(kStampInset) + kStampRight - kStampInset;
  static const std::int64_t kNeededHeight = static_cast<std::int64_t>(kStampInset) + kStampBottom;
  *inset = kStampInset;
  *right = kStampRight;
  *bottom = kStampBottom;
  std::int64_t width = static_cast<std::int64_t>(box->right) - box->left;
  std::int64_t height = static_cast<std::int64_t>(box->top) - box->bottom;
  if (width >= kStampRight && height >= kStampBottom) return;  // the stamp fits as it is
  // The smaller of width / needed width and height / needed height.
  std::int64_t num = width, den = kNeededWidth;
  if (height * kNeededWidth < width * kNeededHeight) {
    num = height;
    den = kNeededHeight;
  }
  if (num < 0) num = 0;
  *inset = static_cast<Fixed>(kStampInset * num / den);
  *right = static_cast<Fixed>(kStampRight * num / den);
  *bottom = static_cast<Fixed>(kStampBottom * num / den);
}

// Shows the host's message for the error that stopped the command.
static void Numbering_show_error() {
  char message[kErrorMessageSize];
  AcroSupport::errorString(Core::currentErrorCode(), message, kErrorMessageSize);
  AcroView::showNote(message);
}

extern "C" void Add_page_numbering(void*) {
  DocView view = AcroView::activeDocView();
  if (view == nullptr) return;
  PageView pageView = AcroView::docViewPageView(view);
  if (AcroView::pageViewPageNumber(pageView) == -1) return;
  Document doc = AcroView::docViewDocument(view);
  std::int32_t count = PDModel::pageCount(doc);
  if (count < 1) return;
  std::int32_t contentsSize = Numbering_contents_size(count);

  for (std::int32_t i = 0; i < count; ++i) {
    // A host error on this page lands here: the bracket is closed, the page
    // released and the buffer given back before the command stops.
    Page volatile page = nullptr;
    PageView volatile bracketView = nullptr;
    char* volatile contents = nullptr;
    volatile int failed = 0;
    QM_DURING
      page = PDModel::acquirePage(doc, i);
      FixedRect box;
      PDModel::pageBox(page, &box);
      Fixed inset, right, bottom;
      Stamp_offsets(&box, &inset, &right, &bottom);
      FixedRect stamp;
      stamp.left = Fixed_add_clamped(box.left, inset);
      stamp.top = Fixed_add_clamped(box.top, -static_cast<std::int64_t>(inset));
      stamp.right = Fixed_add_clamped(box.left, right);
      stamp.bottom = Fixed_add_clamped(box.top, -static_cast<std::int64_t>(bottom));

      PageView current = AcroView::docViewPageView(view);
      AcroView::pageViewBeginUpdate(current);
      bracketView = current;
      Annot annot = PDModel::addNewAnnot(page, kAfterLastAnnot, Core::atomFromString("FreeText"), &stamp);
      if (PDModel::annotIsValid(annot)) {
        contents = static_cast<char*>(AcroSupport::alloc(static_cast<std::uint32_t>(contentsSize)));
        int length = std::snprintf(contents, static_cast<size_t>(contentsSize), kNumberingContentsFormat, static_cast<int>(i + 1),
                                   static_cast<int>(count));
        if (length > 0 && length < contentsSize) PDModel::annotSetContents(annot, contents, length);
        AcroSupport::free(contents);
        contents = nullptr;
        PDModel::annotSetFlags(annot, kPrintFlag);
        PDModel::annotSetTitle(annot, kNumberingTitle, kNumberingTitleLength);
      }
      AcroView::pageViewEndUpdate(current);
      bracketView = nullptr;
      AcroView::pageViewDrawNow(current);
      PDModel::releasePage(page);
      page = nullptr;
      QM_HANDLER
      failed = 1;
    QM_END_HANDLER
    if (failed) {
      if (bracketView != nullptr) AcroView::pageViewEndUpdate(bracketView);
      if (contents != nullptr) AcroSupport::free(contents);
      if (page != nullptr) PDModel::releasePage(page);
      Numbering_show_error();
      return;
    }
  }
}
