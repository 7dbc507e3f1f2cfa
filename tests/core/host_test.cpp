// The host core on its own: tables, frames and raising, the fault plan,
// atoms, memory and misuse.
#include "host/core/host.h"

#include <gtest/gtest.h>

#include <csetjmp>

#include "host/core/dispatch.h"

namespace {

using host::Controls;
using host::Host;
using hostapi::EntryId;
using hostapi::VersionWord;

// Calls an entry through the host's table, as a plug-in does.
template <EntryId Id, class... A>
auto call(Host& h, A... args) {
  const hostapi::EntryInfo& info = hostapi::entryInfo(Id);
  auto fn = reinterpret_cast<typename hostapi::EntrySignature<Id>::type>(h.tables().table(info.table)[info.number]);
  return fn(args...);
}

// Runs fn under the host's own frame; returns the code of a host error that reached it.
template <class F>
std::int32_t protectedRun(Host& h, F fn) {
  return h.runProtected([](void* f) { (*static_cast<F*>(f))(); }, &fn, host::Phase::kCommand, false);
}

// Calls the slot an entry's number names in its table, with every argument
// value-initialised (null handles and pointers, zeros).
template <class R, class... A>
void callWithZeros(hostapi::Entry slot) {
  reinterpret_cast<R (*)(A...)>(slot)(A{}...);
}
template <class R, class... A>
void callWithZeros(hostapi::Entry slot, R (*)(A...)) {
  callWithZeros<R, A...>(slot);
}

// Every slot reaches the wrapper of the entry the list gives it: with every
// call made to fail before its implementation runs, the call log names the
// entry of each slot called.
TEST(Tables, EverySlotDispatchesToItsOwnEntry) {
  Controls c;
  c.callLog = true;
  c.fault = host::FaultPlan{1, std::nullopt, std::nullopt, host::kErrGeneral, true};
  Host h(c);
#define CHECK_SLOT(tbl, number, name, result, params, args, shape)                                 \
  {                                                                                                \
    constexpr EntryId id = EntryId::tbl##_##name;                                                  \
    if (id != EntryId::Core_popErrorFrame) {                                                       \
      h.log().clear();                                                                             \
      hostapi::Entry slot = h.tables().table(hostapi::TableId::tbl)[number];                       \
      ASSERT_NE(slot, nullptr) << #tbl "." #name;                                                  \
      protectedRun(h, [&] { callWithZeros(slot, typename hostapi::EntrySignature<id>::type{}); }); \
      ASSERT_FALSE(h.log().records().empty()) << #tbl "." #name;                                   \
      EXPECT_EQ(h.log().records().front().id, id) << h.log().records().front().text();             \
    }                                                                                              \
  }
  HOSTAPI_ENTRIES(CHECK_SLOT)
#undef CHECK_SLOT
  EXPECT_EQ(h.frames().depth(), 0);
}

TEST(Tables, EntryWithoutImplementationRaisesInsteadOfCrashing) {
  Host h;
  h.tables().implement<EntryId::AcroSupport_fileClose>(nullptr);
  std::int32_t code = protectedRun(h, [&] { call<EntryId::AcroSupport_fileClose>(h, hostapi::File{}); });
  EXPECT_EQ(code, host::kErrGeneral);
  EXPECT_NE(h.frames().lastDetail().find("AcroSupport.fileClose is not provided"), std::string::npos);
  EXPECT_EQ(h.frames().depth(), 0);
}

TEST(Tables, FindTableFollowsTheOffers) {
  Controls c;
  c.offers["Cos"].version = 0x00050000;
  c.offers["Win"].present = false;
  c.offers["PDModel"].accepts = [](hostapi::VersionWord v) { return v == 0x00040000; };
  Host h(c);
  hostapi::Atom cos = h.atoms().atom("Cos"), win = h.atoms().atom("Win"), pd = h.atoms().atom("PDModel"),
                other = h.atoms().atom("NoSuchTable");
  struct Case {
    hostapi::Atom name;
    VersionWord version;
    hostapi::HostTable found;
  };
  const Case cases[] = {
      {cos, 0x00050000u, h.tables().table(hostapi::TableId::Cos)},
      {cos, 0x00050001u, nullptr},
      {win, 0x00020000u, nullptr},
      {pd, 0x00060000u, nullptr},
      {pd, 0x00040000u, h.tables().table(hostapi::TableId::PDModel)},
      {other, 0x00020000u, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "atom " << k.name << " version " << std::hex << k.version);
    hostapi::HostTable found = nullptr;
    EXPECT_EQ(protectedRun(h, [&] { found = call<EntryId::Core_findTable>(h, k.name, k.version); }), 0);
    EXPECT_EQ(found, k.found);
  }
  VersionWord version = 0;
  EXPECT_EQ(
      protectedRun(
          h, [&] { version = call<EntryId::AcroSupport_tableVersion>(h, h.tables().table(hostapi::TableId::Cos)); }),
      0);
  EXPECT_EQ(version, 0x00050000u);
  EXPECT_EQ(protectedRun(h, [&] { version = call<EntryId::AcroSupport_tableVersion>(h, nullptr); }), 0);
  EXPECT_EQ(version, hostapi::kNoVersion);
}

TEST(Atoms, SameTextSameAtomAndNoAtomForZero) {
  Host h;
  hostapi::Atom a = h.atoms().atom("FreeText");
  EXPECT_NE(a, hostapi::kNullAtom);
  EXPECT_EQ(h.atoms().atom("FreeText"), a);
  EXPECT_NE(h.atoms().atom("freetext"), a);
  EXPECT_EQ(*h.atoms().text(a), "FreeText");
  EXPECT_EQ(h.atoms().text(hostapi::kNullAtom), nullptr);
}

// A plug-in style frame inside the host's frame: the error lands in the inner
// one, the chain unwinds to the outer one, and the code is readable.
TEST(ErrorFrames, RaiseLandsInTheTopFrameWithItsCode) {
  Host h;
  struct State {
    Host* h;
    volatile int landed;
    std::int32_t code;
  } s{&h, 0, 0};
  std::int32_t outer = h.runProtected(
      [](void* p) {
        auto* st = static_cast<State*>(p);
        hostapi::ErrorFrame frame;
        frame.restore = [](void* jb) { std::longjmp(*static_cast<std::jmp_buf*>(jb), 1); };
        call<EntryId::Core_pushErrorFrame>(*st->h, &frame);
        if (setjmp(frame.jumpBuffer) == 0) {
          call<EntryId::AcroView_menuAddItem>(*st->h, hostapi::Menu{}, hostapi::MenuItem{}, 0);
          call<EntryId::Core_popErrorFrame>(*st->h);
        } else {
          call<EntryId::Core_popErrorFrame>(*st->h);
          st->landed = 1;
          st->code = call<EntryId::Core_currentErrorCode>(*st->h);
        }
      },
      &s, host::Phase::kCommand, false);
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(s.landed, 1);
  EXPECT_EQ(s.code, host::kErrBadParameter);
  EXPECT_EQ(h.frames().depth(), 0);
  char message[8];
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::AcroSupport_errorString>(h, s.code, message, 8); }), 0);
  EXPECT_STREQ(message, "Bad par");  // cut to the buffer, terminated
}

TEST(ErrorFrames, ErrorWithoutPluginFrameIsReportedAsANote) {
  Host h;
  struct Ctx {
    Host* h;
  } ctx{&h};
  std::int32_t code = h.runProtected(
      [](void* p) {
        call<EntryId::AcroView_menuAddItem>(*static_cast<Ctx*>(p)->h, hostapi::Menu{}, hostapi::MenuItem{}, 0);
      },
      &ctx, host::Phase::kCommand, true);
  EXPECT_EQ(code, host::kErrBadParameter);
  ASSERT_EQ(h.notes().shown().size(), 1u);
  EXPECT_NE(h.notes().shown()[0].find("menuAddItem"), std::string::npos);
  EXPECT_EQ(h.frames().depth(), 0);
}

TEST(FaultPlan, TransientPersistentAndPerEntry) {
  struct Case {
    const char* name;
    host::FaultPlan plan;
    std::vector<bool> raises;  // for five calls of atomFromString
  };
  host::FaultPlan transient;
  transient.k = 2;
  host::FaultPlan persistent = transient;
  persistent.persistent = true;
  host::FaultPlan otherEntry = persistent;
  otherEntry.entry = EntryId::Core_newCallback;
  const Case cases[] = {
      {"Transient", transient, {false, true, false, false, false}},
      {"Persistent", persistent, {false, true, true, true, true}},
      {"OtherEntry", otherEntry, {false, false, false, false, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Controls c;
    c.fault = k.plan;
    c.fault.code = host::kErrNoMemory;
    Host h(c);
    std::vector<bool> raised;
    for (int i = 0; i < 5; ++i) {
      std::int32_t code = protectedRun(h, [&] { call<EntryId::Core_atomFromString>(h, "x"); });
      raised.push_back(code == host::kErrNoMemory);
    }
    EXPECT_EQ(raised, k.raises);
  }
}

TEST(CallLog, OneLinePerCallWithArgumentsAndResult) {
  Controls c;
  c.callLog = true;
  Host h(c);
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::Core_atomFromString>(h, "Cos"); }), 0);
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::AcroView_menubarMenuByName>(h, h.menus().menubar(), "Advanced"); }), 0);
  ASSERT_EQ(h.log().size(), 2u);
  const host::CallRecord& atom = h.log().records()[0];
  EXPECT_EQ(atom.id, EntryId::Core_atomFromString);
  EXPECT_EQ(atom.args, std::vector<std::string>{"\"Cos\""});
  EXPECT_EQ(atom.result, std::to_string(h.atoms().atom("Cos")));
  EXPECT_EQ(atom.text(), "Core.atomFromString(\"Cos\") -> " + atom.result);
  const host::CallRecord& menu = h.log().records()[1];
  EXPECT_EQ(menu.args, (std::vector<std::string>{"menubar#1", "\"Advanced\""}));
  EXPECT_EQ(menu.result.rfind("menu#", 0), 0u) << menu.result;
}

// A text followed by its length is logged by that length, as the entry
// list says; a zero-terminated text followed by another number is logged
// whole (the text encoding entry's second number is the encoding).
TEST(CallLog, TextsWithALengthAreLoggedByIt) {
  const char text[] = "Hello";
  host::CallRecord title = host::recordOf(EntryId::PDModel_annotSetTitle, hostapi::Annot{7, 0}, text, 2);
  EXPECT_EQ(title.args.at(1), "\"He\"");
  host::CallRecord encoded = host::recordOf(EntryId::ASExtra_textSetEncoded, hostapi::Text(nullptr), text, 2);
  EXPECT_EQ(encoded.args.at(1), "\"Hello\"");
}

TEST(Misuse, ReleasingWhatIsNotHeldIsNotedNotFatal) {
  Host h;
  hostapi::Menu advanced = h.menus().findMenu("Advanced", false);
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::AcroView_releaseMenu>(h, advanced); }), 0);
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::AcroSupport_free>(h, static_cast<void*>(&h)); }), 0);
  // Popping with no frame of the plug-in's on top: the host's frame around
  // the call stays, and after it, with no frame at all, nothing happens.
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::Core_popErrorFrame>(h); }), 0);
  call<EntryId::Core_popErrorFrame>(h);
  EXPECT_EQ(h.frames().depth(), 0);
  EXPECT_EQ(h.misuse().seen().size(), 4u);
  EXPECT_EQ(h.menus().heldMenus(), 0);
}

TEST(Memory, BlocksAreCountedUntilFreed) {
  Host h;
  void* a = nullptr;
  EXPECT_EQ(protectedRun(h, [&] { a = call<EntryId::AcroSupport_alloc>(h, 16u); }), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(h.memory().liveBlocks(), 1u);
  EXPECT_EQ(protectedRun(h, [&] { call<EntryId::AcroSupport_free>(h, a); }), 0);
  EXPECT_EQ(h.memory().liveBlocks(), 0u);
}

TEST(Hosts, OnlyOneIsActiveAtATime) {
  Host h;
  EXPECT_THROW(Host second, std::logic_error);
  EXPECT_EQ(&Host::active(), &h);
}

}  // namespace
