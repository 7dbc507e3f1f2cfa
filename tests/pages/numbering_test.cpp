// The page numbering command through the host: what it calls (from the call
// log), what it leaves in the document (read back with qpdf), and how it ends
// when a host call fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "plugin/pages/pages.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tool/linked_plugin.h"

namespace {

namespace fs = std::filesystem;
using hostapi::EntryId;

// A host with the plug-in loaded and a document open in the active view.
class Numbering : public testing::TestWithParam<qmtest::Loader> {
 protected:
  void SetUp() override { dir = qmtest::makeTempDir("numbering"); }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(h->heldPages(), 0);
      EXPECT_EQ(h->view().bracketDepth, 0);
      h->shutdown();
      qmtest::expectNothingHeld(*h);
    }
    fs::remove_all(dir);
  }
  // page: shown page, -1 for none.
  void start(const std::vector<qmtest::FixturePage>& pages, std::int32_t page = 0, bool log = true) {
    qmtest::makePdf(dir + "/in.pdf", pages);
    host::Controls controls;
    controls.callLog = log;
    h = std::make_unique<host::Host>(controls);
    host::pdf::installPdfEntries(*h);
    doc = host::pdf::openDocument(*h, dir + "/in.pdf");
    h->openView(doc, host::pdf::pageCount(*h, doc), page);
    ASSERT_TRUE(qmtest::loadPlugin(*h, GetParam()).ok());
    h->callLog.clear();
  }
  void choose() {
    ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
    EXPECT_EQ(h->lastCommandError, 0);
  }
  qmtest::Readback saved() {
    host::pdf::saveDocument(*h, doc, dir + "/out.pdf");
    EXPECT_EQ(qmtest::qpdfCheck(dir + "/out.pdf"), 0);
    return qmtest::readBack(dir + "/out.pdf");
  }
  int count(const std::string& entry) const { return static_cast<int>(qmtest::callsOf(*h, entry).size()); }

  std::string dir;
  std::unique_ptr<host::Host> h;
  hostapi::Document doc = nullptr;
};

TEST_P(Numbering, StampsEveryPageWithItsNumberAndTheCount) {
  for (int pages : {1, 12}) {
    SCOPED_TRACE(pages);
    start(qmtest::plainPages(pages), pages - 1);
    choose();
    qmtest::Readback r = saved();
    ASSERT_EQ(r.pageCount, pages);
    for (int i = 0; i < pages; ++i) {
      ASSERT_EQ(r.annots[static_cast<std::size_t>(i)].size(), 1u);
      const qmtest::AnnotInfo& a = r.annots[static_cast<std::size_t>(i)][0];
      EXPECT_EQ(a.subtype, "/FreeText");
      EXPECT_EQ(a.contents, std::to_string(i + 1) + "/" + std::to_string(pages));
      EXPECT_EQ(a.flags, 4);
      EXPECT_EQ(a.title, "Numbering");
      EXPECT_EQ(a.rect, (std::vector<double>{10, 757, 60, 782}));
      EXPECT_TRUE(a.hasAppearance);
      EXPECT_NE(a.appearanceContent.find("(" + a.contents + ") Tj"), std::string::npos) << a.appearanceContent;
    }
    EXPECT_TRUE(h->notes.empty());
    h->shutdown();
    h.reset();
  }
}

TEST_P(Numbering, CallsPassTheLengthsAndHoldOnePageAtATime) {
  start(qmtest::plainPages(3));
  choose();
  // Contents "1/3" with length 3, the title always with 9.
  std::vector<std::string> contents = qmtest::callsOf(*h, "PDModel.annotSetContents");
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_NE(contents[0].find("\"1/3\", 3)"), std::string::npos) << contents[0];
  EXPECT_NE(contents[2].find("\"3/3\", 3)"), std::string::npos) << contents[2];
  for (const std::string& t : qmtest::callsOf(*h, "PDModel.annotSetTitle"))
    EXPECT_NE(t.find("\"Numbering\", 9)"), std::string::npos) << t;
  for (const std::string& f : qmtest::callsOf(*h, "PDModel.annotSetFlags"))
    EXPECT_NE(f.find(", 0x00000004)"), std::string::npos) << f;
  // Every page released before the next is acquired, brackets around each change.
  int held = 0, open = 0, pagesSeen = 0;
  for (const std::string& line : h->callLog) {
    if (line.rfind("PDModel.acquirePage(", 0) == 0) {
      EXPECT_EQ(held, 0) << line;
      ++held;
      ++pagesSeen;
    }
    if (line.rfind("PDModel.releasePage(", 0) == 0) --held;
    if (line.rfind("AcroView.pageViewBeginUpdate(", 0) == 0) ++open;
    if (line.rfind("AcroView.pageViewEndUpdate(", 0) == 0) --open;
    if (line.rfind("PDModel.addNewAnnot(", 0) == 0) {
      EXPECT_EQ(open, 1) << "the change is outside a bracket";
      EXPECT_NE(line.find(", -2, "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(pagesSeen, 3);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(h->view().begins, 3);
  EXPECT_EQ(h->view().ends, 3);
  EXPECT_EQ(h->view().draws, 3);
  EXPECT_EQ(count("AcroSupport.alloc"), count("AcroSupport.free"));
}

TEST_P(Numbering, StampSitsTenPointsInsideTheBoxTopLeft) {
  struct Case {
    const char* name;
    qmtest::FixturePage page;
    std::vector<double> rect;  // as /Rect: left, bottom, right, top
  };
  std::vector<Case> cases(5);
  cases[0] = {"letter", {}, {10, 757, 60, 782}};
  cases[1].name = "crop box away from the origin";
  cases[1].page.cropBox = std::array<double, 4>{100, 200, 500, 700};
  cases[1].rect = {110, 665, 160, 690};
  cases[2].name = "rotated page: placed from the box, not the view";
  cases[2].page.rotate = 90;
  cases[2].rect = {10, 757, 60, 782};
  cases[3].name = "fractional box";
  cases[3].page.mediaBox = {0.5, 0, 595.25, 841.75};
  cases[3].rect = {10.5, 806.75, 60.5, 831.75};
  cases[4].name = "box at the edge of the fixed-point range: the right edge stops there";
  cases[4].page.mediaBox = {32740, 0, 32767, 792};
  cases[4].rect = {32750, 757, 32768, 782};
  std::vector<qmtest::FixturePage> pages;
  for (const Case& c : cases) pages.push_back(c.page);
  start(pages);
  choose();
  qmtest::Readback r = saved();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(r.annots[i].size(), 1u);
    ASSERT_EQ(r.annots[i][0].rect.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(r.annots[i][0].rect[k], cases[i].rect[k], 1e-4) << k;
  }
}

TEST_P(Numbering, TwoRunsLeaveTwoStampsAfterTheExistingAnnotation) {
  qmtest::FixturePage withNote;
  withNote.annots = {"<< /Subtype /Text /Rect [300 300 320 320] /Contents (a note) >>"};
  start({withNote, qmtest::FixturePage()});
  choose();
  choose();
  qmtest::Readback r = saved();
  ASSERT_EQ(r.annots[0].size(), 3u);
  EXPECT_EQ(r.annots[0][0].subtype, "/Text");
  EXPECT_EQ(r.annots[0][1].contents, "1/2");
  EXPECT_EQ(r.annots[0][2].contents, "1/2");
  ASSERT_EQ(r.annots[1].size(), 2u);
  EXPECT_EQ(r.annots[1][1].contents, "2/2");
}

TEST_P(Numbering, NoViewOrNoPageShownLeavesTheDocumentUntouched) {
  start(qmtest::plainPages(3), -1);
  choose();
  EXPECT_EQ(count("PDModel.acquirePage"), 0);
  EXPECT_EQ(count("PDModel.pageCount"), 0);
  h->closeView();
  h->callLog.clear();
  choose();
  EXPECT_EQ(h->callLog.size(), 1u);  // asked for the view, found none
  qmtest::Readback r = saved();
  EXPECT_EQ(r.pageCount, 3);
  for (const auto& annots : r.annots) EXPECT_TRUE(annots.empty());
  EXPECT_TRUE(h->notes.empty());
}

// Stands for a host that reports its new annotations as not valid.
hostapi::Bool16 neverValid(hostapi::Annot) { return hostapi::kFalse; }

TEST_P(Numbering, AnnotationReportedInvalidKeepsNoFieldsAndTheLoopGoesOn) {
  start(qmtest::plainPages(2));
  h->implement<EntryId::PDModel_annotIsValid>(&neverValid);
  choose();
  EXPECT_EQ(count("PDModel.addNewAnnot"), 2);
  EXPECT_EQ(count("PDModel.annotSetContents") + count("PDModel.annotSetFlags") + count("PDModel.annotSetTitle"), 0);
  EXPECT_EQ(count("PDModel.releasePage"), 2);
  qmtest::Readback r = saved();
  for (const auto& annots : r.annots) {
    ASSERT_EQ(annots.size(), 1u);
    EXPECT_EQ(annots[0].contents, "");
    EXPECT_EQ(annots[0].title, "");
  }
}

// Stands for a document of more pages than the file has: every page after
// the first fails to be acquired, which ends the command.
std::int32_t manyPages(hostapi::Document) { return 12345678; }

TEST_P(Numbering, ContentsBufferHoldsTextOfLongCounts) {
  start(qmtest::plainPages(1));
  h->implement<EntryId::PDModel_pageCount>(&manyPages);
  choose();
  std::vector<std::string> allocs = qmtest::callsOf(*h, "AcroSupport.alloc");
  ASSERT_FALSE(allocs.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(allocs[0], m, std::regex("alloc\\(0x([0-9a-f]+)\\)")));
  // Room for the longest text, "12345678/12345678", and its terminator.
  EXPECT_GE(std::stoul(m[1].str(), nullptr, 16), 18u);
  std::vector<std::string> contents = qmtest::callsOf(*h, "PDModel.annotSetContents");
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_NE(contents[0].find("\"1/12345678\", 10)"), std::string::npos) << contents[0];
  // Page 2 could not be acquired: the command stopped and said why.
  ASSERT_EQ(h->notes.size(), 1u);
  EXPECT_EQ(h->notes[0], host::errorMessage(host::kErrBadPageIndex));
  EXPECT_EQ(Numbering_contents_size(1), 15);
  EXPECT_EQ(Numbering_contents_size(9999999), 16);
}

TEST_P(Numbering, AFailingHostCallClosesTheBracketAndReleasesThePage) {
  // The k-th host call of the command fails, for every k until one run meets no fault.
  for (std::int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    start(qmtest::plainPages(2), 0, false);
    h->controls.fault.k = k;
    h->controls.fault.phase = host::Phase::kCommand;
    h->controls.fault.code = host::kErrDamaged;
    ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
    // A fault always ends in one note: the command's own, or the host's for a
    // call outside the command's frame.
    bool faulted = !h->notes.empty();
    EXPECT_EQ(h->heldPages(), 0);
    EXPECT_EQ(h->view().bracketDepth, 0);
    EXPECT_EQ(h->liveBlocks(), 0u);
    h->controls.fault.k = 0;
    if (!faulted) {
      EXPECT_GT(k, 20);  // the command makes more calls than that on two pages
      break;
    }
    EXPECT_EQ(h->notes.size(), 1u);
    h->shutdown();
    qmtest::expectNothingHeld(*h);
    h.reset();
    ASSERT_LT(k, 200);
  }
}

TEST_P(Numbering, HostThatKeepsFailingEndsTheCommandWithOneNote) {
  // From the k-th call on every call fails, the command's clean-up too: the
  // command still ends, and the host's frame reports it once.
  for (std::int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    start(qmtest::plainPages(2), 0, false);
    h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, true};
    ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
    h->controls.fault.k = 0;
    bool faulted = h->lastCommandError != 0 || !h->notes.empty();
    if (faulted) {
      EXPECT_EQ(h->notes.size(), 1u);
      EXPECT_EQ(h->lastCommandError, host::kErrDamaged);
    }
    h.reset();  // what a failed clean-up left held dies with the host
    if (!faulted) {
      EXPECT_GT(k, 20);
      break;
    }
    ASSERT_LT(k, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Loaders, Numbering, testing::Values(qmtest::Loader::kStatic, qmtest::Loader::kModuleFile),
                         qmtest::loaderName);

}  // namespace
