// Host errors: codes, messages, the C++ exception that carries one inside the
// host, and the raise that turns it into a jump to the top error frame.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {

enum ErrorCode : std::int32_t {
  kErrNone = 0,
  kErrGeneral = 1,       // anything without a code of its own
  kErrNoMemory = 2,      // an allocation failed
  kErrBadParameter = 3,  // a null or out-of-range argument
  kErrBadHandle = 4,     // a handle the host never gave out, or one already given back
  kErrBadPageIndex = 5,  // a page number outside the document
  kErrWrongType = 6,     // a low-level object of another type than the call needs
  kErrDamaged = 7,       // the document holds an object that cannot be read
  kErrWriteFailed = 8,   // a write, flush or close failed; the data is not on disk
  kErrFileOpen = 9,      // a file cannot be opened or created
  kErrPassword = 10,     // the document needs a password that was not given, or not this one
  kErrNotPdf = 11,       // the file is not a PDF document
  kErrBadAnnot = 12,     // the annotation is not valid
  kErrNoFrame = 13,      // an error frame was popped that was never pushed
  kErrLast = 14
};

// The message for a code, as AcroSupport.errorString gives it.
const char* errorMessage(std::int32_t code);

// Thrown by entry implementations; the entry's wrapper catches it and raises.
class HostError : public std::runtime_error {
 public:
  explicit HostError(std::int32_t code, const std::string& detail = std::string())
      : std::runtime_error(detail.empty() ? errorMessage(code) : detail), code_(code) {}
  std::int32_t code() const { return code_; }

 private:
  std::int32_t code_;
};

// Maps the exception being handled to a code, and records its text as the
// host's last error detail. Call only inside a catch block.
std::int32_t translateCurrentException();

// Jumps to the top error frame with the code. Call only where nothing with a
// destructor is alive between here and that frame.
[[noreturn]] void raiseHostError(std::int32_t code);

}  // namespace host
