// Reports: text files next to the active document, named after it, in
// UTF-16BE, written record by record through the host's file system. What
// the commands, the tool and the tests may call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hostapi/types.h"

// ---------------------------------------------------------------------------
// Report files: what every report writer shares.
//
// A writer is one call per record. Its caller keeps a file handle, null
// before the first record, passes it in and stores what the writer returns
// (on every path); it closes it with AcroSupport::fileClose after its last
// record when it is not null. A writer is a few lines on
// Write_report_record:
//
//   static const ReportKind kMyReport = {"_my_report.txt", "*** My report ***"};
//   File Write_my_report(File file, const char* text, std::int32_t length) {
//     RecordText texts[1] = {{text, length, 2, "Not overflow1"}};
//     return Write_report_record(file, kMyReport, texts, 1);
//   }
//
// The first call of a run (null handle) makes the report's name from the
// document's path, opens the file (an existing one starts empty) and writes
// its head: FE FF, the header widened, two line ends. Every call then writes
// its record: each text converted, followed by its line ends (00 0D 00 0A).
// ---------------------------------------------------------------------------

// Sizes of the writers' buffers.
constexpr std::int32_t kRecordTextLimit = 4096;  // a record text of this many bytes or more is refused
constexpr int kConvertedTextSize = 8196;         // one converted text: twice the longest accepted
constexpr int kReportNameSize = 1024;            // the report's path
constexpr int kReportHeaderSize = 256;           // the widened header
constexpr int kReportMessageSize = 512;          // the host's message for a caught error
constexpr int kMaxRecordTexts = 2;               // texts of one record

// Rewrites a device-independent path text in place into a drive-letter path:
// "/C/Docs/plan.pdf" becomes "C:\Docs\plan.pdf". A leading '/' is removed;
// the first '/' left becomes ":\"; every later '/' becomes '\'. A null or
// empty text is left as it is. The buffer holds size bytes; false, with the
// text unchanged, when the result would not fit.
bool Convert_to_windows_path(char* path, int size);

// Cuts name at the last '.' of its file name (after the last '\' or '/'; a
// file name without one is kept whole) and stores it followed by
// suffix in output, which may be name itself. False, with output unchanged,
// when the result and its zero would not fit outputSize bytes.
bool Replace_extension(const char* suffix, char* name, char* output, int outputSize);

// Converts a record text into the report's encoding, into converted
// (kConvertedTextSize bytes): a text beginning FE FF is taken as UTF-16BE
// without those two bytes (a last odd byte dropped); any other text is widened, each byte as 00 and
// the byte. Returns the converted byte count, or -1 for a length of
// kRecordTextLimit or more (or below 0), when nothing is written.
std::int32_t Convert_record_text(const char* text, std::int32_t length, char* converted);

// What makes one kind of report: the suffix of its file name (the document's
// path cut at its last '.') and its header line (ASCII, at most 128 characters).
struct ReportKind {
  const char* suffix;
  const char* header;
};

// One text of a record: its bytes (not read when length is 0), the line ends
// written after it, and the alert shown when it is too long.
struct RecordText {
  const char* bytes;
  std::int32_t length;
  int lineEnds;
  const char* overflowAlert;
};

// Writes one record of a report and returns the handle the caller keeps.
// The texts are converted first, in order; the first that is too long shows
// its alert, and the call writes nothing and returns the handle it was given.
// With no active document view: the alert "Not Active document", nothing
// written, the same handle. When the report cannot be named or opened: the
// alert "Failed to create check annot text file.", nothing written, null (so
// the next call tries again). A host error on the way is caught here: the
// host's message is shown and the handle as it then stands is returned.
hostapi::File Write_report_record(hostapi::File file, const ReportKind& kind, const RecordText* texts, int count);

// ---------------------------------------------------------------------------
// The font-change error list.
// ---------------------------------------------------------------------------

constexpr const char* kErrorListSuffix = "_font_change_error_list.txt";
constexpr const char* kErrorListHeader = "***************** FreeText font change error list *****************";

// One record of the error list: the first text, a line end, the second
// text, two line ends. A first text that is too long gives the alert
// "Not overflow1", a second one "Not overflow2"; a length of 0 is an empty
// text.
hostapi::File Write_font_change_error_list(hostapi::File file, const char* text1, std::int32_t length1,
                                           const char* text2, std::int32_t length2);

// ---------------------------------------------------------------------------
// Rich-text extraction, the contents list and the contents export.
// ---------------------------------------------------------------------------

// Smallest result block of the extraction. A block is larger when the text
// needs it: a CR before another character becomes a whole line end, four
// bytes for one.
constexpr std::int32_t kExtractBlockSize = 8192;

// The plain text of 8-bit rich text (length bytes at text, each a
// character): the characters after a '>' and before the next '<', with
// &quot; &amp; &apos; &lt; &gt; and numeric references (decimal and &#x...;)
// resolved, references above U+FFFF as surrogate pairs, references to no
// character as U+FFFD; CR LF, &#13;, <br/> and a paragraph's end followed by
// more text as line ends; U+0000 is never written. The result is empty or
// FE FF followed by UTF-16BE units;
// its length goes to gConvertedLength (plugin/fontchange/fontchange.h).
// Returns a block from malloc (at least kExtractBlockSize bytes) holding the
// result and two zero bytes; the caller frees it. Null, with
// gConvertedLength 0, only when no memory could be had or the text is longer
// than 512 MiB (its result's length would not fit a signed 32-bit count). A
// null text or a negative length reads as empty. Calls no host operation.
char* Richtext_to_text(const char* text, std::int32_t length);

// The same for UTF-16BE rich text: the 16-bit units after a leading FE FF
// (a last odd byte is ignored), the mark-up being the units of the ASCII
// mark-up characters only; any other unit is a character and is written as
// it stands.
char* Richtext_to_text_utf16(const char* text, std::int32_t length);

constexpr const char* kContentsListSuffix = "_annot_contens.txt";
constexpr const char* kContentsListHeader = "***************** Annot Contents list *****************";
// The heading of an annotation's text in the contents list: page (from 1)
// and the annotation's running number among the written ones of its page.
constexpr const char* kContentsHeadingFormat = "Page = %d, No = %d";

// One record of the contents list: the text and two line ends. A text of
// kRecordTextLimit bytes or more gives the alert "Not overflow1" and writes
// nothing; a length of 0 is an empty text.
hostapi::File Write_annot_contents_list(hostapi::File file, const char* text, std::int32_t length);

// The largest rich text the export extracts: its buffer less the zero
// behind the text. Longer rich text has its heading written and is refused
// by the writer in place of its text.
constexpr std::int32_t kExportRichTextMax = 4095;

extern "C" {
// The contents export: the plain text of every annotation of the active
// document, page by page, under a numbered heading, into the contents list
// next to it. Ends with "Processing ended.", or "error F_Export_annot
// function" after a host error. The client data is not used.
void HOSTAPI_CDECL F_Export_annot(void* clientData);
}
static_assert(std::is_same_v<decltype(&F_Export_annot), hostapi::ExecuteProc>);
