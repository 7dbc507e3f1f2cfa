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
const Titles kAdvancedAfter = {"Accessibility", "Document Processing", "Numbering", "-", "Print Production",
                               "Security"};

class Menu : public testing::TestWithParam<Loader> {};

TEST_P(Menu, FreshHostGetsNumberingAtTheMarkerWithOnlySet) {
  Host h;
  ASSERT_EQ(h.itemTitles("Advanced"), kAdvancedBefore);
  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  EXPECT_EQ(h.itemTitles("Advanced"), kAdvancedAfter);
  EXPECT_EQ(h.itemTitles("ADBE:Numbering"), Titles{"set"});
  EXPECT_TRUE(h.notes.empty());

  h.shutdown();
  // Unload takes "set" out; the submenu's entry stays in "Advanced".
  EXPECT_EQ(h.itemTitles("ADBE:Numbering"), Titles{});
  EXPECT_EQ(h.itemTitles("Advanced"), kAdvancedAfter);
  qmtest::expectNothingHeld(h);
}

TEST_P(Menu, ExistingSubmenuGetsSetAsItsLastItem) {
  Controls c;
  c.extraSubmenus = {{"Numbering", "ADBE:Numbering"}};
  Host h(c);
  hostapi::Menu existing = h.findMenu("ADBE:Numbering", false);
  hostapi::MenuItem other = h.newMenuItem("other", "X:other", nullptr);
  h.addItem(existing, other, 0);
  h.releaseMenuItem(other);
  Titles advanced = h.itemTitles("Advanced");

  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  EXPECT_EQ(h.itemTitles("ADBE:Numbering"), (Titles{"other", "set"}));
  EXPECT_EQ(h.itemTitles("Advanced"), advanced);  // no second "Numbering"
  h.shutdown();
  EXPECT_EQ(h.itemTitles("ADBE:Numbering"), Titles{"other"});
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
  EXPECT_EQ(h.callbackCount(), 5u);  // setup and the four lifetime callbacks only
  EXPECT_EQ(qmtest::findCall(h, "AcroView.newMenu"), -1);
  EXPECT_EQ(qmtest::findCall(h, "Core.pushErrorFrame"), -1);
  h.shutdown();
  EXPECT_EQ(qmtest::findCall(h, "AcroView.removeMenuItem"), -1);
  qmtest::expectNothingHeld(h);
}

TEST_P(Menu, SetWithoutADocumentReturnsQuietly) {
  Controls c;
  c.callLog = true;
  Host h(c);
  ASSERT_TRUE(qmtest::loadPlugin(h, GetParam()).ok());
  std::size_t before = h.callLog.size();
  EXPECT_TRUE(h.chooseMenuItem("ADBE:set"));
  EXPECT_TRUE(h.notes.empty());
  ASSERT_EQ(h.callLog.size(), before + 1);
  EXPECT_EQ(h.callLog.back(), "AcroView.activeDocView() -> null");
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

// A host error at each call InitCallback makes, k = 1, 2, ... until a run meets
// none: the handler releases what it held, marker item, "Advanced", submenu in
// that order, shows nothing and answers false.
TEST_P(Menu, HostErrorAtEveryStepOfInitReleasesWhatWasHeld) {
  int faulted = 0;
  for (std::int64_t k = 1; k < 100; ++k) {
    SCOPED_TRACE("fault at call " + std::to_string(k));
    Controls c;
    c.callLog = true;
    c.fault.k = k;
    c.fault.phase = host::Phase::kInit;
    Host h(c);
    host::LoadResult r = qmtest::loadPlugin(h, GetParam());
    ASSERT_TRUE(r.setup);
    if (r.init) break;
    ++faulted;
    EXPECT_TRUE(h.notes.empty());
    EXPECT_EQ(h.pushedFrames(), 0);
    EXPECT_EQ(h.heldMenus(), 0);
    EXPECT_EQ(h.heldItems(), 0);

    // The handler's releases come after the fault, in the fixed order.
    int fault = qmtest::findCall(h, "!! fault");
    ASSERT_GE(fault, 0);
    std::string marker, advanced, submenu;
    for (int i = 0; i < fault; ++i) {
      const std::string& line = h.callLog[static_cast<std::size_t>(i)];
      auto result = [&line] { return line.substr(line.rfind("-> ") + 3); };
      if (line.find("AcroView.menubarItemByName(") == 0) marker = result();
      if (line.find("AcroView.menubarMenuByName(menubar#1, \"Advanced\")") == 0) advanced = result();
      if (line.find("AcroView.menubarMenuByName(menubar#1, \"ADBE:Numbering\")") == 0 ||
          line.find("AcroView.newMenu(") == 0)
        submenu = result();
    }
    // Each held handle once, unless the normal path released it before the fault.
    auto releasedBeforeFault = [&](const std::string& handle) {
      for (int i = 0; i < fault; ++i) {
        const std::string& line = h.callLog[static_cast<std::size_t>(i)];
        if (line.find("AcroView.releaseMenu") == 0 && line.find("(" + handle + ")") != std::string::npos) return true;
      }
      return false;
    };
    std::vector<std::string> expected;
    for (const std::string& handle : {marker, advanced, submenu})
      if (!handle.empty() && handle != "null" && !releasedBeforeFault(handle)) expected.push_back(handle);
    std::vector<std::string> released;
    for (int i = fault + 1; i < static_cast<int>(h.callLog.size()); ++i) {
      const std::string& line = h.callLog[static_cast<std::size_t>(i)];
      if (line.find("AcroView.releaseMenu") != 0) continue;
      std::string handle = line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1);
      if (handle == marker || handle == advanced || handle == submenu) released.push_back(handle);
    }
    EXPECT_EQ(released, expected);

    h.shutdown();
    qmtest::expectNothingHeld(h);
  }
  EXPECT_GE(faulted, 15);  // every call InitCallback makes was tried
}

INSTANTIATE_TEST_SUITE_P(Loaders, Menu, testing::Values(Loader::kStatic, Loader::kModuleFile), qmtest::loaderName);

}  // namespace
