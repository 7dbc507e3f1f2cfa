// The document-open dialog routine against the host's scripted dialog: what
// the dialog was shown, what the routine returns, the calls it makes, and
// that no text object outlives it, an error included. Also the host's dialog
// and text entries on their own.
#include <gtest/gtest.h>

#include "host/core/dialogs.h"
#include "host/core/host.h"
#include "host/core/texts.h"
#include "plugin/pages/pages.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"

namespace {

using hostapi::EntryId;

// The routine is the linked plug-in's: a module file offers only its menu commands.
class OpenDialog : public testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (h) {
      h->shutdown();
      qmtest::expectNothingHeld(*h);
    }
  }
  void start(bool log = true) {
    h.reset();
    host::Controls controls;
    controls.callLog = log;
    h = std::make_unique<host::Host>(controls);
    ASSERT_TRUE(qmtest::loadPlugin(*h, qmtest::Loader::kStatic).ok());
    h->log().clear();
  }
  // Runs the routine as the host runs plug-in code; the code of an error
  // that reached the host's frame, 0 when it returned.
  std::int32_t runDialog() {
    returned = reinterpret_cast<hostapi::Path>(1);  // never a path: shows whether it returned
    auto call = [this] { returned = Open_pdf_dialog(); };
    return h->runProtected(host::Phase::kCommand, false, call);
  }
  std::unique_ptr<host::Host> h;
  hostapi::Path returned = nullptr;
};

TEST_F(OpenDialog, OffersOnePdfFilterUnderItsTitleAndReturnsTheChosenPath) {
  h->dialogs().answerOpen(std::string("/C/Docs/plan.pdf"));
  ASSERT_EQ(runDialog(), 0);
  ASSERT_NE(returned, nullptr);
  const std::string* text = h->dialogs().pathText(returned);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "/C/Docs/plan.pdf");
  ASSERT_EQ(h->dialogs().openShown().size(), 1u);
  const host::ShownOpenDialog& shown = h->dialogs().openShown()[0];
  EXPECT_EQ(shown.recordSize, sizeof(hostapi::OpenDialogParams));
  EXPECT_TRUE(shown.zeroFieldsZero);
  EXPECT_EQ(shown.title, std::optional<std::string>("Select A PDF Document To Open"));
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].description, std::optional<std::string>("Adobe PDF Files"));
  ASSERT_EQ(shown.filters[0].kinds.size(), 1u);
  EXPECT_EQ(shown.filters[0].kinds[0].extension, "pdf");
  EXPECT_EQ(shown.filters[0].kinds[0].type, 0x50444620u);
  EXPECT_EQ(shown.filters[0].kinds[0].creator, 0x4341524Fu);
  EXPECT_FALSE(shown.fileSysOut || shown.pathCountOut || shown.filterIndexOut);
  EXPECT_TRUE(h->notes().shown().empty());
  EXPECT_EQ(h->counts().liveTexts, 0);
  EXPECT_EQ(h->texts().made(), 2);

  // The calls, in order: both texts made in the frame, the dialog, the pop,
  // then both texts destroyed.
  std::vector<std::string> order;
  for (const host::CallRecord& r : h->log().records()) order.push_back(hostapi::entryInfo(r.id).name);
  EXPECT_EQ(order, (std::vector<std::string>{"Core.pushErrorFrame", "ASExtra.textNew", "ASExtra.scriptEncoding",
                                             "ASExtra.textSetEncoded", "ASExtra.textNew", "ASExtra.scriptEncoding",
                                             "ASExtra.textSetEncoded", "AcroView.openDialog", "Core.popErrorFrame",
                                             "ASExtra.textDestroy", "ASExtra.textDestroy"}));
  std::vector<host::CallRecord> dialog = qmtest::callsOf(*h, EntryId::AcroView_openDialog);
  ASSERT_EQ(dialog.size(), 1u);
  EXPECT_EQ(dialog[0].args[1], "null");
  EXPECT_EQ(dialog[0].args[3], "null");
  EXPECT_EQ(dialog[0].args[4], "null");
  EXPECT_EQ(qmtest::callsOf(*h, EntryId::ASExtra_scriptEncoding)[0].args[0], "0");
}

TEST_F(OpenDialog, CancellingReturnsNullWithoutANote) {
  h->dialogs().answerOpen(std::nullopt);
  ASSERT_EQ(runDialog(), 0);
  EXPECT_EQ(returned, nullptr);
  // With no answer left, the dialog is cancelled too.
  ASSERT_EQ(runDialog(), 0);
  EXPECT_EQ(returned, nullptr);
  EXPECT_EQ(h->dialogs().shown(), 2);
  EXPECT_TRUE(h->notes().shown().empty());
  EXPECT_EQ(h->counts().liveTexts, 0);
}

// The k-th host call fails, once or from then on. Inside the frame the
// routine shows the host's message, destroys what it made and returns null;
// a failing destroy (after the frame) reaches the host's frame instead. A
// text object outlives the routine only when destroying it failed.
TEST_F(OpenDialog, EveryFailingHostCallLeavesNoTextObjectBehind) {
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      start(false);
      h->dialogs().answerOpen(std::string("/C/a.pdf"));
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      std::int32_t code = runDialog();
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      std::vector<host::CallRecord> destroys;
      if (code == 0) {
        EXPECT_EQ(returned, nullptr);
        ASSERT_EQ(h->notes().shown().size(), 1u);
        EXPECT_EQ(h->notes().shown()[0], host::errorMessage(host::kErrDamaged));
        EXPECT_EQ(h->counts().liveTexts, 0);
      } else {
        // A call after the frame failed: the alert (a persistent fault) or
        // destroying a text; at most the texts it made are left.
        EXPECT_EQ(code, host::kErrDamaged);
        EXPECT_LE(h->counts().liveTexts, 2);
      }
      EXPECT_EQ(h->counts().pushedFrames, 0);
      ASSERT_LT(k, 50);
    }
    EXPECT_GE(k, 10);
    EXPECT_EQ(h->counts().liveTexts, 0);
    ASSERT_NE(returned, nullptr);
    EXPECT_EQ(*h->dialogs().pathText(returned), "/C/a.pdf");
  }
}

// The host's entries called directly, as a plug-in would.
TEST_F(OpenDialog, TheHostRefusesMalformedRecordsAndUnknownTexts) {
  hostapi::FileDescription kind{};
  hostapi::DialogFilter filter{};
  filter.descriptions = &kind;
  filter.descriptionCount = 1;
  hostapi::DialogFilter* filters[1] = {&filter};
  hostapi::Path* paths = nullptr;
  auto openDialog = qmtest::entry<EntryId::AcroView_openDialog>(*h);
  auto textDestroy = qmtest::entry<EntryId::ASExtra_textDestroy>(*h);
  auto textSet = qmtest::entry<EntryId::ASExtra_textSetEncoded>(*h);
  auto scriptEncoding = qmtest::entry<EntryId::ASExtra_scriptEncoding>(*h);
  struct Case {
    const char* name;
    void (*spoil)(hostapi::OpenDialogParams&, hostapi::DialogFilter&);
    std::int32_t code;
  };
  const Case cases[] = {
      {"a record of another size", [](hostapi::OpenDialogParams& p, hostapi::DialogFilter&) { p.size = 56 + 8; },
       host::kErrBadParameter},
      {"filters counted but missing", [](hostapi::OpenDialogParams& p, hostapi::DialogFilter&) { p.filters = nullptr; },
       host::kErrBadParameter},
      {"a title that is no text object",
       [](hostapi::OpenDialogParams& p, hostapi::DialogFilter&) {
         p.windowTitle = reinterpret_cast<hostapi::Text>(77);
       },
       host::kErrBadHandle},
      {"a filter without its file descriptions",
       [](hostapi::OpenDialogParams&, hostapi::DialogFilter& f) { f.descriptions = nullptr; }, host::kErrBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostapi::OpenDialogParams params{};
    params.size = sizeof params;
    params.filters = filters;
    params.filterCount = 1;
    hostapi::DialogFilter spoiled = filter;
    filters[0] = &spoiled;
    c.spoil(params, spoiled);
    EXPECT_EQ(qmtest::raisedCode(*h, [&] { openDialog(&params, nullptr, &paths, nullptr, nullptr); }), c.code);
  }
  EXPECT_EQ(h->dialogs().shown(), 0);
  hostapi::Text unknown = reinterpret_cast<hostapi::Text>(99);
  EXPECT_EQ(qmtest::raisedCode(*h, [&] { textDestroy(unknown); }), host::kErrBadHandle);
  EXPECT_EQ(qmtest::raisedCode(*h, [&] { textSet(unknown, "x", host::kRomanEncoding); }), host::kErrBadHandle);
  EXPECT_EQ(qmtest::raisedCode(*h, [&] { scriptEncoding(5); }), host::kErrBadParameter);
  EXPECT_EQ(qmtest::raisedCode(*h, [&] { textDestroy(nullptr); }), 0);
}

}  // namespace
