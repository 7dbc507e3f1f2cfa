// The host's tables: one array of entry slots per table, filled with the
// generated wrapper of every entry of the list, and the implementation each
// wrapper calls. An entry on kEntriesNotProvided has no implementation: its
// wrapper raises kErrGeneral ("... is not provided").
#pragma once

#include <initializer_list>
#include <vector>

#include "host/core/controls.h"
#include "hostapi/entries.h"

namespace host {

using hostapi::HostTable;
using hostapi::TableId;

// The entries of the list that this host does not provide. Every other entry
// has an implementation once the document layer is installed; a test holds
// the two lists to that.
inline constexpr std::initializer_list<EntryId> kEntriesNotProvided = {};

constexpr bool isNotProvided(EntryId id) {
  for (EntryId e : kEntriesNotProvided)
    if (e == id) return true;
  return false;
}

class Tables {
 public:
  Tables();
  HostTable table(TableId id) const { return slots_[static_cast<int>(id)].data(); }
  // The name of a table of this host, or null.
  const char* nameOf(HostTable table) const;
  // Registers the implementation of an entry; the type is checked against the list.
  template <EntryId Id>
  void implement(typename hostapi::EntrySignature<Id>::type impl) {
    impls_[static_cast<int>(Id)] = reinterpret_cast<hostapi::Entry>(impl);
  }
  hostapi::Entry implementation(EntryId id) const { return impls_[static_cast<int>(id)]; }
  // The offer for a table name: the controls' one, or the default.
  const TableOffer& offerFor(const Controls& controls, const char* name) const;

 private:
  std::vector<std::vector<hostapi::Entry>> slots_;
  std::vector<hostapi::Entry> impls_;
  TableOffer defaultOffer_;
};

}  // namespace host
