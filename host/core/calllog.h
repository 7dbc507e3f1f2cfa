// The call log and the fault plan: every table call passes here first (when
// either is on). The log keeps one record per call, with its arguments and
// result as the log writes them; faults make chosen calls raise and are
// counted, so a test knows how many it injected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/controls.h"
#include "hostapi/entries.h"

namespace host {

struct CallRecord {
  EntryId id;
  std::vector<std::string> args;  // as the log writes them: "\"text\"", "page#3", "0x00060000"
  std::string result;             // empty for a void entry or a call that raised
  bool faulted = false;           // the fault plan made it raise
  // "PDModel.acquirePage(doc#1, 3) -> page#7", with " !! fault" when faulted.
  std::string text() const;
};

class CallLog {
 public:
  std::vector<CallRecord>& records() { return records_; }
  const std::vector<CallRecord>& records() const { return records_; }
  void clear() { records_.clear(); }
  std::size_t size() const { return records_.size(); }

 private:
  std::vector<CallRecord> records_;
};

class Faults {
 public:
  explicit Faults(const Controls& controls) : controls_(controls) {}
  // Counts the call and throws HostError when the plan says so. The frame
  // machinery's own entries never fail, as on a real host.
  void countCall(EntryId id, Phase phase);
  std::int64_t callsSeen() const { return calls_; }
  // Faults injected since the host started (or since resetInjected).
  std::int64_t injected() const { return injected_; }
  void resetInjected() {
    injected_ = 0;
    matches_ = 0;
  }

 private:
  const Controls& controls_;
  std::int64_t calls_ = 0;
  std::int64_t matches_ = 0;
  std::int64_t injected_ = 0;
};

}  // namespace host
