// Text objects and their entries.
#include "host/core/texts.h"

#include "host/core/entry_args.h"
#include "host/core/host.h"
#include "host/core/entry_owners.h"

namespace host {

// Handles are running numbers, not addresses: the first text is 1, the next 2. Counting up before
// use keeps 0 for null, and a destroyed text's number is not handed out again, so a stale handle
// is refused.
hostapi::Text Texts::make() {
  live_.emplace(++next_, Entry());
  ++made_;
  return reinterpret_cast<hostapi::Text>(next_);
}

void Texts::destroy(hostapi::Text text) {
  if (text == nullptr) return;
  if (live_.erase(reinterpret_cast<std::uintptr_t>(text)) == 0)
    throw HostError(kErrBadHandle, "not a live text object");
}

void Texts::set(hostapi::Text text, std::string bytes, hostapi::HostEncoding encoding) {
  auto it = live_.find(reinterpret_cast<std::uintptr_t>(text));
  if (it == live_.end()) throw HostError(kErrBadHandle, "not a live text object");
  it->second.bytes = std::move(bytes);
  it->second.encoding = encoding;
}

// The pointer leads into the map's own entry: adding other texts leaves it valid, destroying this
// one ends it, and a later set() changes the bytes it shows.
const std::string* Texts::bytes(hostapi::Text text) const {
  auto it = live_.find(reinterpret_cast<std::uintptr_t>(text));
  return it == live_.end() ? nullptr : &it->second.bytes;
}

namespace {

using namespace hostapi;

HostEncoding ASExtra_scriptEncoding(std::int32_t script) {
  if (script != kScriptRoman) throw HostError(kErrBadParameter, "script " + std::to_string(script) + " is not known");
  return kRomanEncoding;
}

Text ASExtra_textNew() { return Host::active().texts().make(); }

void ASExtra_textDestroy(Text text) { Host::active().texts().destroy(text); }

void ASExtra_textSetEncoded(Text text, const char* bytes, HostEncoding encoding) {
  std::string value = textArg(bytes, "text bytes");
  // Checked before set() runs, so a refused encoding leaves the text's old bytes and encoding in
  // place.
  if (encoding != kRomanEncoding)
    throw HostError(kErrBadParameter, "encoding " + std::to_string(encoding) + " is not known");
  Host::active().texts().set(text, std::move(value), encoding);
}

}  // namespace

// Defining the Texts owner makes the included list register its entries; owners left undefined
// expand to nothing there.
void installTextEntries(Host& h) {
#define HOST_OWNS_Texts(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host
