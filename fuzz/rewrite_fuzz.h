// Shared by the two rewriting targets: settings taken from the input's first
// bytes, the text from the rest, and the invariants every result must keep.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/rewrite_reference.h"
#include "plugin/fontchange/fontchange.h"

FontChangeSettingsRecord FontChangeSettings;

namespace fuzz {

inline void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Byte 0: length of the replacement name (long ones make results overflow);
// byte 1: which entries are protected or checked. The names come from a small
// set that the seed texts use, so that every branch is reachable.
inline void settingsFrom(const std::uint8_t*& data, std::size_t& size) {
  static const char* const kNames[] = {"serif", "Helvetica", "MS Gothic", "", "A", "Courier"};
  std::memset(&FontChangeSettings, 0, sizeof FontChangeSettings);
  std::uint8_t fontLength = size > 0 ? data[0] : 5;
  std::uint8_t mask = size > 1 ? data[1] : 0;
  std::size_t used = size < 2 ? size : 2;
  data += used;
  size -= used;
  std::memset(FontChangeSettings.changeFont, 'Z', fontLength % kFontNameSize);
  for (int i = 0; i < 6; ++i) {
    if (mask & (1u << i)) std::strcpy(FontChangeSettings.notChangeFonts[i], kNames[i]);
    if (mask & (0x40u << (i % 2))) std::strcpy(FontChangeSettings.checkFonts[i], kNames[5 - i]);
  }
  // Fill every check entry at times, so that no empty entry is left to match.
  if ((mask & 0xC0) == 0xC0)
    for (int i = 0; i < kFontListEntries; ++i) std::strcpy(FontChangeSettings.checkFonts[i], "Courier");
}

// Runs a member on exactly `size` bytes (a block of that size, so that the
// address sanitizer sees any read past them) and checks the result.
inline void run(const std::uint8_t* data, std::size_t size, bool wide) {
  if (size > 3 * kRichTextMaxLength) return;  // beyond what any caller passes
  std::vector<char> text(data, data + size);
  std::int32_t n = static_cast<std::int32_t>(size);
  gConvertedLength = -7;
  char* result = wide ? Replace_rc_font_utf16(text.data(), n) : Replace_rc_font(text.data(), n);
  // The same findings and the same text as the step-by-step scan.
  reference::Result expected = reference::rewrite(text.data(), n, wide ? 2 : 1);
  check(expected.check == gCheckFontFound && expected.high == gHighCharRefFound);
  check(expected.fits == (result != nullptr));
  if (result != nullptr)
    check(expected.text.size() == static_cast<std::size_t>(gConvertedLength) &&
          std::memcmp(expected.text.data(), result, expected.text.size()) == 0);
  check(gCheckFontFound == 0 || gCheckFontFound == 1);
  check(gHighCharRefFound == 0 || gHighCharRefFound == 1);
  check(gRewriteOverflow == 0 || gRewriteOverflow == 1);
  check((result == nullptr) == (gRewriteOverflow == 1));
  const bool hasKeyword = [&] {
    for (std::size_t i = 0; i + 12 <= size; ++i)
      if (std::memcmp(text.data() + i, "font-family:", 12) == 0) return true;
    return false;
  }();
  const std::int32_t limit = wide ? kRewriteBlockSizeUtf16 - 2 : kRewriteBlockSize - 1;
  check(result != nullptr ? gConvertedLength >= 0 && gConvertedLength <= limit : gConvertedLength == 0);
  if (result != nullptr) {
    for (int k = 0; k < (wide ? 2 : 1); ++k) check(result[gConvertedLength + k] == 0);
    // Without a keyword the text comes back as it was.
    if (!hasKeyword && !wide)
      check(gConvertedLength == n && (size == 0 || std::memcmp(result, text.data(), size) == 0));
  }
  std::free(result);
}

}  // namespace fuzz
