// Small rules about texts that the plug-in and the host both apply, kept in
// one place so that both sides read a text alike. Plain inline functions on
// bytes and lengths, without classes or allocation: the plug-in calls them
// from its C-style code, the host and the tool from theirs.
#pragma once

#include <cstdint>

namespace hostapi {

// The byte order mark that starts a PDF text string in UTF-16BE.
constexpr unsigned char kUtf16MarkHigh = 0xFE;
constexpr unsigned char kUtf16MarkLow = 0xFF;

// True when the text's first two bytes are the UTF-16BE mark FE FF. A length
// below 2 (or negative) is no UTF-16 text.
inline bool Has_utf16_mark(const char* text, long long length) {
  return text != nullptr && length >= 2 && static_cast<unsigned char>(text[0]) == kUtf16MarkHigh &&
         static_cast<unsigned char>(text[1]) == kUtf16MarkLow;
}

}  // namespace hostapi
