// The font change command: every FreeText annotation of the active document
// gets the settings file's font by a rewrite of its rich text and a grown
// rectangle, or is marked by title as a font or character error; changes and
// errors go to the error list next to the document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/text_rules.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"

namespace {

const char kCommandErrorAlert[] = "error Change_freetext_font function";
const char kOverflowHeading[] = "------ Error = text over flow ,Page = %d ------";
const char kChangeHeading[] = "====== Change ,Page = %d ======";
const char kFontHeading[] = "------ Error = font ,Page = %d ------";
const char kCharacterHeading[] = "------ Error = character ,Page = %d ------";
const char kFontAndCharacterHeading[] = "------ Error = font and character ,Page = %d ------";
const char kSummaryFormat[] = "%d errors. Please check an error text.";

// A heading with its page number, and a summary alert with its count.
constexpr int kMessageSize = 128;
// What the first contents query asks for: any length the host has.
constexpr std::int32_t kContentsQuerySize = 9999999;
constexpr std::int32_t kContentsBufferSize = 4096;
// Largest growth setting that still has a 16.16 value.
constexpr std::int32_t kLargestWholeFixed = 32767;

// Everything one run keeps that a host error's handler must see: the page in
// hand, the page view's open update bracket, the report handle and the
// rewritten text in hand. Fields changed inside the command's frame and read
// after a jump are volatile.
struct ChangeRun {
  Document doc;
  PageView volatile pageView;
  std::int32_t pageIndex;
  Page volatile page;
  volatile int bracketOpen;
  File volatile report;
  char* volatile rewritten;  // a result block of the rewriting, freed after use
  std::int32_t errors;
  Atom rcKey;
  char richText[kRichTextBufferSize];  // the rich text as read, zero-filled behind it
  std::int32_t richLength;
  // The annotations treated so far, so that one listed twice (on two pages,
  // or twice on one) is changed once: a hash set of their two words, from
  // malloc, grown by doubling and freed at the end of the run.
  hostapi::Annot* volatile treated;
  std::uint32_t treatedCapacity;
  std::uint32_t treatedCount;
};

constexpr std::uint32_t kFirstTreatedCapacity = 64;

inline bool Is_null_annot(hostapi::Annot a) { return a.id == 0 && a.gen == 0; }

inline std::uint32_t Annot_slot(hostapi::Annot a, std::uint32_t capacity) {
  return ((a.id * 2654435761u) ^ (a.gen * 40503u)) & (capacity - 1);
}

// Inserts into a table of capacity slots (a power of two, never full).
void Put_treated(hostapi::Annot* table, std::uint32_t capacity, hostapi::Annot a) {
  std::uint32_t k = Annot_slot(a, capacity);
  while (!Is_null_annot(table[k])) k = (k + 1) & (capacity - 1);
  table[k] = a;
}

// True when the annotation was treated before in this run; otherwise it is
// noted as treated now. Without memory for the set, every annotation counts
// as new.
bool Treated_before(ChangeRun& run, hostapi::Annot a) {
  if (Is_null_annot(a)) return false;
  hostapi::Annot* table = run.treated;
  if (table != nullptr) {
    for (std::uint32_t k = Annot_slot(a, run.treatedCapacity); !Is_null_annot(table[k]);
         k = (k + 1) & (run.treatedCapacity - 1))
      if (table[k].id == a.id && table[k].gen == a.gen) return true;
  }
  if (table == nullptr || 2 * (run.treatedCount + 1) > run.treatedCapacity) {
    const std::uint32_t capacity = table == nullptr ? kFirstTreatedCapacity : 2 * run.treatedCapacity;
    hostapi::Annot* grown = static_cast<hostapi::Annot*>(std::calloc(capacity, sizeof(hostapi::Annot)));
    if (grown == nullptr) return false;
    for (std::uint32_t k = 0; table != nullptr && k < run.treatedCapacity; ++k)
      if (!Is_null_annot(table[k])) Put_treated(grown, capacity, table[k]);
    run.treated = grown;
    run.treatedCapacity = capacity;
    std::free(table);
    table = grown;
  }
  Put_treated(table, run.treatedCapacity, a);
  ++run.treatedCount;
  return false;
}

void Free_treated(ChangeRun& run) {
  hostapi::Annot* table = run.treated;
  run.treated = nullptr;
  std::free(table);
}

void Write_record(ChangeRun& run, const char* text1, std::int32_t length1, const char* text2, std::int32_t length2) {
  run.report = Write_font_change_error_list(run.report, text1, length1, text2, length2);
}

// A heading with the page number; its character count.
std::int32_t Format_heading(char* buffer, const char* format, const ChangeRun& run) {
  int n = std::snprintf(buffer, kMessageSize, format, static_cast<int>(run.pageIndex + 1));
  return n < 0 ? 0 : (n >= kMessageSize ? kMessageSize - 1 : n);
}

// A record of a heading and an empty text.
void Write_heading_record(ChangeRun& run, const char* format) {
  char heading[kMessageSize];
  std::int32_t length = Format_heading(heading, format, run);
  Write_record(run, heading, length, "", 0);
}

void Set_title(Annot annot, const char* title) {
  std::size_t length = strnlen(title, kTitleSize);
  if (length > 0) PDModel::annotSetTitle(annot, title, static_cast<std::int32_t>(length));
}

// What a read of the rich text found.
enum RichTextRead { kNoRichText, kRichTextTooLong, kRichTextRead };

// Reads the annotation's rich text into the run's buffer; the buffer keeps
// what it held unless the text was read.
// Rich text is a string, or a stream read as its decoded data.
RichTextRead Read_rich_text(ChangeRun& run, CosObj dict) {
  CosObj value = Cos::dictGet(dict, run.rcKey);
  const std::int32_t type = Cos::objType(value);
  if (type == hostapi::kCosStream) {
    char data[kRichTextBufferSize];
    std::memset(data, 0, sizeof data);
    const std::int32_t length = Cos::streamRead(value, data, kRichTextMaxLength);
    if (length < 0 || length > kRichTextMaxLength) return kRichTextTooLong;
    std::memcpy(run.richText, data, sizeof data);
    run.richLength = length;
    return kRichTextRead;
  }
  if (type != hostapi::kCosString) return kNoRichText;
  std::int32_t length = 0;
  const char* bytes = Cos::stringValue(value, &length);
  if (length < 0 || length > kRichTextMaxLength) return kRichTextTooLong;
  std::memset(run.richText, 0, sizeof run.richText);
  if (length > 0) std::memcpy(run.richText, bytes, static_cast<std::size_t>(length));
  run.richLength = length;
  return kRichTextRead;
}

// Rewrites the rich text in the run's buffer; the result block is the run's
// until freed. Its length, or -1 when the result did not fit.
std::int32_t Scan_rich_text(ChangeRun& run) {
  std::free(run.rewritten);
  run.rewritten = nullptr;
  // Both members leave the result's length in gConvertedLength: 8-bit text
  // may hold a zero byte, which is no end.
  char* result = hostapi::Has_utf16_mark(run.richText, run.richLength)
                     ? Replace_rc_font_utf16(run.richText, run.richLength)
                     : Replace_rc_font(run.richText, run.richLength);
  run.rewritten = result;
  return result != nullptr ? gConvertedLength : -1;
}

void Free_rewritten(ChangeRun& run) {
  std::free(run.rewritten);
  run.rewritten = nullptr;
}

// Gives the annotation its rewritten rich text and a grown rectangle, and
// records and titles the change.
void Make_change(ChangeRun& run, Annot annot, CosObj dict, std::int32_t newLength) {
  hostapi::CosDoc store = PDModel::docCosDoc(PDModel::pageDocument(run.page));
  CosObj text = Cos::newString(store, hostapi::kFalse, run.rewritten, newLength);
  Cos::dictPut(dict, run.rcKey, text);

  FixedRect rect;
  PDModel::annotGetRect(annot, &rect);
  rect.top = Fixed_add_saturated(rect.top, Fixed_from_growth_setting(FontChangeSettings.addRectTop));
  rect.right = Fixed_add_saturated(rect.right, Fixed_from_growth_setting(FontChangeSettings.addRectRight));
  PDModel::annotSetRect(annot, &rect);

  if (FontChangeSettings.outChangeText == 1) {
    // The change heading is the second text of its record; the first is empty.
    char heading[kMessageSize];
    std::int32_t length = Format_heading(heading, kChangeHeading, run);
    Write_record(run, "", 0, heading, length);
    Write_record(run, run.richText, run.richLength, run.rewritten, newLength);
  }
  Set_title(annot, FontChangeSettings.titleNormalChange);
}

// A rewritten rich text becomes the annotation's; one that did not fit its
// block leaves the annotation as it is, with an overflow record.
void Apply_rewritten(ChangeRun& run, Annot annot, CosObj dict, std::int32_t newLength) {
  if (newLength < 0)
    Write_heading_record(run, kOverflowHeading);
  else
    Make_change(run, annot, dict, newLength);
  Free_rewritten(run);
}

void Treat_freetext_annot(ChangeRun& run, Annot annot) {
  CosObj dict = PDModel::annotObject(annot);
  RichTextRead read = Read_rich_text(run, dict);
  // No rich text is left alone; one too long for the rewriting is reported.
  if (read == kRichTextTooLong) Write_heading_record(run, kOverflowHeading);
  if (read != kRichTextRead) return;
  std::int32_t newLength = Scan_rich_text(run);
  if (gCheckFontFound == 0 && gHighCharRefFound == 0) {
    Apply_rewritten(run, annot, dict, newLength);
    return;
  }

  ++run.errors;
  const char* heading;
  const char* title;
  if (gCheckFontFound != 0 && gHighCharRefFound != 0) {
    heading = kFontAndCharacterHeading;
    title = FontChangeSettings.titleFontAndCharacterError;
  } else if (gCheckFontFound != 0) {
    heading = kFontHeading;
    title = FontChangeSettings.titleFontError;
  } else {
    heading = kCharacterHeading;
    title = FontChangeSettings.titleCharacterError;
    // Full-width contents become ASCII, and the host's rich text with them:
    // a second scan may find the character error gone.
    // A second read that is no string or too long stays a character error.
    if (Convert_fullwidth_contents(annot) && Read_rich_text(run, dict) == kRichTextRead) {
      newLength = Scan_rich_text(run);
      if (gCheckFontFound == 0 && gHighCharRefFound == 0) {
        --run.errors;
        Apply_rewritten(run, annot, dict, newLength);
        return;
      }
    }
  }
  Free_rewritten(run);
  Set_title(annot, title);
  if (FontChangeSettings.outErrorText == 1) {
    char message[kMessageSize];
    std::int32_t length = Format_heading(message, heading, run);
    Write_record(run, message, length, run.richText, run.richLength);
  }
}

}  // namespace

Fixed Fixed_from_growth_setting(std::int32_t value) {
  if (value < -kLargestWholeFixed) return INT32_MIN;
  if (value > kLargestWholeFixed) return INT32_MAX;
  return static_cast<Fixed>(value * 65536);
}

Fixed Fixed_add_saturated(Fixed a, Fixed b) {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<Fixed>(sum);
}

bool Convert_fullwidth_text(char* bytes, std::int32_t length) {
  if (bytes == nullptr || !hostapi::Has_utf16_mark(bytes, length)) return false;
  bool converted = false;
  // A last byte without a partner stays as it is.
  for (std::int32_t i = 2; i + 1 < length; i += 2) {
    unsigned char high = static_cast<unsigned char>(bytes[i]);
    unsigned char low = static_cast<unsigned char>(bytes[i + 1]);
    if (high == 0x00) continue;
    if (high != 0xFF || low < 0x01 || low > 0x5E) return false;
    converted = true;
  }
  if (!converted) return false;
  for (std::int32_t i = 2; i + 1 < length; i += 2) {
    if (static_cast<unsigned char>(bytes[i]) == 0xFF) {
      bytes[i] = 0x00;
      bytes[i + 1] = static_cast<char>(static_cast<unsigned char>(bytes[i + 1]) + 0x20);
    }
  }
  return true;
}

bool Convert_fullwidth_contents(Annot annot) {
  std::int32_t length = PDModel::annotGetContents(annot, nullptr, kContentsQuerySize);
  if (length < 0 || length >= kContentsBufferSize) return false;
  char contents[kContentsBufferSize];
  std::memset(contents, 0, sizeof contents);
  std::int32_t read = PDModel::annotGetContents(annot, contents, kContentsBufferSize);
  // The host copies at most the buffer less its terminator.
  if (read < 0) return false;
  if (read > kContentsBufferSize - 1) read = kContentsBufferSize - 1;
  if (!Convert_fullwidth_text(contents, read)) return false;
  PDModel::annotSetContents(annot, contents, read);
  return true;
}

extern "C" void Change_freetext_font(void*) {
  if (!Import_changefont_settingfile()) {
    AcroView::showNote(kSettingsNotImportedAlert);
    return;
  }
  // A name that would break the mark-up it is written into stops the run.
  if (!Settings_names_are_safe()) return;
  DocView view = AcroView::activeDocView();
  if (view == nullptr) {
    AcroView::showNote(kNotActiveAlert);
    return;
  }
  ChangeRun run;
  run.doc = AcroView::docViewDocument(view);
  if (PDModel::docIsProtected(run.doc) != 0) {
    AcroView::showNote(kProtectedAlert);
    return;
  }
  std::int32_t pageCount = PDModel::pageCount(run.doc);
  run.errors = 0;
  run.page = nullptr;
  run.bracketOpen = 0;
  run.report = nullptr;
  run.rewritten = nullptr;
  run.pageView = nullptr;
  run.richLength = 0;
  run.treated = nullptr;
  run.treatedCapacity = 0;
  run.treatedCount = 0;

  volatile int failed = 0;
  QM_DURING
    run.pageView = AcroView::docViewPageView(view);
    Atom freeText = Core::atomFromString("FreeText");
    run.rcKey = Core::atomFromString("RC");
    for (run.pageIndex = 0; run.pageIndex < pageCount; ++run.pageIndex) {
      run.page = PDModel::acquirePage(run.doc, run.pageIndex);
      std::int32_t annotCount = PDModel::annotCount(run.page);
      bool shown = false;
      for (std::int32_t a = 0; a < annotCount; ++a) {
        Annot annot = PDModel::annotAt(run.page, a);
        if (PDModel::annotIsValid(annot) && PDModel::annotSubtype(annot) == freeText &&
            !Treated_before(run, annot)) {
          if (!shown) {
            AcroView::pageViewGoTo(run.pageView, run.pageIndex);
            shown = true;
          }
          // Each FreeText annotation is one update of the view, opened and closed.
          AcroView::pageViewBeginUpdate(run.pageView);
          run.bracketOpen = 1;
          AcroView::pageViewDrawNow(run.pageView);
          Treat_freetext_annot(run, annot);
          AcroView::pageViewDrawNow(run.pageView);
          // Marked closed once the host closed it: a failed close is tried again.
          AcroView::pageViewEndUpdate(run.pageView);
          run.bracketOpen = 0;
        }
        AcroView::pageViewDrawNow(run.pageView);
      }
      PDModel::releasePage(run.page);
      run.page = nullptr;
    }
    if (pageCount > 0) AcroView::pageViewGoTo(run.pageView, 0);
    if (run.report != nullptr) {
      // Not closed again after a close that raised: the host may have closed it.
      File report = run.report;
      run.report = nullptr;
      AcroSupport::fileClose(report);
    }
    QM_HANDLER
    failed = 1;
  QM_END_HANDLER
  if (failed) {
    // What the run holds goes back before the alert.
    Free_rewritten(run);
    Free_treated(run);
    if (run.bracketOpen) {
      run.bracketOpen = 0;
      AcroView::pageViewEndUpdate(run.pageView);
    }
    if (run.page != nullptr) {
      Page page = run.page;
      run.page = nullptr;
      PDModel::releasePage(page);
    }
    if (run.report != nullptr) {
      File report = run.report;
      run.report = nullptr;
      AcroSupport::fileClose(report);
    }
    AcroView::showNote(kCommandErrorAlert);
    return;
  }
  Free_treated(run);
  if (run.errors == 0) {
    AcroView::showNote("Processing ended.");
  } else {
    char summary[kMessageSize];
    std::snprintf(summary, sizeof summary, kSummaryFormat, static_cast<int>(run.errors));
    AcroView::showNote(summary);
  }
}
