// The host's test controls: plain data that tests set before or while the
// host runs. Each subsystem reads the part that concerns it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/errors.h"
#include "hostapi/entries.h"
#include "hostapi/handshake.h"

namespace host {

using hostapi::EntryId;
using hostapi::VersionWord;

// How the host answers requests for one table.
struct TableOffer {
  bool present = true;
  // What the table-version query reports for it.
  VersionWord version = 0x00060000;
  // Which requested versions find the table; empty means every request at or
  // below `version` (compared unsigned).
  std::function<bool(VersionWord requested)> accepts;
};

// What a plug-in call is in the middle of; fault plans can be limited to one.
enum class Phase { kIdle, kEntry, kHandshake, kSetup, kExportImport, kInit, kCommand, kUnload };

// Makes host calls raise: the k-th matching call (1-based), and with
// `persistent` every matching call after it too.
struct FaultPlan {
  std::int64_t k = 0;            // 0: off
  std::optional<EntryId> entry;  // only calls of this entry count
  std::optional<Phase> phase;    // only calls made in this phase count
  std::int32_t code = kErrGeneral;
  bool persistent = false;
};

struct Controls {
  std::map<std::string, TableOffer> offers;                   // by table name; missing name: default offer
  VersionWord handshakeVersion = hostapi::kHandshakeVersion;  // offered to the export
  VersionWord bootRecordVersion = hostapi::kBootRecordVersion;
  bool withMenubar = true;
  // Extra menus the bar starts with, each put into "Advanced": {title, name}.
  std::vector<std::pair<std::string, std::string>> extraSubmenus;
  bool callLog = false;
  FaultPlan fault;
  bool echoNotes = false;  // also write every note line to standard error
  // The ANSI code page the plug-in's 8-bit texts are in (host/core/code_page.h).
  int codePage = 1252;
};

}  // namespace host
