// Host errors: codes, messages, the C++ exception that carries one inside the
// host, and the raise that turns it into a jump to the top error frame.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {

// Every host error once: X(constant, code, message as AcroSupport.errorString gives it).
#define HOST_ERRORS(X)                                                    \
  X(kErrNone, 0, "No error.")                                             \
  /* anything without a code of its own */                                \
  X(kErrGeneral, 1, "An internal error occurred.")                        \
  /* an allocation failed */                                              \
  X(kErrNoMemory, 2, "Out of memory.")                                    \
  /* a null or out-of-range argument */                                   \
  X(kErrBadParameter, 3, "Bad parameter.")                                \
  /* a handle the host never gave out, or one already given back */       \
  X(kErrBadHandle, 4, "Bad handle.")                                      \
  /* a page number outside the document */                                \
  X(kErrBadPageIndex, 5, "Bad page number.")                              \
  /* a low-level object of another type than the call needs */            \
  X(kErrWrongType, 6, "Wrong object type.")                               \
  /* the document holds an object that cannot be read */                  \
  X(kErrDamaged, 7, "The document is damaged.")                           \
  /* a write, flush or close failed; the data is not on disk */           \
  X(kErrWriteFailed, 8, "The file could not be written.")                 \
  /* a file cannot be opened or created */                                \
  X(kErrFileOpen, 9, "The file could not be opened.")                     \
  /* the document needs a password that was not given, or not this one */ \
  X(kErrPassword, 10, "Incorrect password.")                              \
  /* the file is not a PDF document */                                    \
  X(kErrNotPdf, 11, "The file is not a PDF document.")                    \
  /* the annotation is not valid */                                       \
  X(kErrBadAnnot, 12, "The annotation is not valid.")                     \
  /* an error frame was popped that was never pushed */                   \
  X(kErrNoFrame, 13, "No error frame to pop.")

enum ErrorCode : std::int32_t {
#define HOST_ERROR_CODE(constant, code, message) constant = code,
  HOST_ERRORS(HOST_ERROR_CODE)
#undef HOST_ERROR_CODE
};

// The message for a code, as AcroSupport.errorString gives it; "Unknown
// error." for a code that is not on the list.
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
