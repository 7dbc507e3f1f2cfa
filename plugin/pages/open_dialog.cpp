// The document-open dialog: asks the user for one PDF file through the
// host's file-open dialog and returns its path.
#include <cstdint>
#include <cstring>

#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

// Describes a PDF filter and a window title to the host, runs its open dialog and hands back the
// first path, or null when nothing was chosen or a host error occurred. The records live on the
// stack and point at one another, and the two host text objects are destroyed on both the normal
// and the error path.
static const char kPdfExtension[] = "pdf";
static const std::uint32_t kPdfFileType = 0x50444620;     // "PDF " as a type code
static const std::uint32_t kPdfFileCreator = 0x4341524F;  // "CARO" as a creator code
static const char kFilterDescription[] = "Adobe PDF Files";
static const char kDialogTitle[] = "Select A PDF Document To Open";

extern "C" hostapi::Path Open_pdf_dialog() {
  // Written inside the frame and read after a jump: volatile.
  volatile Bool16 chosen = 0;
  hostapi::Text volatile description = nullptr;
  hostapi::Text volatile title = nullptr;
  hostapi::Path* volatile paths = nullptr;
  // The host writes here; the value reaches the volatile paths only once openDialog has returned,
  // so after an error in that call paths is still null.
  hostapi::Path* pathsOut = nullptr;
  char message[kErrorMessageSize];

  hostapi::FileDescription kind;
  // Copies four bytes, the three letters and the terminator.
  std::memcpy(kind.extension, kPdfExtension, sizeof kPdfExtension);
  kind.fileType = kPdfFileType;
  kind.fileCreator = kPdfFileCreator;

  hostapi::DialogFilter filter;
  std::memset(&filter, 0, sizeof filter);
  filter.descriptions = &kind;
  filter.descriptionCount = 1;
  hostapi::DialogFilter* filters[1] = {&filter};

  hostapi::OpenDialogParams params;
  std::memset(&params, 0, sizeof params);
  // Set after the memset, which would clear it.
  params.size = sizeof params;
  params.filters = filters;
  params.filterCount = 1;

  QM_DURING
    description = ASExtra::textNew();
    filter.description = description;
    ASExtra::textSetEncoded(description, kFilterDescription, ASExtra::scriptEncoding(hostapi::kScriptRoman));
    title = ASExtra::textNew();
    params.windowTitle = title;
    ASExtra::textSetEncoded(title, kDialogTitle, ASExtra::scriptEncoding(hostapi::kScriptRoman));
    chosen = AcroView::openDialog(&params, nullptr, &pathsOut, nullptr, nullptr);
    paths = pathsOut;
    QM_HANDLER
    chosen = 0;
    AcroSupport::errorString(Core::currentErrorCode(), message, kErrorMessageSize);
    AcroView::showNote(message);
  QM_END_HANDLER

  if (description != nullptr) ASExtra::textDestroy(description);
  // Still null if an error came before this text was created.
  if (title != nullptr) ASExtra::textDestroy(title);
  if (chosen == 0 || paths == nullptr) return nullptr;
  return paths[0];
}
