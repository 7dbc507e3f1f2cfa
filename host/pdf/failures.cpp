// Exceptions into host errors.
#include "host/pdf/failures.h"

#include <new>
#include <qpdf/QPDFExc.hh>

namespace host::pdf {

// Each break character becomes one space, so "a\r\nb" gives two spaces and the length stays the
// same.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

namespace {

[[noreturn]] void fail(std::int32_t code, const std::string& context, const FailureMapping& mapping,
                       const std::string& text) {
  if (mapping.contextOnly) throw HostError(code, context);
  throw HostError(code, context + ": " + oneLine(text));
}

}  // namespace

// Call it only inside a catch block: the bare throw raises the exception being handled again, and
// with none it ends in std::terminate.
void rethrowAsHostError(const std::string& context, const FailureMapping& mapping) {
  try {
    throw;
  } catch (const HostError&) {
    // Keeps its own code and text, with no second context put in front.
    throw;
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) {
      if (!mapping.passwordMessage.empty()) throw HostError(kErrPassword, mapping.passwordMessage);
      fail(kErrPassword, context, mapping, e.what());
    }
    fail(mapping.qpdfCode, context, mapping, mapping.qpdfDetailOnly ? e.getMessageDetail() : std::string(e.what()));
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base, which would turn it into a HostError with
    // otherCode.
    throw;
  } catch (const std::exception& e) {
    fail(mapping.otherCode, context, mapping, e.what());
  }
}

}  // namespace host::pdf
