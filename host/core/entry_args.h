// Argument checks and copies the entries of every subsystem share (the core's
// and the document layers').
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/core/errors.h"

namespace host {

// A zero-terminated text argument; throws HostError(kErrBadParameter) for null.
inline std::string textArg(const char* text, const char* what) {
  if (text == nullptr) throw HostError(kErrBadParameter, std::string("null ") + what);
  return text;
}

// Bytes with their count; throws HostError(kErrBadParameter) for a negative
// count or null bytes with a count.
inline std::string bytesArg(const char* bytes, std::int32_t length) {
  if (length < 0) throw HostError(kErrBadParameter, "negative length");
  if (bytes == nullptr && length > 0) throw HostError(kErrBadParameter, "null text");
  return length == 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(length));
}

// Copies a text into a caller's buffer (cut to size - 1, zero-terminated;
// nothing for a null buffer); returns the text's full length.
inline std::int32_t copyOut(const std::string& value, char* buffer, std::int32_t size) {
  if (size < 0) throw HostError(kErrBadParameter, "negative buffer size");
  if (buffer != nullptr && size > 0) {
    std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<std::int32_t>(value.size());
}

}  // namespace host
