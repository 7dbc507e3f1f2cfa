// The extraction of plain text from rich text as a plain step-by-step reading
// of its rules: a zero-terminated working copy of code units, the in-text,
// in-reference and consumed flags set byte by byte, and the reference read
// with the C library's conversion. The fuzz targets compare the plug-in's
// members with it. Kept simple on purpose; speed is no concern.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace reference {

struct Extracted {
  std::string text;  // byte order mark included; empty when nothing came out
};

inline void PutUnit(std::string& out, std::uint32_t u) {
  out += static_cast<char>((u >> 8) & 0xFF);
  out += static_cast<char>(u & 0xFF);
}

// Called before every character is written: the mark goes first.
inline void Open(std::string& out) {
  if (out.empty()) PutUnit(out, 0xFEFF);
}

inline bool Spelt(const std::vector<std::uint32_t>& t, std::size_t i, std::size_t n, const char* name) {
  std::size_t k = 0;
  for (; name[k] != '\0'; ++k)
    if (i + k >= n || t[i + k] != static_cast<unsigned char>(name[k])) return false;
  return true;
}

inline bool Blank(std::uint32_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r'; }

inline std::uint32_t Lower(std::uint32_t u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }

inline void LineEnd(std::string& out) {
  PutUnit(out, 0x0D);
  PutUnit(out, 0x0A);
}

// units: the code units read, n of them, followed by a zero unit.
inline Extracted Extract(std::vector<std::uint32_t> t) {
  const std::size_t n = t.size();
  t.push_back(0);  // the zero behind the text
  std::string out;
  bool inText = false, inReference = false, paragraphEnded = false;
  // Before a character: the mark, and the line end of a paragraph that ended.
  auto character = [&](std::uint32_t u) {
    if (u == 0) return;
    Open(out);
    if (paragraphEnded && out.size() > 2) LineEnd(out);
    paragraphEnded = false;
    PutUnit(out, u);
  };
  auto lineBreak = [&] {
    if (!out.empty()) {
      if (paragraphEnded) LineEnd(out);
      LineEnd(out);
    }
    paragraphEnded = false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = t[i];
    bool consumed = false;
    if (c == '<') {
      inText = false;
      if (!inReference && i + 3 < n) {
        const std::uint32_t a = Lower(t[i + 1]), b = Lower(t[i + 2]), e = t[i + 3];
        const bool ends = e == '>' || e == '/' || Blank(e);
        if (a == '/' && b == 'p' && ends) paragraphEnded = true;
        if (a == 'b' && b == 'r' && ends) lineBreak();
      }
    }
    if (c == '>') {
      inText = true;
      consumed = true;
    }
    if (inText && !consumed) {
      if (!inReference) {
        if (c == '&' && t[i + 1] == '#') inReference = true;
      } else if (c == ';') {
        inReference = false;
        consumed = true;
      }
    }
    if (!inText || consumed) continue;
    if (!inReference) {
      // A text character.
      const char* names[] = {"&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};
      const char stands[] = {'"', '&', '\'', '<', '>'};
      bool named = false;
      for (int k = 0; k < 5 && !named; ++k)
        if (Spelt(t, i, n, names[k])) {
          character(static_cast<unsigned char>(stands[k]));
          i += std::char_traits<char>::length(names[k]) - 1;
          named = true;
        }
      if (named) continue;
      if (c == 0x0D && i + 1 < n) {
        // CR LF, and a CR before any other unit, is one line end; the unit
        // after a lone CR is read on.
        character(0x0D);
        PutUnit(out, 0x0A);
        if (t[i + 1] == 0x0A) ++i;
      } else {
        character(c);
      }
      continue;
    }
    if (!(c == '&' && t[i + 1] == '#')) continue;  // dropped inside a reference
    // A numeric reference: its first 255 units, up to the ';' or the end.
    std::string collected;
    for (std::size_t j = i + 2; j < n && t[j] != ';' && collected.size() < 255; ++j)
      collected += t[j] < 0x80 ? static_cast<char>(t[j]) : '?';
    if (collected.empty()) continue;
    long long v = 0;
    if (collected[0] == 'x' || collected[0] == 'X') {
      for (std::size_t k = 1; k < collected.size(); ++k) {
        const char d = collected[k];
        int digit = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (digit < 0) break;
        v = v * 16 + digit;
        if (v > INT32_MAX) v = INT32_MAX;
      }
    } else {
      v = std::strtoll(collected.c_str(), nullptr, 10);
    }
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    if (v == 13) {
      lineBreak();
      continue;
    }
    if (v <= 255) {
      character(static_cast<std::uint32_t>(v) & 0xFF);
    } else if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      character(0xFFFD);
    } else if (v > 0xFFFF) {
      character(0xD800 + ((v - 0x10000) >> 10));
      PutUnit(out, 0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      character(static_cast<std::uint32_t>(v));
    }
  }
  return Extracted{out};
}

// The 8-bit member: every byte a unit.
inline Extracted Extract8(const std::uint8_t* data, std::size_t size) {
  return Extract(std::vector<std::uint32_t>(data, data + size));
}

// The UTF-16BE member: units after a leading mark, high byte first; a last
// odd byte is no unit.
inline Extracted Extract16(const std::uint8_t* data, std::size_t size) {
  std::size_t from = size >= 2 && data[0] == 0xFE && data[1] == 0xFF ? 2 : 0;
  std::vector<std::uint32_t> units;
  for (std::size_t i = from; i + 1 < size; i += 2) units.push_back((std::uint32_t{data[i]} << 8) | data[i + 1]);
  return Extract(units);
}

}  // namespace reference
