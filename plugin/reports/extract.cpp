// Plain text from rich text: the characters between the tags, with the named
// and numeric character references resolved, as UTF-16BE text opened by FE FF.
// One routine serves both members: it reads code units of one byte (8-bit
// text) or two bytes, high byte first (UTF-16BE text), and writes every
// character as a 16-bit unit.
#include <cstdlib>
#include <cstring>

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
    {"&quot;", 6, '"'},
    {"&amp;", 5, '&'},
    {"&lt;", 4, '<'},
    {"&gt;", 4, '>'},
};

template <int unit>
bool Spelt_at(const unsigned char* t, std::int32_t k, std::int32_t count, const NamedReference& name) {
  if (count - k < name.length) return false;
  for (std::int32_t j = 0; j < name.length; ++j)
    if (Unit_at<unit>(t, k + j) != static_cast<unsigned char>(name.spelling[j])) return false;
  return true;
}

inline bool Is_c_space(unsigned u) { return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r'; }

// Reads units [from, stop) as a C decimal conversion does: blanks, a sign,
// digits up to the first non-digit; none gives 0. Held to the signed 32-bit
// range, as the conversion of a 32-bit platform holds it.
template <int unit>
std::int32_t Reference_value(const unsigned char* t, std::int32_t from, std::int32_t stop) {
  std::int32_t j = from;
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

// The result as it grows; the block is sized for the worst case, so no write
// needs a check.
struct Output {
  unsigned char* bytes;
  std::int32_t length;

  void unit(unsigned u) {
    bytes[length] = static_cast<unsigned char>((u >> 8) & 0xFF);
    bytes[length + 1] = static_cast<unsigned char>(u & 0xFF);
    length += 2;
  }
  // The byte order mark goes before the first character.
  void open() {
    if (length == 0) unit(0xFEFF);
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
    // A line break before any character is not written at all.
    if (out.length > 0) {
      out.unit(kCarriageReturn);
      out.unit(kLineFeed);
    }
    return;
  }
  out.open();
  // Up to 255 (negative values too) the low byte; above, the low 16 bits.
  out.unit(v <= 255 ? static_cast<unsigned>(v) & 0xFFu : static_cast<unsigned>(v) & 0xFFFFu);
}

inline bool Is_markup(unsigned u) { return u == '<' || u == '>' || u == '&' || u == kCarriageReturn; }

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
    out.open();
    if (c == '&') {
      const NamedReference* found = nullptr;
      for (const NamedReference& name : kNamedReferences)
        if (Spelt_at<unit>(t, i, count, name)) {
          found = &name;
          break;
        }
      out.unit(found != nullptr ? found->character : c);
      if (found != nullptr) i += found->length - 1;
      continue;
    }
    if (c == kCarriageReturn) {
      // CR LF and a CR before any other character are both one line end; a
      // CR at the very end stays a CR.
      out.unit(kCarriageReturn);
      if (i + 1 < count) {
        out.unit(kLineFeed);
        if (Unit_at<unit>(t, i + 1) == kLineFeed) ++i;
      }
      continue;
    }
    // A run of plain characters at once.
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
    if (length >= 2 && t[0] == 0xFE && t[1] == 0xFF) {
      t += 2;
      length -= 2;
    }
    count = length / 2;
  }
  std::int64_t size = kMostBytesPerUnit * count + kBlockExtra;
  if (size < kExtractBlockSize) size = kExtractBlockSize;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (block == nullptr) return nullptr;
  Output out{block, 0};
  Extract_units<unit>(t, count, out);
  block[out.length] = 0;
  block[out.length + 1] = 0;
  gConvertedLength = out.length;
  return reinterpret_cast<char*>(block);
}

}  // namespace

char* Richtext_to_text(const char* text, std::int32_t length) { return Extract<1>(text, length); }

char* Richtext_to_text_utf16(const char* text, std::int32_t length) { return Extract<2>(text, length); }
