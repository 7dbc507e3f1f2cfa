// The call log: how it writes each kind of value, and its records as text;
// the fault plan's counting.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/core/dispatch.h"

namespace host {

namespace {

// Longest text the log quotes; longer ones are cut with "...".
constexpr std::size_t kLogTextMax = 200;

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed 128-byte buffer, so a longer result is cut at 127 characters without
// notice. Use it for short pieces such as numbers and handles; text of open length goes through
// quoted.
void appendf(std::string& out, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out += buffer;
}

// Writes a handle as its kind and its pointer value in decimal: a handle holding 7 with kind
// "page" gives page#7.
template <class H>
void handle(std::string& out, const char* kind, H h) {
  if (h == nullptr)
    out += "null";
  else
    appendf(out, "%s#%" PRIuPTR, kind, reinterpret_cast<std::uintptr_t>(h));
}

// A Fixed holds 16 fraction bits, hence the division by 65536: 98304 gives 1.5. %g keeps six
// significant digits, so finer differences do not show in the log.
std::string fixedText(hostapi::Fixed f) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(f) / 65536.0);
  return buffer;
}

}  // namespace

namespace {
// The limit counts bytes of the source, not of the output, where one byte can become four
// characters. An n above kLogTextMax is what brings out the closing dots, so callers must pass at
// least one more than the limit for a text that is too long.
void quoted(std::string& out, const char* text, std::size_t n) {
  out += '"';
  for (std::size_t i = 0; i < n && i < kLogTextMax; ++i) {
    // Without the unsigned type, bytes from 0x80 up could be negative and take the wrong branch;
    // 0xE9 comes out as \xe9.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      appendf(out, "\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (n > kLogTextMax) out += "...";
}
}  // namespace

void formatValue(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  // Looks one byte past the limit and no further: 200 characters are quoted whole, while 201 or
  // more give the first 200 and the dots.
  quoted(out, text, strnlen(text, kLogTextMax + 1));
}

void formatBytes(std::string& out, const char* bytes, std::int32_t length) {
  if (bytes == nullptr) {
    out += "null";
    return;
  }
  // A negative length is logged as an empty text. Zero bytes inside the length do not end it; they
  // appear as \x00.
  quoted(out, bytes, length < 0 ? 0 : std::min(static_cast<std::size_t>(length), kLogTextMax + 1));
}

void formatValue(std::string& out, const void* pointer) {
  if (pointer == nullptr)
    out += "null";
  else
    appendf(out, "ptr");
}
// Without this overload a char* would choose the const char* one, and the buffer's contents would
// be read as text.
void formatValue(std::string& out, char* buffer) { formatValue(out, static_cast<const void*>(buffer)); }
void formatValue(std::string& out, std::int32_t* p) { formatValue(out, static_cast<const void*>(p)); }
// Keeps a writable rectangle from reaching the const overload, which reads the four fields.
void formatValue(std::string& out, hostapi::FixedRect* r) { formatValue(out, static_cast<const void*>(r)); }
void formatValue(std::string& out, hostapi::ErrorFrame* f) { formatValue(out, static_cast<const void*>(f)); }
void formatValue(std::string& out, hostapi::GenericProc p) { out += p == nullptr ? "null" : "proc"; }
void formatValue(std::string& out, std::int32_t v) { appendf(out, "%" PRId32, v); }
void formatValue(std::string& out, std::uint32_t v) { appendf(out, "0x%08" PRIx32, v); }
void formatValue(std::string& out, std::uint16_t v) { appendf(out, "%u", static_cast<unsigned>(v)); }
void formatValue(std::string& out, hostapi::Annot a) { appendf(out, "annot#%" PRIu32 ".%" PRIu32, a.id, a.gen); }
void formatValue(std::string& out, hostapi::CosObj o) { appendf(out, "obj#%" PRIu32 ".%" PRIu32, o.id, o.gen); }
void formatValue(std::string& out, const hostapi::FixedRect* r) {
  if (r == nullptr) {
    out += "null";
    return;
  }
  // Appended piece by piece: GCC 12's optimiser warns (-Wrestrict) of "[" + ... at -O3.
  out += '[';
  out += fixedText(r->left);
  out += ' ';
  out += fixedText(r->top);
  out += ' ';
  out += fixedText(r->right);
  out += ' ';
  out += fixedText(r->bottom);
  out += ']';
}
void formatValue(std::string& out, hostapi::DocView h) { handle(out, "view", h); }
void formatValue(std::string& out, hostapi::PageView h) { handle(out, "pageview", h); }
void formatValue(std::string& out, hostapi::Document h) { handle(out, "doc", h); }
void formatValue(std::string& out, hostapi::Page h) { handle(out, "page", h); }
void formatValue(std::string& out, hostapi::Menubar h) { handle(out, "menubar", h); }
void formatValue(std::string& out, hostapi::Menu h) { handle(out, "menu", h); }
void formatValue(std::string& out, hostapi::MenuItem h) { handle(out, "item", h); }
void formatValue(std::string& out, hostapi::File h) { handle(out, "file", h); }
void formatValue(std::string& out, hostapi::Path h) { handle(out, "path", h); }
void formatValue(std::string& out, hostapi::Callback h) { handle(out, "callback", h); }
void formatValue(std::string& out, hostapi::CosDoc h) { handle(out, "cosdoc", h); }
// The name comes from the active host's tables; with no active host, or a table it has no name
// for, the log shows table:?. While a host is active, nameOf is called for a null table too.
void formatValue(std::string& out, hostapi::HostTable t) {
  const char* name = nullptr;
  if (Host* h = Host::activeOrNull()) name = h->tables().nameOf(t);
  if (t == nullptr)
    out += "null";
  else
    out += std::string("table:") + (name ? name : "?");
}

// Gives a line such as name(1, null) -> 0, leaving out the arrow when the result is empty.
std::string CallRecord::text() const {
  std::string line = hostapi::entryInfo(id).name;
  line += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ", ";
    line += args[i];
  }
  line += ')';
  if (!result.empty()) line += " -> " + result;
  if (faulted) line += " !! fault";
  return line;
}

// Counts every call in calls_, but in matches_ only those the plan's filters let through, and
// throws when the plan's turn comes. The exception leaves from here, so a caller must count before
// doing work that a failed call should not have done.
void Faults::countCall(EntryId id, Phase phase) {
  ++calls_;
  const FaultPlan& plan = controls_.fault;
  // A k of zero means no fault is planned; calls are still counted.
  if (plan.k == 0) return;
  // These never fail on a real host: the frame machinery itself.
  if (id == EntryId::Core_pushErrorFrame || id == EntryId::Core_popErrorFrame || id == EntryId::Core_currentErrorCode ||
      id == EntryId::AcroSupport_errorString)
    return;
  // An unset entry or phase matches everything, so k counts calls across all entries or phases
  // left open.
  if (plan.entry && *plan.entry != id) return;
  if (plan.phase && *plan.phase != phase) return;
  ++matches_;
  // With k = 3 the third match fails and later ones pass; if persistent, the fourth and all after
  // it fail too.
  if (matches_ == plan.k || (plan.persistent && matches_ > plan.k)) {
    ++injected_;
    throw HostError(plan.code, std::string("injected fault in ") + hostapi::entryInfo(id).name);
  }
}

}  // namespace host
