// The rewriting as a plain step-by-step scan, one unit at a time, with the
// three list markers and the resume position: the fuzz targets compare the
// plug-in's routines with it. Kept simple on purpose; speed is no concern.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/fontchange/fontchange.h"

namespace reference {

inline std::int32_t gCheck = 0;
inline std::int32_t gHigh = 0;

struct Result {
  bool fits;
  std::string text;
  int check;
  int high;
};

constexpr int kNameMax = kFontNameSize - 1;  // characters of a name that take part
constexpr int kReferenceMax = 255;           // characters of a reference that are read
constexpr char kKeyword[] = "font-family:";
constexpr int kKeywordLength = 12;

// The result as it grows, written straight into the result block; `capacity`
// leaves room for the terminating zero bytes. Once a write does not fit,
// nothing more is written and `overflow` says so.
struct Output {
  unsigned char* bytes;
  std::int32_t length;
  std::int32_t capacity;
  bool overflow;
};

inline void PutBytes(Output& out, const unsigned char* src, std::int32_t count) {
  if (out.overflow || out.length + count > out.capacity) {
    out.overflow = true;
    return;
  }
  std::memcpy(out.bytes + out.length, src, static_cast<std::size_t>(count));
  out.length += count;
}

// A character written as a unit: the byte itself, or 00 and the byte.
inline void PutChar(Output& out, unsigned char c, int unit) {
  const unsigned char wide[2] = {0, c};
  PutBytes(out, unit == 1 ? &c : wide, unit);
}

inline void PutName(Output& out, const char* name, int unit) {
  for (const char* p = name; *p != '\0'; ++p) PutChar(out, static_cast<unsigned char>(*p), unit);
}

inline bool InList(const char* name, const char (*list)[kFontNameSize]) {
  for (int i = 0; i < kFontListEntries; ++i)
    if (std::strcmp(name, list[i]) == 0) return true;
  return false;
}

inline bool IsCSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the numeric reference whose text starts at `from` reads, as a C
// decimal conversion reads it, above 255. The text runs to the next ';' or the
// end; only its first kReferenceMax characters are read, which gives the same
// answer for any reference with fewer leading digits.
inline bool ReferenceAbove255(const unsigned char* t, std::int32_t from, std::int32_t end, int unit) {
  std::int32_t stop = from;
  for (int count = 0; stop < end && count < kReferenceMax && t[stop + unit - 1] != ';'; ++count) stop += unit;
  if (stop == from) return false;  // "&#;": nothing to read
  std::int32_t j = from;
  while (j < stop && IsCSpace(t[j + unit - 1])) j += unit;
  bool negative = false;
  if (j < stop && (t[j + unit - 1] == '-' || t[j + unit - 1] == '+')) {
    negative = t[j + unit - 1] == '-';
    j += unit;
  }
  // The value only needs to be known up to "above 255"; stopping there keeps
  // long digit runs from overflowing.
  std::int32_t value = 0;
  for (; j < stop && t[j + unit - 1] >= '0' && t[j + unit - 1] <= '9'; j += unit) {
    value = value * 10 + (t[j + unit - 1] - '0');
    if (value > 255) break;
  }
  return !negative && value > 255;
}

inline bool KeywordAt(const unsigned char* t, std::int32_t i, int unit) {
  for (int k = 0; k < kKeywordLength; ++k)
    if (t[i + k * unit + unit - 1] != static_cast<unsigned char>(kKeyword[k])) return false;
  return true;
}

// Rewrites t[0, n) into out; n is a whole number of units (a lone last byte of
// UTF-16BE text is the caller's).
inline void RewriteUnits(const unsigned char* t, std::int32_t n, int unit, Output& out) {
  const FontChangeSettingsRecord& s = FontChangeSettings;
  const std::int32_t keywordRoom = unit == 1 ? 13 : 27;  // the keyword and what must follow it

  char first[kFontNameSize];
  char second[kFontNameSize];
  first[0] = second[0] = '\0';
  bool commaSeen = false, replaceFirst = false, replaceSecond = false;
  std::int32_t resume = 0;
  // From this position on there is no double quote: a list starting there has no end.
  std::int32_t noQuoteFrom = -1;

  for (std::int32_t i = 0; i < n; i += unit) {
    const unsigned char c = t[i + unit - 1];

    if (c == '&' && gHigh == 0 && i + 2 * unit <= n && t[i + 2 * unit - 1] == '#' &&
        ReferenceAbove255(t, i + 2 * unit, n, unit))
      gHigh = 1;

    if (c == 'f' && i + keywordRoom <= n && KeywordAt(t, i, unit)) {
      // Parse the list that follows, up to its closing double quote.
      std::int32_t j = i + kKeywordLength * unit;
      int firstLength = 0, secondLength = 0;
      commaSeen = false;
      bool closed = false;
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

      // A list without an end is left as it stands and scanned as text.
      if (closed) {
        resume = j - unit;
        if (commaSeen && second[0] != '\0') {
          // An empty first name is no font: it is not looked up.
          if (gCheck == 0 && ((first[0] != '\0' && InList(first, s.checkFonts)) || InList(second, s.checkFonts)))
            gCheck = 1;
          replaceFirst = true;  // the first name of a list with a comma is always replaced
          replaceSecond = !InList(second, s.notChangeFonts);
        } else if (!commaSeen && first[0] != '\0') {
          if (gCheck == 0 && InList(first, s.checkFonts)) gCheck = 1;
          replaceFirst = !InList(first, s.notChangeFonts);
        }
      } else {
        commaSeen = false;
      }
    }

    PutBytes(out, t + i, unit);

    if (c == ':' && (replaceFirst || replaceSecond)) {
      // The keyword's ':' has just been written: the new list follows, and the
      // scan resumes at the old list's closing double quote.
      PutName(out, s.changeFont, unit);
      if (commaSeen) {
        PutChar(out, ',', unit);
        if (replaceSecond)
          PutName(out, s.changeFont, unit);
        else
          PutName(out, second, unit);
      }
      i = resume;
      commaSeen = replaceFirst = replaceSecond = false;
    }
  }
}

inline Result rewrite(const char* text, std::int32_t length, int unit) {
  gCheck = 0;
  gHigh = 0;
  const std::int32_t blockSize = unit == 1 ? kRewriteBlockSize : kRewriteBlockSizeUtf16;
  std::string block(static_cast<std::size_t>(blockSize), '\0');
  Output out{reinterpret_cast<unsigned char*>(block.data()), 0, blockSize - unit, false};
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const std::int32_t whole = length - length % unit;
  RewriteUnits(t, whole, unit, out);
  if (whole < length) PutBytes(out, t + whole, length - whole);
  Result r{!out.overflow, block.substr(0, static_cast<std::size_t>(out.length)), gCheck, gHigh};
  return r;
}

}  // namespace reference
