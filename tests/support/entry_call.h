// Calling host entries from a test as the plug-in would: through the host's
// table (so the wrapper checks, logs and raises), under a frame of the host's
// own that catches a raise.
#pragma once

#include <cstdint>

#include "host/core/host.h"
#include "hostapi/entries.h"

namespace qmtest {

// The entry's slot in its table, typed.
template <hostapi::EntryId Id>
typename hostapi::EntrySignature<Id>::type entry(const host::Host& h) {
  const hostapi::EntryInfo& info = hostapi::entryInfo(Id);
  return reinterpret_cast<typename hostapi::EntrySignature<Id>::type>(h.tables().table(info.table)[info.number]);
}

// Runs f under a host frame; the code of the host error that ended it, 0 if none.
// f must hold nothing with a destructor across a call that may raise.
template <class F>
std::int32_t raisedCode(host::Host& h, F f) {
  return h.runProtected([](void* c) { (*static_cast<F*>(c))(); }, &f, host::Phase::kEntry, false);
}

}  // namespace qmtest
