// The host's tables and the generated wrapper of every entry.
#include "host/core/tables.h"

#include "host/core/dispatch.h"

namespace host {

namespace {

// The generated wrapper of each entry: what goes into the table slot.
#define HOST_WRAPPER(table, number, name, result, params, args, shape) \
  result HOSTAPI_CDECL wrap_##table##_##name params { return dispatch<hostapi::EntryId::table##_##name, result> args; }
HOSTAPI_ENTRIES(HOST_WRAPPER)
#undef HOST_WRAPPER

}  // namespace

Tables::Tables() : slots_(hostapi::kTableCount), impls_(hostapi::kEntryCount, nullptr) {
  for (int t = 0; t < hostapi::kTableCount; ++t)
    slots_[t].assign(hostapi::tableSlots(static_cast<TableId>(t)), nullptr);
#define HOST_FILL(table, number, name, result, params, args, shape) \
  slots_[static_cast<int>(TableId::table)][number] = reinterpret_cast<hostapi::Entry>(&wrap_##table##_##name);
  HOSTAPI_ENTRIES(HOST_FILL)
#undef HOST_FILL
}

const char* Tables::nameOf(HostTable t) const {
  for (int i = 0; i < hostapi::kTableCount; ++i)
    if (slots_[i].data() == t) return hostapi::kTableNames[i];
  return nullptr;
}

const TableOffer& Tables::offerFor(const Controls& controls, const char* name) const {
  auto it = controls.offers.find(name);
  return it == controls.offers.end() ? defaultOffer_ : it->second;
}

}  // namespace host
