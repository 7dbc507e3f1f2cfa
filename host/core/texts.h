// Text objects the plug-in creates and destroys, counted while alive, and
// the script encodings they are filled in.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "hostapi/entries.h"

namespace host {

class Host;

// The one encoding this host knows: 8-bit Roman text, the Windows code page.
constexpr hostapi::HostEncoding kRomanEncoding = 1252;

class Texts {
 public:
  hostapi::Text make();
  // Throws HostError(kErrBadHandle) for a text that is not alive; null does nothing.
  void destroy(hostapi::Text text);
  // Throws HostError(kErrBadHandle) for a text that is not alive.
  void set(hostapi::Text text, std::string bytes, hostapi::HostEncoding encoding);
  // The bytes of a live text, or null for any other handle.
  const std::string* bytes(hostapi::Text text) const;
  int live() const { return static_cast<int>(live_.size()); }
  int made() const { return made_; }

 private:
  struct Entry {
    std::string bytes;
    hostapi::HostEncoding encoding = kRomanEncoding;
  };
  std::unordered_map<std::uintptr_t, Entry> live_;
  std::uintptr_t next_ = 0;
  int made_ = 0;
};

// Registers the ASExtra text entries.
void installTextEntries(Host& host);

}  // namespace host
