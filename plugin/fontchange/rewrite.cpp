// Rewriting of the font lists in rich text, with the check-list and character
// reference findings, for 8-bit text and for UTF-16BE text. One routine serves
// both: it works on code units of one or two bytes; the font lists are read by
// the rules of hostapi/text_rules.h, which the host and the tool read them by.
#include <cstdlib>
#include <cstring>

#include "hostapi/text_rules.h"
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
  if (count == 0) return;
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

// A name of a list as it is compared: its first kNameMax characters, and
// whether it holds a unit beyond U+00FF (then it equals no settings name).
struct ListName {
  char text[kFontNameSize];
  int length;
  bool wide;
};

bool In_list(const ListName& name, const char (*list)[kFontNameSize]) {
  if (name.wide) return false;
  // The first byte settles most comparisons without a call.
  for (int i = 0; i < kFontListEntries; ++i)
    if (list[i][0] == name.text[0] && std::strcmp(name.text, list[i]) == 0) return true;
  return false;
}

// Whether the numeric reference whose text starts at unit `from` reads, as
// a C decimal conversion reads it, above kLastEightBitCode. The text runs to
// the next ';' or the end; only its first kReferenceMax characters are read,
// which gives the same answer for any reference with fewer leading digits.
template <int unit>
bool Reference_above_8bit(const unsigned char* t, std::int32_t from, std::int32_t n) {
  std::int32_t stop = from;
  while (stop < n && stop - from < kReferenceMax && qm_rich_unit(t, stop, unit) != ';') ++stop;
  if (stop == from) return false;  // "&#;": nothing to read
  std::int32_t j = from;
  while (j < stop && (qm_rich_blank(qm_rich_unit(t, j, unit)) || qm_rich_unit(t, j, unit) == '\v')) ++j;
  bool negative = false;
  if (j < stop && (qm_rich_unit(t, j, unit) == '-' || qm_rich_unit(t, j, unit) == '+')) {
    negative = qm_rich_unit(t, j, unit) == '-';
    ++j;
  }
  // The value only needs to be known up to "above kLastEightBitCode";
  // stopping there keeps long digit runs from overflowing.
  std::int32_t value = 0;
  for (; j < stop && qm_rich_digit(qm_rich_unit(t, j, unit)); ++j) {
    value = value * 10 + static_cast<std::int32_t>(qm_rich_unit(t, j, unit) - '0');
    if (value > kLastEightBitCode) break;
  }
  return !negative && value > kLastEightBitCode;
}

// Copies units [from, to) and notes a numeric reference above 255 among them.
template <int unit>
void Copy_scanned(const unsigned char* t, std::int32_t n, std::int32_t from, std::int32_t to, Output& out) {
  for (std::int32_t k = from; gHighCharRefFound == 0 && k < to; ++k)
    if (qm_rich_unit(t, k, unit) == '&' && k + 2 <= n && qm_rich_unit(t, k + 1, unit) == '#' &&
        Reference_above_8bit<unit>(t, k + 2, n))
      gHighCharRefFound = 1;
  Put_bytes(out, t + from * unit, (to - from) * unit);
}

// Reads the names of the list [from, end): the first up to the first comma,
// the second after it (later commas are dropped), quotes around names
// skipped. True when a comma was seen.
template <int unit>
bool Read_names(const unsigned char* t, std::int32_t from, std::int32_t end, unsigned quote, ListName& first,
                ListName& second) {
  first.length = second.length = 0;
  first.wide = second.wide = false;
  bool commaSeen = false;
  for (std::int32_t k = from; k < end; ++k) {
    const unsigned c = qm_rich_unit(t, k, unit);
    if (c == ',') {
      commaSeen = true;
      continue;
    }
    if (qm_font_name_quote(c, quote)) continue;
    ListName& name = commaSeen ? second : first;
    if (c > 0xFF) name.wide = true;
    if (name.length < kNameMax) name.text[name.length++] = static_cast<char>(c & 0xFF);
  }
  first.text[first.length] = '\0';
  second.text[second.length] = '\0';
  return commaSeen;
}

// Writes the second name of the list [from, end) back as it stands in the
// text, its own units, without the quotes around it and later commas.
template <int unit>
void Put_second_name(const unsigned char* t, std::int32_t from, std::int32_t end, unsigned quote, Output& out) {
  std::int32_t k = from;
  while (k < end && qm_rich_unit(t, k, unit) != ',') ++k;
  for (++k; k < end; ++k) {
    const unsigned c = qm_rich_unit(t, k, unit);
    if (c != ',' && !qm_font_name_quote(c, quote)) Put_bytes(out, t + k * unit, unit);
  }
}

// Rewrites the n units at t into result. A list is rewritten at its
// keyword: the keyword, the new list, and the scan goes on at the unit that
// ended the old list, so everything after the list stays as it was and the
// old list is never scanned for references. A list without an end is left
// as it stands.
template <int unit>
void Rewrite_units(const unsigned char* t, std::int32_t n, Output& result) {
  Output out = result;  // a local, so that the copy state stays in registers
  const FontChangeSettingsRecord& s = FontChangeSettings;
  ListName first, second;
  QmMarkupState state = {0, 0, 0};
  std::int32_t copied = 0;  // units before this are in the output
  std::int32_t at = 0;
  std::int32_t keyword = 0, from = 0, end = 0;
  unsigned quote = 0;
  while (qm_next_font_list(t, n, unit, &at, &state, &keyword, &from, &end, &quote)) {
    if (end >= n) continue;  // no end: copied and scanned with the rest
    const bool commaSeen = Read_names<unit>(t, from, end, quote, first, second);

    // Decide the list.
    bool replaceFirst = false, replaceSecond = false;
    if (commaSeen && second.length > 0) {
      // An empty first name is no font: it is not looked up.
      if (gCheckFontFound == 0 &&
          ((first.length > 0 && In_list(first, s.checkFonts)) || In_list(second, s.checkFonts)))
        gCheckFontFound = 1;
      replaceFirst = true;  // the first name of a list with a comma is always replaced
      replaceSecond = !In_list(second, s.notChangeFonts);
    } else if (!commaSeen && first.length > 0) {
      if (gCheckFontFound == 0 && In_list(first, s.checkFonts)) gCheckFontFound = 1;
      replaceFirst = !In_list(first, s.notChangeFonts);
    }
    if (!replaceFirst && !replaceSecond) continue;  // unchanged: copied and scanned with the rest

    Copy_scanned<unit>(t, n, copied, from, out);  // up to the keyword's ':'
    Put_name(out, s.changeFont, unit);
    if (commaSeen) {
      Put_char(out, ',', unit);
      if (replaceSecond)
        Put_name(out, s.changeFont, unit);
      else
        Put_second_name<unit>(t, from, end, quote, out);
    }
    for (std::int32_t k = from; k < end; ++k) qm_markup_step(&state, qm_rich_unit(t, k, unit));
    copied = at = end;
  }
  Copy_scanned<unit>(t, n, copied, n, out);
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
    Rewrite_units<2>(t, whole / 2, out);
  if (whole < length) Put_bytes(out, t + whole, length - whole);  // a lone last byte stays as it is

  if (out.overflow) {
    std::free(block);
    gRewriteOverflow = 1;
    return nullptr;
  }
  for (int k = 0; k < unit; ++k) block[out.length + k] = 0;
  gConvertedLength = out.length;
  return reinterpret_cast<char*>(block);
}

}  // namespace

char* Replace_rc_font(const char* text, std::int32_t length) {
  gConvertedLength = 0;
  return Rewrite(text, length, 1, kRewriteBlockSize);
}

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
