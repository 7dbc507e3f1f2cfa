// Plain text from rich text: the characters between the tags, with the named
// and numeric character references resolved and the paragraphs and line
// breaks of the mark-up as line ends, as UTF-16BE text opened by FE FF.
// One routine serves both members: it reads code units of one byte (8-bit
// text) or two bytes, high byte first (UTF-16BE text), and writes every
// character as a 16-bit unit.
#include <cstdlib>
#include <cstring>

#include "hostapi/text_rules.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/reports/reports.h"

namespace {

constexpr std::int32_t kReferenceMax = 255;  // characters of a numeric reference that are read
constexpr unsigned kCarriageReturn = 0x0D;
constexpr unsigned kLineFeed = 0x0A;
// The numeric reference that stands for a line break.
constexpr std::int32_t kLineBreakReference = 13;
// Worst case per unit read: a CR that is not followed by LF becomes a whole
// line end, four bytes. The byte order mark and two zero bytes come on top.
constexpr std::int64_t kMostBytesPerUnit = 4;
constexpr std::int64_t kBlockExtra = 4;
// Longest input taken: the result length must fit a signed 32-bit count.
constexpr std::int64_t kLongestInput = (INT32_MAX - kBlockExtra) / kMostBytesPerUnit;

template <int unit>
inline unsigned Unit_at(const unsigned char* t, std::int32_t k) {
  if constexpr (unit == 1)
    return t[k];
  else
    return (static_cast<unsigned>(t[2 * k]) << 8) | t[2 * k + 1];
}

// The named references that are resolved, as they must be spelt.
struct NamedReference {
  const char* spelling;
  std::int32_t length;
  unsigned character;
};
constexpr NamedReference kNamedReferences[] = {
    {"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'},
};

template <int unit>
bool Spelt_at(const unsigned char* t, std::int32_t k, std::int32_t count, const char* spelling,
              std::int32_t length) {
  if (count - k < length) return false;
  for (std::int32_t j = 0; j < length; ++j)
    if (Unit_at<unit>(t, k + j) != static_cast<unsigned char>(spelling[j])) return false;
  return true;
}

inline bool Is_c_space(unsigned u) { return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r'; }

inline int Hex_digit(unsigned u) {
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a' + 10);
  if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A' + 10);
  return -1;
}

// Reads units [from, stop) as the number of a reference: "x" or "X" and hex
// digits, or as a C decimal conversion does (blanks, a sign, digits up to the
// first non-digit); no digits give 0. Held to the signed 32-bit range.
template <int unit>
std::int32_t Reference_value(const unsigned char* t, std::int32_t from, std::int32_t stop) {
  std::int32_t j = from;
  if (j < stop && (Unit_at<unit>(t, j) == 'x' || Unit_at<unit>(t, j) == 'X')) {
    std::int64_t value = 0;
    for (++j; j < stop && Hex_digit(Unit_at<unit>(t, j)) >= 0; ++j) {
      value = value * 16 + Hex_digit(Unit_at<unit>(t, j));
      if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
  }
  while (j < stop && Is_c_space(Unit_at<unit>(t, j))) ++j;
  bool negative = false;
  if (j < stop && (Unit_at<unit>(t, j) == '-' || Unit_at<unit>(t, j) == '+')) {
    negative = Unit_at<unit>(t, j) == '-';
    ++j;
  }
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  std::int64_t value = 0;
  for (; j < stop; ++j) {
    const unsigned d = Unit_at<unit>(t, j);
    if (d < '0' || d > '9') break;
    value = value * 10 + (d - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

constexpr unsigned kReplacementCharacter = 0xFFFD;

// The result as it grows; the block is sized for the worst case, so no write
// needs a check.
struct Output {
  unsigned char* bytes;
  std::int32_t length;
  // A paragraph ended: the next character starts a new line.
  bool breakPending;

  void unit(unsigned u) {
    bytes[length] = static_cast<unsigned char>((u >> 8) & 0xFF);
    bytes[length + 1] = static_cast<unsigned char>(u & 0xFF);
    length += 2;
  }
  void lineEnd() {
    unit(kCarriageReturn);
    unit(kLineFeed);
  }
  // Before every character: the byte order mark before the first, the line
  // end of a paragraph that ended before it.
  void open() {
    if (length == 0) unit(0xFEFF);
    if (breakPending) {
      breakPending = false;
      if (length > 2) lineEnd();
    }
  }
  // A line break asked for by the mark-up (<br/>, &#13;), after the one of
  // a paragraph that ended before it; none before the first character.
  void lineBreak() {
    if (length > 0) {
      if (breakPending) lineEnd();
      lineEnd();
    }
    breakPending = false;
  }
  // One character of text; U+0000 is never written.
  void character(unsigned u) {
    if (u == 0) return;
    open();
    unit(u);
  }
};

// A numeric reference whose '&' is at unit i: its text runs from i + 2 to
// the next ';' or the end, of which the first kReferenceMax units are read.
template <int unit>
void Put_numeric_reference(const unsigned char* t, std::int32_t i, std::int32_t count, Output& out) {
  const std::int32_t from = i + 2;
  const std::int32_t limit = count - from > kReferenceMax ? from + kReferenceMax : count;
  std::int32_t stop = from;
  while (stop < limit && Unit_at<unit>(t, stop) != ';') ++stop;
  if (stop <= from) return;  // "&#;": nothing to read
  const std::int32_t v = Reference_value<unit>(t, from, stop);
  if (v == kLineBreakReference) {
    out.lineBreak();
    return;
  }
  if (v <= 255) {
    // Negative values keep their low byte.
    out.character(static_cast<unsigned>(v) & 0xFFu);
  } else if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    out.character(kReplacementCharacter);  // no character has that number
  } else if (v > 0xFFFF) {
    const unsigned above = static_cast<unsigned>(v) - 0x10000u;
    out.character(0xD800u | (above >> 10));
    out.unit(0xDC00u | (above & 0x3FFu));
  } else {
    out.character(static_cast<unsigned>(v));
  }
}

inline bool Is_markup(unsigned u) { return u == '<' || u == '>' || u == '&' || u == kCarriageReturn || u == 0; }

// Ends a tag name: blank, '/' or '>'.
inline bool Ends_tag_name(unsigned u) { return u == '>' || u == '/' || Is_c_space(u); }

inline bool Is_letter(unsigned u, char lower) { return u == static_cast<unsigned>(lower) || u == static_cast<unsigned>(lower - 'a' + 'A'); }

// The tag whose '<' is at unit i, where it breaks a line: 1 for a paragraph's
// end (</p>), 2 for a line break (<br>, <br/>), else 0.
template <int unit>
int Tag_break(const unsigned char* t, std::int32_t i, std::int32_t count) {
  if (count - i < 4) return 0;
  const unsigned a = Unit_at<unit>(t, i + 1), b = Unit_at<unit>(t, i + 2), c = Unit_at<unit>(t, i + 3);
  if (a == '/' && Is_letter(b, 'p') && Ends_tag_name(c)) return 1;
  if (Is_letter(a, 'b') && Is_letter(b, 'r') && Ends_tag_name(c)) return 2;
  return 0;
}

// Extracts count units at t into out. Text starts after a '>' and ends at a
// '<'; inside text, a numeric reference runs from its "&#" to its ';' and
// drops what it spans, however many tags that is.
template <int unit>
void Extract_units(const unsigned char* t, std::int32_t count, Output& out) {
  bool inText = false;
  bool inReference = false;
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned c = Unit_at<unit>(t, i);
    if (c == '<') {
      inText = false;
      if (!inReference) {
        const int tagBreak = Tag_break<unit>(t, i, count);
        if (tagBreak == 1) out.breakPending = true;
        if (tagBreak == 2) out.lineBreak();
      }
      continue;
    }
    if (c == '>') {
      inText = true;
      continue;
    }
    if (!inText) continue;
    const bool startsNumeric = c == '&' && i + 1 < count && Unit_at<unit>(t, i + 1) == '#';
    if (inReference) {
      if (c == ';')
        inReference = false;
      else if (startsNumeric)
        Put_numeric_reference<unit>(t, i, count, out);
      continue;
    }
    if (startsNumeric) {
      inReference = true;
      Put_numeric_reference<unit>(t, i, count, out);
      continue;
    }

    // A text character.
    if (c == '&') {
      const NamedReference* found = nullptr;
      for (const NamedReference& name : kNamedReferences)
        if (Spelt_at<unit>(t, i, count, name.spelling, name.length)) {
          found = &name;
          break;
        }
      out.character(found != nullptr ? found->character : c);
      if (found != nullptr) i += found->length - 1;
      continue;
    }
    if (c == kCarriageReturn) {
      // CR LF and a CR before any other character are both one line end; a
      // CR at the very end stays a CR.
      out.character(kCarriageReturn);
      if (i + 1 < count) {
        out.unit(kLineFeed);
        if (Unit_at<unit>(t, i + 1) == kLineFeed) ++i;
      }
      continue;
    }
    if (c == 0) continue;  // a zero unit is no character
    // A run of plain characters at once.
    out.open();
    std::int32_t run = i + 1;
    while (run < count && !Is_markup(Unit_at<unit>(t, run))) ++run;
    if constexpr (unit == 2) {
      std::memcpy(out.bytes + out.length, t + 2 * i, static_cast<std::size_t>(2 * (run - i)));
      out.length += 2 * (run - i);
    } else {
      for (std::int32_t k = i; k < run; ++k) {
        out.bytes[out.length] = 0;
        out.bytes[out.length + 1] = t[k];
        out.length += 2;
      }
    }
    i = run - 1;
  }
}

template <int unit>
char* Extract(const char* text, std::int32_t length) {
  gConvertedLength = 0;
  if (text == nullptr || length < 0) length = 0;
  if (length > kLongestInput) return nullptr;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  std::int32_t count = length;
  if constexpr (unit == 2) {
    // The units after the byte order mark; a last odd byte is no unit.
    if (hostapi::Has_utf16_mark(text, length)) {
      t += 2;
      length -= 2;
    }
    count = length / 2;
  }
  std::int64_t size = kMostBytesPerUnit * count + kBlockExtra;
  if (size < kExtractBlockSize) size = kExtractBlockSize;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (block == nullptr) return nullptr;
  Output out{block, 0, false};
  Extract_units<unit>(t, count, out);
  block[out.length] = 0;
  block[out.length + 1] = 0;
  gConvertedLength = out.length;
  return reinterpret_cast<char*>(block);
}

}  // namespace

char* Richtext_to_text(const char* text, std::int32_t length) { return Extract<1>(text, length); }

char* Richtext_to_text_utf16(const char* text, std::int32_t length) { return Extract<2>(text, length); }
