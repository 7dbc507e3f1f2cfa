// The host with its document layer provides every entry of the list, except
// those on its one list of entries it does not provide; no entry is both.
#include <gtest/gtest.h>

#include "host/core/host.h"
#include "host/pdf/documents.h"

namespace {

TEST(Registration, EveryEntryIsImplementedOrListedAsNotProvided) {
  host::Host h;
  host::pdf::installPdfEntries(h);
  for (int i = 0; i < hostapi::kEntryCount; ++i) {
    auto id = static_cast<hostapi::EntryId>(i);
    bool implemented = h.tables().implementation(id) != nullptr;
    bool listed = host::isNotProvided(id);
    EXPECT_TRUE(implemented || listed) << hostapi::entryInfo(id).name
                                       << " has no implementation and is not on kEntriesNotProvided";
    EXPECT_FALSE(implemented && listed) << hostapi::entryInfo(id).name
                                        << " is implemented but listed on kEntriesNotProvided";
  }
}

}  // namespace
