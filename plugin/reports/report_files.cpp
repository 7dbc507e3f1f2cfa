// Report files: the name made from the document's path, the text
// conversion, and the one record writer both reports use.
#include <cstring>

#include "hostapi/text_rules.h"
#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"

namespace {

// The open mode of a report: write, and create the file when it is missing.
const std::uint16_t kReportOpenMode = hostapi::kFileModeWrite | hostapi::kFileModeCreate;
const char kLineEnd[4] = {0x00, 0x0D, 0x00, 0x0A};
const char kByteOrderMark[2] = {static_cast<char>(hostapi::kUtf16MarkHigh), static_cast<char>(hostapi::kUtf16MarkLow)};
const char kPathType[] = "Cstring";

}  // namespace

bool Convert_to_windows_path(char* path, int size) {
  if (path == nullptr || path[0] == '\0') return true;
  int length = static_cast<int>(strnlen(path, static_cast<std::size_t>(size)));
  if (length >= size) return false;  // not terminated inside its buffer
  int from = path[0] == '/' ? 1 : 0;
  int colon = -1;
  for (int i = from; i < length; ++i)
    if (path[i] == '/') {
      colon = i;
      break;
    }
  // One character goes (the leading '/'), one comes (the '\' after ':').
  int newLength = length - from + (colon >= 0 ? 1 : 0);
  if (newLength >= size) return false;
  std::memmove(path, path + from, static_cast<std::size_t>(length - from + 1));
  if (colon < 0) return true;
  colon -= from;
  std::memmove(path + colon + 2, path + colon + 1, static_cast<std::size_t>(length - from - colon));
  path[colon] = ':';
  path[colon + 1] = '\\';
  for (int i = colon + 2; path[i] != '\0'; ++i)
    if (path[i] == '/') path[i] = '\\';
  return true;
}

bool Replace_extension(const char* suffix, char* name, char* output, int outputSize) {
  if (suffix == nullptr || name == nullptr || output == nullptr || outputSize <= 0) return false;
  std::size_t nameLength = std::strlen(name);
  std::size_t cut = nameLength;
  // Only the file's own name counts: a '.' in a folder name is no extension.
  for (std::size_t i = nameLength; i > 0 && name[i - 1] != '\\' && name[i - 1] != '/'; --i)
    if (name[i - 1] == '.') {
      cut = i - 1;
      break;
    }
  std::size_t suffixLength = std::strlen(suffix);
  if (cut + suffixLength >= static_cast<std::size_t>(outputSize)) return false;
  name[cut] = '\0';
  std::memmove(output, name, cut);
  std::memcpy(output + cut, suffix, suffixLength + 1);
  return true;
}

std::int32_t Convert_record_text(const char* text, std::int32_t length, char* converted) {
  if (length < 0 || length >= kRecordTextLimit) return -1;
  if (length == 0) return 0;
  if (hostapi::Has_utf16_mark(text, length)) {
    // A last odd byte is no unit: dropped, so the records after it stay aligned.
    const std::int32_t units = (length - 2) & ~1;
    std::memcpy(converted, text + 2, static_cast<std::size_t>(units));
    return units;
  }
  for (std::int32_t i = 0; i < length; ++i) {
    converted[2 * i] = 0;
    converted[2 * i + 1] = text[i];
  }
  return 2 * length;
}

File Write_report_record(File file, const ReportKind& kind, const RecordText* texts, int count) {
  char converted[kMaxRecordTexts][kConvertedTextSize];
  std::int32_t convertedLength[kMaxRecordTexts];
  if (count < 0 || count > kMaxRecordTexts) return file;
  for (int i = 0; i < count; ++i) {
    convertedLength[i] = Convert_record_text(texts[i].bytes, texts[i].length, converted[i]);
    if (convertedLength[i] < 0) {
      AcroView::showNote(texts[i].overflowAlert);
      return file;
    }
  }

  DocView view = AcroView::activeDocView();
  if (view == nullptr) {
    AcroView::showNote(kNotActiveAlert);
    return file;
  }

  // What the frame's handler gives back or hands on: the handle as it stands,
  // and the host's objects held while the report is named and opened.
  File volatile handle = file;
  hostapi::Path volatile documentPath = nullptr;
  char* volatile pathText = nullptr;
  hostapi::Path volatile reportPath = nullptr;
  volatile int failed = 0;
  QM_DURING
    bool ready = handle != nullptr;
    if (!ready) {
      char name[kReportNameSize];
      std::memset(name, 0, sizeof name);
      Document doc = AcroView::docViewDocument(view);
      documentPath = AcroSupport::fileAcquirePath(PDModel::docFile(doc));
      pathText = AcroSupport::pathText(AcroSupport::defaultFileSys(), documentPath, nullptr);
      // A path that does not fit the buffer is not cut: the cut one would name another file.
      bool named = pathText != nullptr && std::strlen(pathText) < sizeof name;
      if (named) std::strcpy(name, pathText);
      AcroSupport::free(pathText);
      pathText = nullptr;
      AcroSupport::releasePath(AcroSupport::defaultFileSys(), documentPath);
      documentPath = nullptr;
      // A document without a path, or a report name that would not fit, gets no report.
      named = named && Convert_to_windows_path(name, sizeof name) &&
              Replace_extension(kind.suffix, name, name, sizeof name);
      std::int32_t opened = -1;
      File opening = nullptr;
      if (named) {
        reportPath = AcroSupport::createPath(nullptr, Core::atomFromString(kPathType), name, nullptr);
        opened = AcroSupport::fileOpen(AcroSupport::defaultFileSys(), reportPath, kReportOpenMode, &opening);
        if (opened == 0) handle = opening;
        AcroSupport::releasePath(AcroSupport::defaultFileSys(), reportPath);
        reportPath = nullptr;
      }
      if (opened != 0 || handle == nullptr) {
        AcroView::showNote(kCannotCreateReportAlert);
      } else {
        char header[kReportHeaderSize];
        std::int32_t headerLength =
            Convert_record_text(kind.header, static_cast<std::int32_t>(std::strlen(kind.header)), header);
        if (headerLength < 0 || headerLength > kReportHeaderSize) headerLength = 0;
        AcroSupport::fileWrite(handle, kByteOrderMark, sizeof kByteOrderMark);
        AcroSupport::fileWrite(handle, header, headerLength);
        AcroSupport::fileWrite(handle, kLineEnd, sizeof kLineEnd);
        AcroSupport::fileWrite(handle, kLineEnd, sizeof kLineEnd);
        ready = true;
      }
    }
    if (ready) {
      for (int i = 0; i < count; ++i) {
        AcroSupport::fileWrite(handle, converted[i], convertedLength[i]);
        for (int e = 0; e < texts[i].lineEnds; ++e) AcroSupport::fileWrite(handle, kLineEnd, sizeof kLineEnd);
      }
    }
    QM_HANDLER
    failed = 1;
  QM_END_HANDLER
  if (failed) {
    std::int32_t errorCode = Core::currentErrorCode();
    // Give back what naming and opening held, then show the host's message.
    if (pathText != nullptr) AcroSupport::free(pathText);
    if (documentPath != nullptr) AcroSupport::releasePath(AcroSupport::defaultFileSys(), documentPath);
    if (reportPath != nullptr) AcroSupport::releasePath(AcroSupport::defaultFileSys(), reportPath);
    char message[kReportMessageSize];
    AcroSupport::errorString(errorCode, message, kReportMessageSize);
    AcroView::showNote(message);
  }
  return handle;
}
