// FreeText font change: the settings record and its loader, and the rewriting
// of font lists in rich text. What other rooms of the plug-in, the tool and the
// tests may use.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hostapi/types.h"

// Field sizes of the settings record.
constexpr int kFontNameSize = 256;  // at most 255 characters and a zero
constexpr int kTitleSize = 64;      // at most 63 characters and a zero
constexpr int kFontListEntries = 20;
constexpr int kSettingsPathSize = 1024;

// The settings of the font change, read afresh from the settings file at the
// start of every run. Strings are 8-bit text, zero-terminated.
struct FontChangeSettingsRecord {
  char notChangeFonts[kFontListEntries][kFontNameSize];  // names the rewriting keeps
  char checkFonts[kFontListEntries][kFontNameSize];      // names that make a font error
  char changeFont[kFontNameSize];                        // the name written instead
  std::int32_t addRectTop;                               // added to a changed rectangle's top
  std::int32_t addRectRight;                             // ...and to its right
  std::int32_t outChangeText;                            // 1: write every change to the error list
  std::int32_t outErrorText;                             // 1: write every error to the error list
  char titleNormalChange[kTitleSize];
  char titleFontError[kTitleSize];
  char titleCharacterError[kTitleSize];
  char titleFontAndCharacterError[kTitleSize];
};
extern FontChangeSettingsRecord FontChangeSettings;

// The settings file's section and key names, exactly as the file names them;
// the numbered keys are formed with the entry number 1 to 20.
constexpr const char* kSettingsSection = "global";
constexpr const char* kNotChangeFontKeyFormat = "not change font %d";
constexpr const char* kCheckFontKeyFormat = "check font %d";
constexpr const char* kChangeFontKey = "change font";
constexpr const char* kChangeFontDefault = "Arial";
constexpr const char* kAddRectTopKey = "add Rect top";
constexpr const char* kAddRectRightKey = "add Rect right";
constexpr const char* kOutChangeTextKey = "out change text";
constexpr const char* kOutErrorTextKey = "out error text";
constexpr const char* kTitleNormalChangeKey = "title normal change";
constexpr const char* kTitleFontErrorKey = "title font error";
constexpr const char* kTitleCharacterErrorKey = "title character error";
constexpr const char* kTitleFontAndCharacterErrorKey = "title font and character error";

// Forms the path of the settings file, "plug_ins/Quillmark/ChangeFontSettings.ini"
// (with the platform's separator) in the folder of the host executable, into
// path (kSettingsPathSize bytes). False when the executable's path cannot be
// had or the settings path would not fit; path is then empty.
bool Get_changefont_setting_path(char* path, int size);

// Fills FontChangeSettings from the settings file; every field is written, with
// the file's value or its default (a missing file, section or key gives the
// defaults). False, after the alert "Error Not Get change font setting file.",
// when no settings path can be formed; the record is then left as it was.
// Needs the host tables imported (it may show a note).
bool Import_changefont_settingfile();

// Characters a font name written into rich text must not hold: they would
// end its attribute value or start mark-up.
constexpr const char* kMarkupCharacters = "\"<>&";
constexpr const char* kUnsafeNameAlertFormat =
    "The setting \"%s\" holds '\"', '<', '>' or '&', which a font name in rich text cannot hold. Nothing was "
    "changed.";

// True when name holds none of kMarkupCharacters.
bool Font_name_is_safe(const char* name);

// True when the names the rewrite writes (change font and the not-change
// fonts) are safe; otherwise one alert names the first setting that is not
// (kUnsafeNameAlertFormat) and false is returned. Needs the host tables.
bool Settings_names_are_safe();

// Results of the rich-text routines; each caller reads them right after its call.
extern std::int32_t gCheckFontFound;    // 1: a listed font is on the check list
extern std::int32_t gHighCharRefFound;  // 1: a numeric character reference above 255
// Byte length of the last result of either rewriting member, the terminating
// zero bytes not counted (also set by the rich-text extraction).
extern std::int32_t gConvertedLength;
// 1: the last call's rewritten text did not fit its result block. The call then
// returned null instead of a cut text; the flags above still describe the
// whole text. Set to 0 at the start of every call.
extern std::int32_t gRewriteOverflow;

// The buffer the caller copies rich text into, and the largest input the
// routines take: that buffer less three bytes kept free behind the text.
constexpr std::int32_t kRichTextBufferSize = 4096;
constexpr std::int32_t kRichTextMaxLength = kRichTextBufferSize - 3;
constexpr std::int32_t kRewriteBlockSize = 4096;       // result of Replace_rc_font
constexpr std::int32_t kRewriteBlockSizeUtf16 = 8192;  // result of Replace_rc_font_utf16

// Rewrites every font list of 8-bit rich text (length bytes at text) to name
// FontChangeSettings.changeFont, keeping only what notChangeFonts protects, and
// sets gCheckFontFound and gHighCharRefFound. A list ends at the first ';'
// that closes no character reference, or at the quote that closes the
// attribute value it stands in (outside any: at such a ';', '"', '<' or
// '>'); what follows it stays byte for byte. Names are compared whole, quotes
// around them left out; a kept second name is written back as it stands. A
// list that the text ends in is left as it stands. Returns a block of
// kRewriteBlockSize bytes from malloc holding the result, gConvertedLength
// bytes (zero bytes in the text included), and a zero byte; the caller frees it. Null when the result would not fit (gRewriteOverflow is
// then 1) or no memory could be had (gRewriteOverflow 0). Reads only the
// length bytes at text.
char* Replace_rc_font(const char* text, std::int32_t length);

// The same for UTF-16BE rich text (beginning FE FF), by whole code units: a
// unit is mark-up only when its high byte is 00, and a name equals a settings
// name only when every unit is below U+0100 and matches. Returns a block of kRewriteBlockSizeUtf16 bytes whose
// first gConvertedLength bytes are the result (followed by two zero bytes);
// null as above, with gConvertedLength 0.
char* Replace_rc_font_utf16(const char* text, std::int32_t length);

// --- the font change command ---

// The command procedure: every FreeText annotation of the active document
// gets the settings' font (a rewrite of its rich text) and a grown
// rectangle, or is titled and counted as a font or character error; changes
// and errors go to the error list next to the document. Ends with a summary
// alert. The client data is not used. No menu item carries it.
extern "C" void HOSTAPI_CDECL Change_freetext_font(void* clientData);
static_assert(std::is_same_v<decltype(&Change_freetext_font), hostapi::ExecuteProc>);

// Turns full-width ASCII forms (U+FF01 to U+FF5E) in the annotation's
// UTF-16BE contents into ASCII and sets the contents; true when it did.
// Contents with any other character beyond U+00FF, or nothing to convert,
// are left as they are.
bool Convert_fullwidth_contents(hostapi::Annot annot);

// The same on length bytes in place, which must begin FE FF; a last byte
// without a partner stays as it is. False, with nothing changed, unless every
// code unit is below U+0100 or a full-width form and at least one is the latter.
bool Convert_fullwidth_text(char* bytes, std::int32_t length);

// A growth setting in points as a 16.16 value: below -32767 the most
// negative value, above 32767 the most positive.
hostapi::Fixed Fixed_from_growth_setting(std::int32_t value);
// a + b, held to the range of 16.16 values.
hostapi::Fixed Fixed_add_saturated(hostapi::Fixed a, hostapi::Fixed b);

// Puts the room's module-wide values back to those of a freshly mapped module.
void Quillmark_reset_fontchange_state();
