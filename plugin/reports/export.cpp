// The contents export: every annotation's rich text as plain text, under a
// heading that names its page and its number among the written annotations
// of that page, into the contents list next to the document.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/text_rules.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"

namespace {

const char kExportFailed[] = "error F_Export_annot function";
const char kExportEnded[] = "Processing ended.";
const char kRichTextKey[] = "RC";
constexpr int kHeadingSize = 64;  // "Page = %d, No = %d" for any two 32-bit numbers
// What the report says in place of the text of a stream that cannot be read.
const char kUnreadablePrefix[] = "(The rich text cannot be read: ";
constexpr int kUnreadableSize = 384;

// Reads a rich-text stream's decoded data into buffer (at most size bytes)
// under a frame of its own, so that data the host cannot decode ends only
// this read: the whole decoded length, or -1 after the host's message was
// shown, with the report's line for it in message (kUnreadableSize bytes).
std::int32_t Read_rich_text_stream(CosObj stream, char* buffer, std::int32_t size, char* message) {
  volatile std::int32_t length = -1;
  volatile int failed = 0;
  QM_DURING
    length = Cos::streamRead(stream, buffer, size);
    QM_HANDLER
    failed = 1;
  QM_END_HANDLER
  if (!failed) return length;
  char hostMessage[kErrorMessageSize];
  std::memset(hostMessage, 0, sizeof hostMessage);
  AcroSupport::errorString(Core::currentErrorCode(), hostMessage, kErrorMessageSize);
  hostMessage[kErrorMessageSize - 1] = '\0';
  AcroView::showNote(hostMessage);
  std::snprintf(message, kUnreadableSize, "%s%s)", kUnreadablePrefix, hostMessage);
  return -1;
}

}  // namespace

extern "C" void F_Export_annot(void*) {
  DocView view = AcroView::activeDocView();
  if (view == nullptr) {
    AcroView::showNote(kNotActiveAlert);
    return;
  }
  Document doc = AcroView::docViewDocument(view);
  if (PDModel::docIsProtected(doc) != 0) {
    AcroView::showNote(kProtectedAlert);
    return;
  }
  const std::int32_t pageCount = PDModel::pageCount(doc);

  // What the handler gives back after a host error: the page in hand, the
  // open update bracket, the report and the extracted text.
  File volatile report = nullptr;
  Page volatile page = nullptr;
  PageView volatile bracketView = nullptr;
  char* volatile extracted = nullptr;
  volatile int failed = 0;
  char richText[kRichTextBufferSize];
  QM_DURING
    PageView pageView = AcroView::docViewPageView(view);
    for (std::int32_t p = 0; p < pageCount; ++p) {
      std::int32_t no = 0;
      page = PDModel::acquirePage(doc, p);
      const std::int32_t annotCount = PDModel::annotCount(page);
      for (std::int32_t a = 0; a < annotCount; ++a) {
        Annot annot = PDModel::annotAt(page, a);
        if (PDModel::annotIsValid(annot)) {
          AcroView::pageViewGoTo(pageView, p);
          AcroView::pageViewBeginUpdate(pageView);
          bracketView = pageView;
          AcroView::pageViewDrawNow(pageView);
          CosObj value = Cos::dictGet(PDModel::annotObject(annot), Core::atomFromString(kRichTextKey));
          const std::int32_t type = Cos::objType(value);
          // Rich text is a string, or a stream read as its decoded data;
          // anything else under the key is no rich text.
          if (type == hostapi::kCosString || type == hostapi::kCosStream) {
            std::memset(richText, 0, sizeof richText);
            std::int32_t length = 0;
            char unreadable[kUnreadableSize];
            if (type == hostapi::kCosString) {
              const char* bytes = Cos::stringValue(value, &length);
              if (length <= kExportRichTextMax) std::memcpy(richText, bytes, static_cast<std::size_t>(length));
            } else {
              length = Read_rich_text_stream(value, richText, kExportRichTextMax, unreadable);
            }
            std::int32_t textLength = 0;
            const char* text = richText;
            if (length < 0) {
              // Not decodable: the report says so under the heading, and the
              // export goes on with the next annotation.
              text = unreadable;
              textLength = static_cast<std::int32_t>(std::strlen(unreadable));
            } else if (length > kExportRichTextMax) {
              // Too long to extract: the heading stands in the report and the
              // writer refuses the text on its length alone (its bytes are
              // not read), with its alert.
              textLength = length;
            } else {
              extracted = hostapi::Has_utf16_mark(richText, length) ? Richtext_to_text_utf16(richText, length)
                                                                    : Richtext_to_text(richText, length);
              textLength = gConvertedLength;
            }
            if (textLength > 0) {
              ++no;
              char heading[kHeadingSize];
              int headingLength = std::snprintf(heading, sizeof heading, kContentsHeadingFormat,
                                                static_cast<int>(p + 1), static_cast<int>(no));
              report = Write_annot_contents_list(report, heading, headingLength);
              report = Write_annot_contents_list(report, extracted != nullptr ? extracted : text, textLength);
            }
            std::free(extracted);
            extracted = nullptr;
          }
          AcroView::pageViewDrawNow(pageView);
        }
        AcroView::pageViewEndUpdate(pageView);
        bracketView = nullptr;
        AcroView::pageViewDrawNow(pageView);
      }
      PDModel::releasePage(page);
      page = nullptr;
    }
    if (pageCount > 0) AcroView::pageViewGoTo(pageView, 0);
    if (report != nullptr) {
      AcroSupport::fileClose(report);
      report = nullptr;
    }
    QM_HANDLER
    failed = 1;
  QM_END_HANDLER
  if (failed) {
    std::free(extracted);
    if (bracketView != nullptr) AcroView::pageViewEndUpdate(bracketView);
    if (page != nullptr) PDModel::releasePage(page);
    if (report != nullptr) {
      // A close that raised may have closed the file already: a second
      // close that finds it closed is of no concern.
      QM_DURING
        AcroSupport::fileClose(report);
        QM_HANDLER
      QM_END_HANDLER
    }
    AcroView::showNote(kExportFailed);
    return;
  }
  AcroView::showNote(kExportEnded);
}
