// The export, the handshake and the import of the sixteen tables.
#include <gtest/gtest.h>

#include <string>

#include "host/core/host.h"
#include "plugin/frame/frame.h"
#include "tests/support/fixtures.h"
#include "winapi/controls.h"

namespace {

using host::Controls;
using host::Host;
using host::TableOffer;
using qmtest::Loader;

// Keeps the debugger line off standard error and starts with an empty sink.
class QuietDebugger {
 protected:
  // As a base of the fixture this runs before the test body, so the debugger text a test takes
  // later comes from its own load.
  QuietDebugger() {
    winapi::setDebugEcho(false);
    winapi::takeDebugOutput();
  }
  // The echo switch outlives the test, so it is put back for tests that do not use this class.
  ~QuietDebugger() { winapi::setDebugEcho(true); }
};

class Handshake : public testing::TestWithParam<Loader>, protected QuietDebugger {};

// PlugInMain and the handshake answer separately: PlugInMain succeeds and reports the host's own
// 0x00010000, then the handshake fails before any host call is logged.
TEST_P(Handshake, AnswersALowerHostVersionAndThenRefusesIt) {
  Controls c;
  c.handshakeVersion = 0x00010000;
  c.callLog = true;
  Host h(c);
  host::LoadResult r = qmtest::loadPlugin(h, GetParam());
  EXPECT_TRUE(r.plugInMain);
  EXPECT_EQ(r.pluginHandshakeVersion, 0x00010000u);
  EXPECT_FALSE(r.handshake);
  // The streamed text is evaluated only when the expectation fails, that is when the log has a
  // record, so front() is not called on an empty log.
  EXPECT_TRUE(h.log().records().empty()) << h.log().records().front().text();
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

// With the case above this gives the smaller of the two versions: 0x00010000 is answered as it is,
// 0x00030000 comes down to 0x00020000, and the load then goes on.
TEST_P(Handshake, CapsAHigherHostVersionAtItsOwn) {
  Controls c;
  c.handshakeVersion = 0x00030000;
  Host h(c);
  host::LoadResult r = qmtest::loadPlugin(h, GetParam());
  EXPECT_EQ(r.pluginHandshakeVersion, 0x00020000u);
  EXPECT_TRUE(r.ok());
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

// The handshake version keeps its default here, so the refusal comes from the boot record alone.
TEST_P(Handshake, BootRecordOfAnotherVersionTouchesNothing) {
  Controls c;
  c.bootRecordVersion = 0x00010000;
  c.callLog = true;
  Host h(c);
  host::LoadResult r = qmtest::loadPlugin(h, GetParam());
  EXPECT_TRUE(r.plugInMain);
  EXPECT_FALSE(r.handshake);
  EXPECT_TRUE(h.log().records().empty()) << h.log().records().front().text();
  EXPECT_EQ(h.callbacks().count(), 0u);
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

TEST_P(Handshake, RegistersNameAndFourCallbacks) {
  Controls c;
  c.callLog = true;
  Host h(c);
  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  // The setup callback and the four lifetime callbacks; InitCallback adds the command's.
  EXPECT_EQ(qmtest::callsOf(h, hostapi::EntryId::Core_newCallback).size(), 6u);
  EXPECT_EQ(h.registration().extensionName, h.atoms().atom("ADBE:Numbering"));
  for (hostapi::Callback cb : {h.registration().exportCallback, h.registration().importCallback,
                               h.registration().initCallback, h.registration().unloadCallback})
    EXPECT_NE(cb, nullptr);
  EXPECT_EQ(winapi::takeDebugOutput(), "");
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

// A table the host cannot offer: the handshake stops there with the debugger line.
struct MissingTable {
  // Becomes part of the test's name, so it has to be unique and made of characters GoogleTest
  // accepts there.
  const char* name;
  const char* table;
  TableOffer offer;
  // Names the version first requested, in hexadecimal without a prefix, not the last one tried:
  // 0x00060000 prints as 60000.
  const char* line;
  std::vector<VersionWord> requests;  // what was asked for that table, in order
};

// GoogleTest finds this overload through the type's namespace; without it a failing case would
// print the struct as raw bytes.
void PrintTo(const MissingTable& m, std::ostream* os) { *os << m.name; }

class ImportFailure : public testing::TestWithParam<std::tuple<Loader, MissingTable>>, protected QuietDebugger {};

TableOffer absent() {
  TableOffer o;
  o.present = false;
  return o;
}
// Sets the version only; a caller that wants to refuse some requests fills in accepts itself.
TableOffer at(VersionWord v) {
  TableOffer o;
  o.version = v;
  return o;
}

// The requests follow from the lookup: first the table's own version, then a list going down from
// 0x00050001 that stops before entries below that version. Win at 0x00050000 therefore asks for
// 5.0, 5.1 and 5.0 again, PDSysFont at 0x00040000 goes on down to 4.0, and PDMetadata at
// 0x00060000 never gets into the list.
const MissingTable kMissingTables[] = {
    {"PDMetadataMissing", "PDMetadata", absent(), "failed on PDMetadata version 60000\n", {0x00060000}},
    // Only the early lookup asks: with no version query there is no direct request,
    // and the list's first entry is already below 6.0.
    {"AcroSupportMissing", "AcroSupport", absent(), "failed on AcroSupport version 60000\n", {0x00060000}},
    {"AcroSupportBelowSix", "AcroSupport", at(0x00050000), "failed on AcroSupport version 60000\n", {0x00060000}},
    {"WinMissing", "Win", absent(), "failed on Win version 50000\n", {0x00050000, 0x00050001, 0x00050000}},
    {"PDSysFontMissing",
     "PDSysFont",
     absent(),
     "failed on PDSysFont version 40000\n",
     {0x00040000, 0x00050001, 0x00050000, 0x00040005, 0x00040000}},
};

TEST_P(ImportFailure, StopsAtTheMissingTable) {
  auto [loader, missing] = GetParam();
  Controls c;
  c.callLog = true;
  c.offers[missing.table] = missing.offer;
  Host h(c);
  host::LoadResult r = qmtest::loadPlugin(h, loader);
  EXPECT_TRUE(r.plugInMain);
  EXPECT_FALSE(r.handshake);
  EXPECT_EQ(winapi::takeDebugOutput(), missing.line);
  EXPECT_TRUE(h.notes().shown().empty());

  // The requests for the missing table, and none for a table after it.
  std::string atom = std::to_string(h.atoms().atom(missing.table));
  // This table stands for those after the missing one: no case takes it away, and no case may get
  // as far as asking for it.
  std::string last = std::to_string(h.atoms().atom("AcroColorHFT"));
  std::vector<VersionWord> asked;
  for (const host::CallRecord& call : qmtest::callsOf(h, hostapi::EntryId::Core_findTable)) {
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_NE(call.args[0], last) << "a table after the missing one was asked for";
    // The log keeps arguments as text, the atom in decimal and the version in hexadecimal, hence
    // the base 16 here and the to_string on the atoms above.
    if (call.args[0] == atom) asked.push_back(static_cast<VersionWord>(std::stoul(call.args[1], nullptr, 16)));
  }
  // Order and repeats count: Win must show 0x00050000 twice, once directly and once from the list.
  EXPECT_EQ(asked, missing.requests);
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

INSTANTIATE_TEST_SUITE_P(Loaders, Handshake, testing::Values(Loader::kStatic, Loader::kModuleFile), qmtest::loaderName);
// Combines both loaders with the five table cases, ten tests in all, with names such as
// Linked_WinMissing.
INSTANTIATE_TEST_SUITE_P(Loaders, ImportFailure,
                         testing::Combine(testing::Values(Loader::kStatic, Loader::kModuleFile),
                                          testing::ValuesIn(kMissingTables)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Loader::kStatic ? "Linked" : "ModuleFile") +
                                  "_" + std::get<1>(info.param).name;
                         });

// The slots themselves can only be read in the linked copy of the plug-in.
const HostTable* const kSlots[hostapi::kTableCount] = {
#define SLOT_ADDRESS(id, name, requestedVersion) &g##id##HFT,
    HOSTAPI_TABLES(SLOT_ADDRESS)
#undef SLOT_ADDRESS
};
// Expanded from the same list as kSlots, so one index t means the same table in both arrays, in
// kTableNames and as a TableId. The entry for Core, for example, is &gCoreVersion.
const VersionWord* const kVersions[hostapi::kTableCount] = {
#define VERSION_ADDRESS(id, name, requestedVersion) &g##id##Version,
    HOSTAPI_TABLES(VERSION_ADDRESS)
#undef VERSION_ADDRESS
};

TEST(HandshakeSlots, HoldWhatTheHostReportsNotWhatWasRequested) {
  Controls c;
  // Each table gets a version of its own, 0x00060300 for t = 3, so a version stored in the wrong
  // slot would show.
  for (int t = 0; t < hostapi::kTableCount; ++t) c.offers[hostapi::kTableNames[t]] = at(0x00060000u + 0x100u * t);
  Host h(c);
  ASSERT_TRUE(qmtest::loadPlugin(h, Loader::kStatic).ok());
  for (int t = 0; t < hostapi::kTableCount; ++t) {
    SCOPED_TRACE(hostapi::kTableNames[t]);
    EXPECT_EQ(*kSlots[t], h.tables().table(static_cast<hostapi::TableId>(t)));
    EXPECT_EQ(*kVersions[t], 0x00060000u + 0x100u * t);
  }
  EXPECT_EQ(gExtensionId, 0x00000E11u);
}

TEST(HandshakeSlots, CoreFoundOnlyThroughTheListKeepsTheListEntry) {
  struct Case {
    const char* name;
    std::function<bool(VersionWord)> accepts;
    VersionWord stored;
  };
  // Counts requests for 0x00050000 only, as the && skips the increment for other versions. The
  // first makes it 1 and is refused, the second makes it 2 and is accepted.
  int coreRequests = 0;
  const Case cases[] = {
      {"OnlyFiveOne", [](VersionWord v) { return v == 0x00050001; }, 0x00050001},
      // Refuses the direct request for 5.0 and the list's 5.1, then takes the list's 5.0.
      {"FiveZeroOnSecondAsk", [&coreRequests](VersionWord v) { return v == 0x00050000 && ++coreRequests > 1; },
       0x00050000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Controls c;
    TableOffer core = at(0x00070000);  // what the version query would report
    core.accepts = k.accepts;
    c.offers["Core"] = core;
    Host h(c);
    ASSERT_TRUE(qmtest::loadPlugin(h, Loader::kStatic).ok());
    // The stored version is the list entry that got the table, not the 0x00070000 the host would
    // report.
    EXPECT_EQ(gCoreVersion, k.stored);
    EXPECT_EQ(gCoreHFT, h.tables().table(hostapi::TableId::Core));
  }
}

// The import does not undo what it has stored: tables 0 to 13 keep their pointer and version
// although the handshake fails, and those from 14 on stay null and zero.
TEST(HandshakeSlots, MissingPDMetadataLeavesFourteenTablesStored) {
  winapi::setDebugEcho(false);
  Controls c;
  c.offers["PDMetadata"] = absent();
  Host h(c);
  EXPECT_FALSE(qmtest::loadPlugin(h, Loader::kStatic).handshake);
  for (int t = 0; t < hostapi::kTableCount; ++t) {
    SCOPED_TRACE(hostapi::kTableNames[t]);
    bool stored = t < 14;
    EXPECT_EQ(*kSlots[t] != nullptr, stored);
    EXPECT_EQ(*kVersions[t] != 0, stored);
  }
  // Empties the sink, so that the failure line is not left for a later test to find.
  winapi::takeDebugOutput();
  winapi::setDebugEcho(true);
}

TEST(DllEntry, ProcessAttachTurnsOffThreadCallsAndTheExportKeepsThePlatformRecord) {
  // The count runs on for the whole process, so the test compares with the value before its own
  // loads.
  int before = winapi::disableThreadLibraryCallsCount();
  {
    Host h;
    ASSERT_TRUE(qmtest::loadPlugin(h, Loader::kStatic).ok());
    EXPECT_EQ(winapi::disableThreadLibraryCallsCount(), before + 1);
    EXPECT_EQ(reinterpret_cast<void*>(gModuleHandle), reinterpret_cast<void*>(&PlugInMain));
    EXPECT_EQ(gHostWord, 0x51484F53u);
  }
  // Mapping the module file runs its process attach too.
  Host second;
  ASSERT_TRUE(qmtest::loadPlugin(second, Loader::kModuleFile).ok());
  EXPECT_EQ(winapi::disableThreadLibraryCallsCount(), before + 2);
}

// A version just above 0x00020000 is refused too, as the lower 0x00010000 is in the case above.
TEST(HandshakeSlots, WrongBootRecordStoresNothing) {
  Controls c;
  c.bootRecordVersion = 0x00020001;
  Host h(c);
  EXPECT_FALSE(qmtest::loadPlugin(h, Loader::kStatic).handshake);
  EXPECT_EQ(gExtensionId, 0u);
  for (int t = 0; t < hostapi::kTableCount; ++t) EXPECT_EQ(*kSlots[t], nullptr) << hostapi::kTableNames[t];
}

TEST(ModuleFile, ExportsPlugInMainAndNothingElse) {
  // Lists the dynamic symbols the module defines, leaving out those it imports. The posix format
  // puts the name first on each line, which is why the lines are cut at the first space.
  std::string command = "nm -D --defined-only --format=posix '" + qmtest::modulePath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    names.push_back(s.substr(0, s.find(' ')));
  }
  // pclose gives the command's exit status, so an nm that is absent or fails is reported as such
  // and not as a wrong list of exports.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, std::vector<std::string>{"PlugInMain"});
}

}  // namespace
