// The "Numbering" submenu, its "set" item, unloading, and host errors inside
// the initialisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/host.h"
#include "tests/support/fixtures.h"

namespace {

using host::Controls;
using host::Host;
using qmtest::Loader;
using Titles = std::vector<std::string>;

const Titles kAdvancedBefore = {"Accessibility", "Document Processing", "-", "Print Production", "Security"};
// Differs from the list before by "Numbering" alone, between "Document Processing" and "-", so
// comparing whole lists checks the place as well as the presence.
const Titles kAdvancedAfter = {"Accessibility", "Document Processing", "Numbering", "-", "Print Production",
                               "Security"};

class Menu : public testing::TestWithParam<Loader> {};

TEST_P(Menu, FreshHostGetsNumberingAtTheMarkerWithOnlySet) {
  Host h;
  ASSERT_EQ(h.menus().itemTitles("Advanced"), kAdvancedBefore);
  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  EXPECT_EQ(h.menus().itemTitles("Advanced"), kAdvancedAfter);
  EXPECT_EQ(h.menus().itemTitles("ADBE:Numbering"), Titles{"set"});
  EXPECT_TRUE(h.notes().shown().empty());

  // Unloading happens in here, while the Host object lives on, so its menus can still be read
  // afterwards.
  h.shutdown();
  // Unload takes "set" out; the submenu's entry stays in "Advanced".
  EXPECT_EQ(h.menus().itemTitles("ADBE:Numbering"), Titles{});
  EXPECT_EQ(h.menus().itemTitles("Advanced"), kAdvancedAfter);
  qmtest::expectNothingHeld(h);
}

TEST_P(Menu, ExistingSubmenuGetsSetAsItsLastItem) {
  Controls c;
  c.extraSubmenus = {{"Numbering", "ADBE:Numbering"}};
  Host h(c);
  hostapi::Menu existing = h.menus().findMenu("ADBE:Numbering", false);
  hostapi::MenuItem other = h.menus().newMenuItem("other", "X:other", nullptr);
  h.menus().addItem(existing, other, 0);
  // The menu has the item by now; the test gives back its own handle, which would otherwise still
  // be held at the end.
  h.menus().releaseMenuItem(other);
  // Taken with "Numbering" already in the menu, so an equal list after the load means that nothing
  // was added.
  Titles advanced = h.menus().itemTitles("Advanced");

  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  EXPECT_EQ(h.menus().itemTitles("ADBE:Numbering"), (Titles{"other", "set"}));
  EXPECT_EQ(h.menus().itemTitles("Advanced"), advanced);  // no second "Numbering"
  h.shutdown();
  EXPECT_EQ(h.menus().itemTitles("ADBE:Numbering"), Titles{"other"});
  qmtest::expectNothingHeld(h);
}

TEST_P(Menu, NoMenuBarCreatesNothingAndUnloadRemovesNothing) {
  Controls c;
  c.withMenubar = false;
  c.callLog = true;
  Host h(c);
  host::LoadResult r = qmtest::loadPlugin(h, GetParam());
  EXPECT_TRUE(r.setup);
  EXPECT_FALSE(r.init);
  // The sixth callback of a normal load, the command's, is not made when the initialisation stops
  // this early.
  EXPECT_EQ(h.callbacks().count(), 5u);  // setup and the four lifetime callbacks only
  EXPECT_EQ(qmtest::findCall(h, hostapi::EntryId::AcroView_newMenu), -1);
  // findCall gives -1 for a call that is not in the log: the initialisation answers false before
  // it sets up an error frame or a menu.
  EXPECT_EQ(qmtest::findCall(h, hostapi::EntryId::Core_pushErrorFrame), -1);
  h.shutdown();
  EXPECT_EQ(qmtest::findCall(h, hostapi::EntryId::AcroView_removeMenuItem), -1);
  qmtest::expectNothingHeld(h);
}

TEST_P(Menu, SetWithoutADocumentReturnsQuietly) {
  Controls c;
  c.callLog = true;
  Host h(c);
  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  // Loading has already logged calls, so only the growth from here on belongs to the command: one
  // question for the active view, answered with null.
  std::size_t before = h.log().size();
  EXPECT_TRUE(h.chooseMenuItem("ADBE:set"));
  EXPECT_TRUE(h.notes().shown().empty());
  ASSERT_EQ(h.log().size(), before + 1);
  EXPECT_EQ(h.log().records().back().text(), "AcroView.activeDocView() -> null");
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

// A host error at each call InitCallback makes, k = 1, 2, ... until a run meets
// none: the handler releases what it held, marker item, "Advanced", submenu in
// that order, shows nothing and answers false.
TEST_P(Menu, HostErrorAtEveryStepOfInitReleasesWhatWasHeld) {
  int faulted = 0;
  // The loop normally ends at the break, on the first k beyond the last call of the
  // initialisation; the bound only stops it if the initialisation never succeeds.
  for (std::int64_t k = 1; k < 100; ++k) {
    SCOPED_TRACE("fault at call " + std::to_string(k));
    Controls c;
    c.callLog = true;
    c.fault.k = k;
    // Calls are counted within the initialisation only, so the setup before it must succeed in
    // every run.
    c.fault.phase = host::Phase::kInit;
    Host h(c);
    host::LoadResult r = qmtest::loadPlugin(h, GetParam());
    ASSERT_TRUE(r.setup);
    if (r.init) break;
    ++faulted;
    EXPECT_TRUE(h.notes().shown().empty());
    EXPECT_EQ(h.frames().depth(), 0);
    EXPECT_EQ(h.menus().heldMenus(), 0);
    EXPECT_EQ(h.menus().heldItems(), 0);

    // The handler's releases come after the fault, in the fixed order.
    const std::vector<host::CallRecord>& log = h.log().records();
    int fault = -1;
    for (int i = 0; i < static_cast<int>(log.size()) && fault < 0; ++i)
      if (log[static_cast<std::size_t>(i)].faulted) fault = i;
    // Without a faulted record the index would stay at -1, and the scan for releases below would
    // start at the top of the log.
    ASSERT_GE(fault, 0);
    using hostapi::EntryId;
    auto isRelease = [](const host::CallRecord& r) {
      return r.id == EntryId::AcroView_releaseMenu || r.id == EntryId::AcroView_releaseMenuItem;
    };
    // Handles as the log prints them. Empty means that the fault came before the call that fetches
    // it, "null" that the call found nothing.
    std::string marker, advanced, submenu;
    for (int i = 0; i < fault; ++i) {
      const host::CallRecord& r = log[static_cast<std::size_t>(i)];
      if (r.id == EntryId::AcroView_menubarItemByName) marker = r.result;
      if (r.id == EntryId::AcroView_menubarMenuByName && r.args[1] == "\"Advanced\"") advanced = r.result;
      // Two calls can supply the submenu. On a fresh host the lookup by name gives "null" and the
      // later newMenu replaces it with the real handle; the faulting call itself is left out, as
      // the scan ends before it.
      if ((r.id == EntryId::AcroView_menubarMenuByName && r.args[1] == "\"ADBE:Numbering\"") ||
          r.id == EntryId::AcroView_newMenu)
        submenu = r.result;
    }
    // Each held handle once, unless the normal path released it before the fault.
    auto releasedBeforeFault = [&](const std::string& handle) {
      for (int i = 0; i < fault; ++i) {
        const host::CallRecord& r = log[static_cast<std::size_t>(i)];
        if (isRelease(r) && r.args[0] == handle) return true;
      }
      return false;
    };
    std::vector<std::string> expected;
    // The order of this list is the order the handler must keep. A fault after only the marker and
    // "Advanced" were fetched, with neither released, expects exactly those two.
    for (const std::string& handle : {marker, advanced, submenu})
      if (!handle.empty() && handle != "null" && !releasedBeforeFault(handle)) expected.push_back(handle);
    std::vector<std::string> released;
    for (int i = fault + 1; i < static_cast<int>(log.size()); ++i) {
      const host::CallRecord& r = log[static_cast<std::size_t>(i)];
      if (!isRelease(r)) continue;
      const std::string& handle = r.args[0];
      // Releases of other handles are passed over, so the comparison covers these three only.
      if (handle == marker || handle == advanced || handle == submenu) released.push_back(handle);
    }
    EXPECT_EQ(released, expected);

    // Comes after the comparison because unloading may add calls to the same log.
    h.shutdown();
    qmtest::expectNothingHeld(h);
  }
  // Guards against a loop that ends too soon, for example at k = 1 because no fault was raised,
  // which would leave the checks above unused.
  EXPECT_GE(faulted, 15);  // every call InitCallback makes was tried
}

INSTANTIATE_TEST_SUITE_P(Loaders, Menu, testing::Values(Loader::kStatic, Loader::kModuleFile), qmtest::loaderName);

}  // namespace
