// The one translation of the exceptions the document layer meets into host
// errors. Internal to host/pdf.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/errors.h"

namespace host::pdf {

// How one call site codes and words what it turns into a host error.
struct FailureMapping {
  std::int32_t qpdfCode = kErrDamaged;   // a qpdf error other than a password one
  std::int32_t otherCode = kErrDamaged;  // any other std::exception
  // The message of a password error; empty: worded as any other failure.
  std::string passwordMessage;
  // The message is the context alone, without the exception's text.
  bool contextOnly = false;
  // A qpdf error's text without the file name and place qpdf puts before it
  // (for a context that names the file already).
  bool qpdfDetailOnly = false;
};

// Rethrows the exception being handled: a HostError as it is; std::bad_alloc
// as it is (out of memory stays out of memory); a qpdf error as a HostError of
// kErrPassword when it is a password error, else of mapping.qpdfCode; any
// other std::exception as a HostError of mapping.otherCode. The message is
// "context: text", the text on one line. Anything else passes unchanged.
// Call only inside a catch block.
[[noreturn]] void rethrowAsHostError(const std::string& context, const FailureMapping& mapping = FailureMapping());

// Runs body, turning qpdf's and the library's exceptions into host errors
// (rethrowAsHostError with `what` as the context): what an entry's
// implementation wraps its work in.
template <class F>
auto guarded(const char* what, F body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    rethrowAsHostError(what);
  }
}

// Text on one line: line breaks become spaces.
std::string oneLine(std::string text);

}  // namespace host::pdf
