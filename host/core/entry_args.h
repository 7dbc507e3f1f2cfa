// Argument checks the core's entries share.
#pragma once

#include <string>

#include "host/core/errors.h"

namespace host {

// A zero-terminated text argument; throws HostError(kErrBadParameter) for null.
inline std::string textArg(const char* text, const char* what) {
  if (text == nullptr) throw HostError(kErrBadParameter, std::string("null ") + what);
  return text;
}

}  // namespace host
