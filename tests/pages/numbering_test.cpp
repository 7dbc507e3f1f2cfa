// The page numbering command through the host: what it calls (from the call
// log), what it leaves in the document (read back with qpdf), and how it ends
// when a host call fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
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
      EXPECT_EQ(h->counts().heldPages, 0);
      EXPECT_EQ(h->views().state().leftOpen, 0);
      EXPECT_EQ(h->views().state().unmatchedEnds, 0);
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
    h->views().open(doc, host::pdf::pageCount(*h, doc), page);
    ASSERT_TRUE(qmtest::loadPlugin(*h, GetParam()).ok());
    h->log().clear();
  }
  void choose() {
    ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
    EXPECT_EQ(h->lastCommand().stopCode, 0);
  }
  qmtest::Readback saved() {
    host::pdf::saveDocument(*h, doc, dir + "/out.pdf");
    EXPECT_EQ(qmtest::qpdfCheck(dir + "/out.pdf"), 0);
    return qmtest::readBack(dir + "/out.pdf");
  }
  int count(EntryId entry) const { return static_cast<int>(qmtest::callsOf(*h, entry).size()); }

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
    EXPECT_TRUE(h->notes().shown().empty());
    h->shutdown();
    h.reset();
  }
}

TEST_P(Numbering, CallsPassTheLengthsAndHoldOnePageAtATime) {
  start(qmtest::plainPages(3));
  choose();
  // Contents "1/3" with length 3, the title always with 9.
  std::vector<host::CallRecord> contents = qmtest::callsOf(*h, EntryId::PDModel_annotSetContents);
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents[0].args[1], "\"1/3\"");
  EXPECT_EQ(contents[0].args[2], "3");
  EXPECT_EQ(contents[2].args[1], "\"3/3\"");
  for (const host::CallRecord& t : qmtest::callsOf(*h, EntryId::PDModel_annotSetTitle)) {
    EXPECT_EQ(t.args[1], "\"Numbering\"");
    EXPECT_EQ(t.args[2], "9");
  }
  for (const host::CallRecord& f : qmtest::callsOf(*h, EntryId::PDModel_annotSetFlags))
    EXPECT_EQ(f.args[1], "0x00000004");
  // Every page released before the next is acquired, brackets around each change.
  int held = 0, open = 0, pagesSeen = 0;
  for (const host::CallRecord& call : h->log().records()) {
    if (call.id == EntryId::PDModel_acquirePage) {
      EXPECT_EQ(held, 0) << call.text();
      ++held;
      ++pagesSeen;
    }
    if (call.id == EntryId::PDModel_releasePage) --held;
    if (call.id == EntryId::AcroView_pageViewBeginUpdate) ++open;
    if (call.id == EntryId::AcroView_pageViewEndUpdate) --open;
    if (call.id == EntryId::PDModel_addNewAnnot) {
      EXPECT_EQ(open, 1) << "the change is outside a bracket";
      EXPECT_EQ(call.args[1], "-2");
    }
  }
  EXPECT_EQ(pagesSeen, 3);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(h->views().state().begins, 3);
  EXPECT_EQ(h->views().state().ends, 3);
  EXPECT_EQ(h->views().state().draws, 3);
  EXPECT_EQ(count(EntryId::AcroSupport_alloc), count(EntryId::AcroSupport_free));
}

TEST_P(Numbering, StampSitsTenPointsInsideTheBoxTopLeft) {
  struct Case {
    const char* name;
    qmtest::FixturePage page;
    std::vector<double> rect;  // as /Rect: left, bottom, right, top
  };
  std::vector<Case> cases(9);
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
  cases[4].name = "narrow box at the edge of the fixed-point range: the stamp shrinks inside it";
  cases[4].page.mediaBox = {32740, 0, 32767, 792};
  cases[4].rect = {32743.857, 778.5, 32763.143, 788.143};
  cases[5].name = "crop box reaching past the media box: clipped to what a viewer shows";
  cases[5].page.cropBox = std::array<double, 4>{-36, -36, 648, 828};
  cases[5].rect = {10, 757, 60, 782};
  cases[6].name = "crop box outside the media box: the media box";
  cases[6].page.cropBox = std::array<double, 4>{700, 900, 800, 1000};
  cases[6].rect = {10, 757, 60, 782};
  // A box smaller than the stamp and its inset: stamp and inset shrink alike
  // until the stamp lies inside with a margin of its inset.
  cases[7].name = "40 x 20 box: the height decides";
  cases[7].page.mediaBox = {0, 0, 40, 20};
  cases[7].rect = {4.4444, 4.4444, 26.6667, 15.5556};
  cases[8].name = "30 x 500 box: the width decides";
  cases[8].page.mediaBox = {0, 0, 30, 500};
  cases[8].rect = {4.2857, 485, 25.7143, 495.7143};
  std::vector<qmtest::FixturePage> pages;
  for (const Case& c : cases) pages.push_back(c.page);
  start(pages);
  choose();
  qmtest::Readback r = saved();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(r.annots[i].size(), 1u);
    ASSERT_EQ(r.annots[i][0].rect.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(r.annots[i][0].rect[k], cases[i].rect[k], 1e-3) << k;
  }
  // The small stamp's text is set small enough that its capitals (0.718 of
  // the size) fit the 11.1-point height less 2 points above and below.
  const std::string& small = r.annots[7][0].appearanceContent;
  double size = 0;
  ASSERT_EQ(std::sscanf(small.c_str() + small.find("/Helv "), "/Helv %lf Tf", &size), 1) << small;
  EXPECT_GT(size, 1);
  EXPECT_LE(size * 0.718, 11.1 - 4);
  EXPECT_NE(small.find("(8/9) Tj"), std::string::npos) << small;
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
  EXPECT_EQ(count(EntryId::PDModel_acquirePage), 0);
  EXPECT_EQ(count(EntryId::PDModel_pageCount), 0);
  h->views().close();
  h->log().clear();
  choose();
  EXPECT_EQ(h->log().size(), 1u);  // asked for the view, found none
  qmtest::Readback r = saved();
  EXPECT_EQ(r.pageCount, 3);
  for (const auto& annots : r.annots) EXPECT_TRUE(annots.empty());
  EXPECT_TRUE(h->notes().shown().empty());
}

// Stands for a host that reports its new annotations as not valid.
hostapi::Bool16 neverValid(hostapi::Annot) { return hostapi::kFalse; }

TEST_P(Numbering, InvalidAnnotationKeepsNoFieldsAndTheLoopGoesOn) {
  start(qmtest::plainPages(2));
  h->tables().implement<EntryId::PDModel_annotIsValid>(&neverValid);
  choose();
  EXPECT_EQ(count(EntryId::PDModel_addNewAnnot), 2);
  EXPECT_EQ(count(EntryId::PDModel_annotSetContents) + count(EntryId::PDModel_annotSetFlags) +
                count(EntryId::PDModel_annotSetTitle),
            0);
  EXPECT_EQ(count(EntryId::PDModel_releasePage), 2);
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
  h->tables().implement<EntryId::PDModel_pageCount>(&manyPages);
  ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
  std::vector<host::CallRecord> allocs = qmtest::callsOf(*h, EntryId::AcroSupport_alloc);
  ASSERT_FALSE(allocs.empty());
  // Room for the longest text, "12345678/12345678", and its terminator.
  EXPECT_GE(std::stoul(allocs[0].args[0], nullptr, 16), 18u);
  std::vector<host::CallRecord> contents = qmtest::callsOf(*h, EntryId::PDModel_annotSetContents);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].args[1], "\"1/12345678\"");
  EXPECT_EQ(contents[0].args[2], "10");
  // Page 2 could not be acquired: the command stopped, the host knows, and the note says why.
  EXPECT_EQ(h->lastCommand().stopCode, host::kErrBadPageIndex);
  ASSERT_EQ(h->notes().shown().size(), 1u);
  EXPECT_EQ(h->notes().shown()[0], host::errorMessage(host::kErrBadPageIndex));
  EXPECT_EQ(Numbering_contents_size(1), 15);
  EXPECT_EQ(Numbering_contents_size(9999999), 16);
}

// The k-th host call of the command fails, for k = 1, 2, ... until a run
// meets no fault: once (transient), and from that call on (persistent, so the
// command's clean-up fails too). The host counts the faults it injected, so a
// fault the command swallowed shows: whenever one was injected, the host saw
// the command stop and the user got exactly one note saying why.
TEST_P(Numbering, EveryFailingHostCallEndsTheCommandWithOneNote) {
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      start(qmtest::plainPages(2), 0, false);
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      EXPECT_TRUE(h->lastCommand().stopped());
      EXPECT_EQ(h->lastCommand().stopCode, host::kErrDamaged);
      const std::vector<std::string>& notes = h->notes().shown();
      ASSERT_EQ(notes.size(), 1u);
      // The command's own note, or the host's report of an error outside the
      // command's frame (its clean-up failing too).
      if (notes[0] != host::errorMessage(host::kErrDamaged)) {
        EXPECT_EQ(notes[0].rfind("injected fault in ", 0), 0u) << notes[0];
      }
      if (!persistent) {
        EXPECT_EQ(h->views().state().leftOpen, 0);
        EXPECT_EQ(h->views().state().unmatchedEnds, 0);
        h->shutdown();
        qmtest::expectNothingHeld(*h);
      }
      h.reset();  // what a failed clean-up left held dies with the host
      ASSERT_LT(k, 200);
    }
    EXPECT_GT(k, 20);  // the command makes more calls than that on two pages
    EXPECT_TRUE(h->notes().shown().empty());
    EXPECT_FALSE(h->lastCommand().stopped());
    h->shutdown();
    qmtest::expectNothingHeld(*h);
    h.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Loaders, Numbering, testing::Values(qmtest::Loader::kStatic, qmtest::Loader::kModuleFile),
                         qmtest::loaderName);

}  // namespace
