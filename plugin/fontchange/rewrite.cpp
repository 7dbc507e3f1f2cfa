// Rewriting of the font lists in rich text, with the check-list and character
// reference findings, for 8-bit text and for UTF-16BE text. One routine serves
// both: it works on code units of one or two bytes and looks only at a unit's
// last (low) byte.
#include <cstdlib>
#include <cstring>

#include "plugin/fontchange/fontchange.h"

std::int32_t gCheckFontFound = 0;
std::int32_t gHighCharRefFound = 0;
std::int32_t gConvertedLength = 0;
std::int32_t gRewriteOverflow = 0;

namespace {

constexpr int kNameMax = kFontNameSize - 1;  // characters of a name that take part
constexpr int kReferenceMax = 255;           // characters of a reference that are read
// The highest code 8-bit text can carry; a reference above it is reported.
constexpr std::int32_t kLastEightBitCode = 255;
constexpr char kKeyword[] = "font-family:";
constexpr int kKeywordLength = static_cast<int>(sizeof kKeyword - 1);
// Bytes a font list needs from its 'f' on: in 8-bit text the keyword and one
// more character; in UTF-16BE text those units and one byte more.
constexpr std::int32_t kKeywordRoom8bit = kKeywordLength + 1;
constexpr std::int32_t kKeywordRoomUtf16 = 2 * kKeywordRoom8bit + 1;

// The result as it grows, written straight into the result block; `capacity`
// leaves room for the terminating zero bytes. Once a write does not fit,
// nothing more is written and `overflow` says so.
struct Output {
  unsigned char* bytes;
  std::int32_t length;
  std::int32_t capacity;
  bool overflow;
};

inline void Put_bytes(Output& out, const unsigned char* src, std::int32_t count) {
  if (out.overflow || out.length + count > out.capacity) {
    out.overflow = true;
    return;
  }
  std::memcpy(out.bytes + out.length, src, static_cast<std::size_t>(count));
  out.length += count;
}

// A character written as a unit: the byte itself, or 00 and the byte.
inline void Put_char(Output& out, unsigned char c, int unit) {
  const unsigned char wide[2] = {0, c};
  Put_bytes(out, unit == 1 ? &c : wide, unit);
}

inline void Put_name(Output& out, const char* name, int unit) {
  for (const char* p = name; *p != '\0'; ++p) Put_char(out, static_cast<unsigned char>(*p), unit);
}

bool In_list(const char* name, const char (*list)[kFontNameSize]) {
  // The first byte settles most comparisons without a call.
  for (int i = 0; i < kFontListEntries; ++i)
    if (list[i][0] == name[0] && std::strcmp(name, list[i]) == 0) return true;
  return false;
}

inline bool Is_c_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the numeric reference whose text starts at `from` reads, as a C
// decimal conversion reads it, above kLastEightBitCode. The text runs to the next ';' or the
// end; only its first kReferenceMax characters are read, which gives the same
// answer for any reference with fewer leading digits.
bool Reference_above_8bit(const unsigned char* t, std::int32_t from, std::int32_t end, int unit) {
  std::int32_t stop = from;
  for (int count = 0; stop < end && count < kReferenceMax && t[stop + unit - 1] != ';'; ++count) stop += unit;
  if (stop == from) return false;  // "&#;": nothing to read
  std::int32_t j = from;
  while (j < stop && Is_c_space(t[j + unit - 1])) j += unit;
  bool negative = false;
  if (j < stop && (t[j + unit - 1] == '-' || t[j + unit - 1] == '+')) {
    negative = t[j + unit - 1] == '-';
    j += unit;
  }
  // The value only needs to be known up to "above kLastEightBitCode"; stopping there keeps
  // long digit runs from overflowing.
  std::int32_t value = 0;
  for (; j < stop && t[j + unit - 1] >= '0' && t[j + unit - 1] <= '9'; j += unit) {
    value = value * 10 + (t[j + unit - 1] - '0');
    if (value > kLastEightBitCode) break;
  }
  return !negative && value > kLastEightBitCode;
}

inline bool Keyword_at(const unsigned char* t, std::int32_t i, int unit) {
  for (int k = 0; k < kKeywordLength; ++k)
    if (t[i + k * unit + unit - 1] != static_cast<unsigned char>(kKeyword[k])) return false;
  return true;
}

// Rewrites t[0, n) into result; n is a whole number of units (a lone last
// byte of UTF-16BE text is the caller's). Runs of text that hold neither a
// reference nor the keyword are copied at once. A list that is rewritten is
// rewritten at its keyword: the keyword, the new list, and the scan goes on at
// the old list's closing double quote, so the old list is never scanned.
template <int unit>
void Rewrite_units(const unsigned char* t, std::int32_t n, Output& result) {
  Output out = result;  // a local, so that the copy state stays in registers
  const FontChangeSettingsRecord& s = FontChangeSettings;
  constexpr std::int32_t kKeywordRoom = unit == 1 ? kKeywordRoom8bit : kKeywordRoomUtf16;

  char first[kFontNameSize];
  char second[kFontNameSize];
  // From this position on there is no double quote: a list starting there has no end.
  std::int32_t noQuoteFrom = -1;

  std::int32_t i = 0;
  while (i < n) {
    std::int32_t run = i;
    while (run < n && t[run + unit - 1] != 'f' && (t[run + unit - 1] != '&' || gHighCharRefFound != 0)) run += unit;
    Put_bytes(out, t + i, run - i);
    i = run;
    if (i >= n) break;
    const unsigned char c = t[i + unit - 1];

    if (c == '&') {
      if (i + 2 * unit <= n && t[i + 2 * unit - 1] == '#' && Reference_above_8bit(t, i + 2 * unit, n, unit))
        gHighCharRefFound = 1;
      Put_bytes(out, t + i, unit);  // the reference is copied like any text
      i += unit;
      continue;
    }

    // c is 'f': perhaps the keyword.
    if (!(i + kKeywordRoom <= n && Keyword_at(t, i, unit))) {
      Put_bytes(out, t + i, unit);
      i += unit;
      continue;
    }

    // Parse the list that follows, up to its closing double quote.
    std::int32_t j = i + kKeywordLength * unit;
    int firstLength = 0, secondLength = 0;
    bool commaSeen = false, closed = false;
    if (noQuoteFrom < 0 || j < noQuoteFrom) {
      std::int32_t start = j;
      for (; j < n; j += unit) {
        const unsigned char d = t[j + unit - 1];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == ',') {
          commaSeen = true;  // a later comma is dropped
        } else if (d == '\'') {
          // apostrophes are not part of a name
        } else if (!commaSeen) {
          if (firstLength < kNameMax) first[firstLength++] = static_cast<char>(d);
        } else if (secondLength < kNameMax) {
          second[secondLength++] = static_cast<char>(d);
        }
      }
      if (!closed) noQuoteFrom = start;
    }
    first[firstLength] = '\0';
    second[secondLength] = '\0';

    // Decide the list; a list without an end is left as it stands.
    bool replaceFirst = false, replaceSecond = false;
    if (closed && commaSeen && second[0] != '\0') {
      // An empty first name is no font: it is not looked up.
      if (gCheckFontFound == 0 && ((first[0] != '\0' && In_list(first, s.checkFonts)) || In_list(second, s.checkFonts)))
        gCheckFontFound = 1;
      replaceFirst = true;  // the first name of a list with a comma is always replaced
      replaceSecond = !In_list(second, s.notChangeFonts);
    } else if (closed && !commaSeen && first[0] != '\0') {
      if (gCheckFontFound == 0 && In_list(first, s.checkFonts)) gCheckFontFound = 1;
      replaceFirst = !In_list(first, s.notChangeFonts);
    }

    if (!replaceFirst && !replaceSecond) {
      // Unchanged: copied and scanned like any other text.
      Put_bytes(out, t + i, unit);
      i += unit;
      continue;
    }
    Put_bytes(out, t + i, kKeywordLength * unit);
    Put_name(out, s.changeFont, unit);
    if (commaSeen) {
      Put_char(out, ',', unit);
      Put_name(out, replaceSecond ? s.changeFont : second, unit);
    }
    i = j;  // the closing double quote
  }
  result = out;
}

char* Rewrite(const char* text, std::int32_t length, int unit, std::int32_t blockSize) {
  gCheckFontFound = 0;
  gHighCharRefFound = 0;
  gRewriteOverflow = 0;
  if (text == nullptr || length < 0) length = 0;

  unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(blockSize)));
  if (block == nullptr) return nullptr;
  Output out{block, 0, blockSize - unit, false};

  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const std::int32_t whole = length - length % unit;
  if (unit == 1)
    Rewrite_units<1>(t, whole, out);
  else
    Rewrite_units<2>(t, whole, out);
  if (whole < length) Put_bytes(out, t + whole, length - whole);  // a lone last byte stays as it is

  if (out.overflow) {
    std::free(block);
    gRewriteOverflow = 1;
    return nullptr;
  }
  for (int k = 0; k < unit; ++k) block[out.length + k] = 0;
  if (unit == 2) gConvertedLength = out.length;
  return reinterpret_cast<char*>(block);
}

}  // namespace

char* Replace_rc_font(const char* text, std::int32_t length) { return Rewrite(text, length, 1, kRewriteBlockSize); }

char* Replace_rc_font_utf16(const char* text, std::int32_t length) {
  gConvertedLength = 0;
  return Rewrite(text, length, 2, kRewriteBlockSizeUtf16);
}

void Quillmark_reset_fontchange_state() {
  std::memset(&FontChangeSettings, 0, sizeof FontChangeSettings);
  gCheckFontFound = 0;
  gHighCharRefFound = 0;
  gConvertedLength = 0;
  gRewriteOverflow = 0;
}
