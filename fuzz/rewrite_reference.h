// The rewriting as a plain step-by-step scan, one unit at a time, with the
// mark-up state kept beside it and each list read to its end on the spot:
// the fuzz targets compare the plug-in's routines with it. Kept simple on purpose; speed is no concern.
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

// Unit k: the byte, or both bytes high first.
inline unsigned U(const unsigned char* t, std::int32_t k, int unit) {
  return unit == 1 ? t[k] : (unsigned{t[2 * k]} << 8) | t[2 * k + 1];
}

inline bool KeywordAt(const unsigned char* t, std::int32_t k, std::int32_t n, int unit) {
  for (int j = 0; j < kKeywordLength; ++j)
    if (k + j >= n || U(t, k + j, unit) != static_cast<unsigned char>(kKeyword[j])) return false;
  return true;
}

// Units of a reference &#digits; &#xhex; or &name; at k (its ';' included), else 0.
inline std::int32_t ReferenceUnits(const unsigned char* t, std::int32_t n, int unit, std::int32_t k) {
  if (k + 2 >= n || U(t, k, unit) != '&') return 0;
  std::int32_t j = k + 1;
  int kind = 0;  // 0 name, 1 decimal, 2 hex
  if (U(t, j, unit) == '#') {
    kind = 1;
    ++j;
    if (j < n && (U(t, j, unit) == 'x' || U(t, j, unit) == 'X')) {
      kind = 2;
      ++j;
    }
  }
  std::int32_t from = j;
  for (; j < n && j - k < 40; ++j) {
    unsigned c = U(t, j, unit);
    bool digit = c >= '0' && c <= '9';
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    bool ok = kind == 1 ? digit : kind == 2 ? hex : (alpha || (digit && j > from));
    if (!ok) break;
  }
  if (j == from || j >= n || U(t, j, unit) != ';') return 0;
  return j + 1 - k;
}

// Rewrites the n units at t into out.
inline void RewriteUnits(const unsigned char* t, std::int32_t n, int unit, Output& out) {
  const FontChangeSettingsRecord& s = FontChangeSettings;
  bool inTag = false, afterEquals = false;
  unsigned quote = 0;
  auto step = [&](unsigned c) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (!inTag) {
      if (c == '<') inTag = true, afterEquals = false;
    } else if (c == '>') {
      inTag = false;
    } else if ((c == '"' || c == '\'') && afterEquals) {
      quote = c, afterEquals = false;
    } else if (c == '=') {
      afterEquals = true;
    } else if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
      afterEquals = false;
    }
  };
  auto nameQuote = [&](unsigned c, unsigned q) { return c == '\'' || (c == '"' && q != '"'); };
  auto inList = [&](const std::u32string& name, const char (*list)[kFontNameSize]) {
    std::string narrow;
    for (char32_t c : name) {
      if (c > 0xFF) return false;
      if (narrow.size() < static_cast<std::size_t>(kNameMax)) narrow += static_cast<char>(c);
    }
    return InList(narrow.c_str(), list);
  };

  for (std::int32_t i = 0; i < n; ++i) {
    const unsigned c = U(t, i, unit);
    if (c == '&' && gHigh == 0 && i + 2 <= n && U(t, i + 1, unit) == '#') {
      std::string digits;
      for (std::int32_t j = i + 2; j < n && U(t, j, unit) != ';' && digits.size() < 255; ++j)
        digits += U(t, j, unit) < 0x80 ? static_cast<char>(U(t, j, unit)) : '?';
      if (!digits.empty() && std::strtoll(digits.c_str(), nullptr, 10) > 255) gHigh = 1;
    }
    if (c == 'f' && KeywordAt(t, i, n, unit)) {
      const unsigned q = quote;
      const std::int32_t from = i + kKeywordLength;
      std::int32_t end = -1;
      for (std::int32_t k = from; k < n;) {
        unsigned d = U(t, k, unit);
        if (d == ';' || (q != 0 ? d == q : (d == '"' || d == '<' || d == '>'))) {
          end = k;
          break;
        }
        std::int32_t r = d == '&' ? ReferenceUnits(t, n, unit, k) : 0;
        k += r > 0 ? r : 1;
      }
      if (end >= 0) {
        std::u32string first, second;
        bool comma = false;
        for (std::int32_t k = from; k < end; ++k) {
          unsigned d = U(t, k, unit);
          if (d == ',') comma = true;
          else if (!nameQuote(d, q)) (comma ? second : first) += static_cast<char32_t>(d);
        }
        bool replaceFirst = false, replaceSecond = false;
        if (comma && !second.empty()) {
          if (gCheck == 0 && ((!first.empty() && inList(first, s.checkFonts)) || inList(second, s.checkFonts)))
            gCheck = 1;
          replaceFirst = true;
          replaceSecond = !inList(second, s.notChangeFonts);
        } else if (!comma && !first.empty()) {
          if (gCheck == 0 && inList(first, s.checkFonts)) gCheck = 1;
          replaceFirst = !inList(first, s.notChangeFonts);
        }
        if (replaceFirst || replaceSecond) {
          for (std::int32_t k = i; k < from; ++k) {
            PutBytes(out, t + k * unit, unit);
            step(U(t, k, unit));
          }
          PutName(out, s.changeFont, unit);
          if (comma) {
            PutChar(out, ',', unit);
            if (replaceSecond) {
              PutName(out, s.changeFont, unit);
            } else {
              for (char32_t d : second) {
                const unsigned char both[2] = {static_cast<unsigned char>(d >> 8), static_cast<unsigned char>(d)};
                PutBytes(out, unit == 1 ? both + 1 : both, unit);
              }
            }
          }
          for (std::int32_t k = from; k < end; ++k) step(U(t, k, unit));
          i = end - 1;
          continue;
        }
      }
    }
    PutBytes(out, t + i * unit, unit);
    step(c);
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
  RewriteUnits(t, whole / unit, unit, out);
  if (whole < length) PutBytes(out, t + whole, length - whole);
  Result r{!out.overflow, block.substr(0, static_cast<std::size_t>(out.length)), gCheck, gHigh};
  return r;
}

}  // namespace reference
