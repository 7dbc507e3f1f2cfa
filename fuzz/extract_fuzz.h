// Shared by the two extraction targets: runs a member on exactly the input's
// bytes and checks the result against the step-by-step reading and the
// bounds every result keeps.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/extract_reference.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/reports/reports.h"

// The font change room defines it in the plug-in; these targets build only
// the extraction.
std::int32_t gConvertedLength;

namespace fuzz {

inline void check(bool holds) {
  if (!holds) __builtin_trap();
}

inline void run(const std::uint8_t* data, std::size_t size, bool wide) {
  if (size > 4 * static_cast<std::size_t>(kRichTextBufferSize)) return;  // beyond what any caller passes
  // A block of exactly the input's size, so that the address sanitizer sees
  // any read past it.
  std::vector<char> text(data, data + size);
  const std::int32_t n = static_cast<std::int32_t>(size);
  gConvertedLength = -7;
  char* result = wide ? Richtext_to_text_utf16(text.data(), n) : Richtext_to_text(text.data(), n);
  check(result != nullptr);
  reference::Extracted expected = wide ? reference::Extract16(data, size) : reference::Extract8(data, size);
  check(expected.text.size() == static_cast<std::size_t>(gConvertedLength));
  check(std::memcmp(expected.text.data(), result, expected.text.size()) == 0);
  // Empty, or the mark and whole units, followed by two zero bytes; at most
  // a line end for each unit read besides the mark.
  const std::size_t units = wide ? size / 2 : size;
  check(gConvertedLength == 0 ||
        (gConvertedLength >= 4 && gConvertedLength % 2 == 0 && static_cast<unsigned char>(result[0]) == 0xFE &&
         static_cast<unsigned char>(result[1]) == 0xFF));
  check(static_cast<std::size_t>(gConvertedLength) <= 4 * units + 2);
  check(result[gConvertedLength] == 0 && result[gConvertedLength + 1] == 0);
  // Text that is not mark-up yields nothing.
  if (std::memchr(data, '>', size) == nullptr) check(gConvertedLength == 0);
  std::free(result);
}

}  // namespace fuzz
