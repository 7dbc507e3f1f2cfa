// The tagged FreeText removal through the host: what it removes and keeps
// (read back with qpdf), its messages, the calls it makes, pop-ups and
// shared annotation arrays, and how it ends when a host call fails.
#include <gtest/gtest.h>

#include <qpdf/QPDFWriter.hh>

#include "plugin/pages/pages.h"
#include "tests/pages/page_host.h"

namespace {

using hostapi::EntryId;
using qmtest::FixturePage;

class TaggedRemoval : public qmtest::PageHost {};

std::string freeText(const std::string& title) {
  std::string t = title == "(none)" ? "" : " /T (" + title + ")";
  return "<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 40] /Contents (x) /DA (/Helv 12 Tf 0 g)" + t + " >>";
}

std::int32_t noPages(hostapi::Document) { return 0; }

TEST_F(TaggedRemoval, ShowsTheNoticeFirstAndEndsOnEveryRefusal) {
  struct Case {
    const char* name;
    std::int32_t shownPage;  // -2: no view at all
    bool emptyDocument;
    const char* last;
  };
  const Case cases[] = {
      {"no active document", -2, false, "Not Active document"},
      {"no page shown", -1, false, "Not page"},
      {"a document without pages", 0, true, "Not pages"},
      {"nothing tagged", 0, false, "Processing ended."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(qmtest::plainPages(2), c.shownPage == -2 ? 0 : c.shownPage);
    if (c.shownPage == -2) h->views().close();
    if (c.emptyDocument) h->tables().implement<EntryId::PDModel_pageCount>(&noPages);
    EXPECT_FALSE(run(&Delete_apage_freetext).stopped());
    EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, c.last}));
    EXPECT_TRUE(calls(EntryId::PDModel_removeAnnot).empty());
  }
}

TEST_F(TaggedRemoval, RemovesExactlyTheFreeTextTitledAPageAndKeepsTheRestInOrder) {
  FixturePage page;
  page.annots = {
      freeText("aPage"),
      freeText("aPage"),  // two in a row: both go
      "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /T (aPage) >>",
      freeText("APAGE"),
      freeText("apage"),
      freeText("(none)"),
      freeText("aPage2"),  // begins with the tag: stays
      freeText("aPag"),
      freeText("Numbering"),
      freeText("aPage"),
  };
  start({page, FixturePage(), page});
  EXPECT_FALSE(run(&Delete_apage_freetext).stopped());
  EXPECT_EQ(qmtest::notes(*h).back(), "Processing ended.");
  const std::vector<std::string> kept = {"/Text aPage",      "/FreeText APAGE", "/FreeText apage",    "/FreeText ",
                                         "/FreeText aPage2", "/FreeText aPag",  "/FreeText Numbering"};
  std::vector<std::vector<std::string>> after = qmtest::annotationList(save());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], kept);
  EXPECT_TRUE(after[1].empty());
  EXPECT_EQ(after[2], kept);

  // Pages from the last down, annotations from the last down, titles read
  // into six bytes.
  std::vector<host::CallRecord> acquired = calls(EntryId::PDModel_acquirePage);
  ASSERT_EQ(acquired.size(), 3u);
  EXPECT_EQ(acquired[0].args[1], "2");
  EXPECT_EQ(acquired[2].args[1], "0");
  for (const host::CallRecord& t : calls(EntryId::PDModel_annotGetTitle)) EXPECT_EQ(t.args[2], "6");
  std::vector<std::string> removedAt;
  for (const host::CallRecord& r : calls(EntryId::PDModel_removeAnnot)) removedAt.push_back(r.args[1]);
  EXPECT_EQ(removedAt, (std::vector<std::string>{"9", "1", "0", "9", "1", "0"}));
  EXPECT_EQ(calls(EntryId::PDModel_releasePage).size(), 3u);
}

// Entries of /Annots that are no annotation (null, or a reference to no
// object) are skipped; the tagged one after them still goes.
TEST_F(TaggedRemoval, NullAndDanglingEntriesAreSkipped) {
  FixturePage page;
  page.annots = {"null", freeText("keep"), "999 0 R", freeText("aPage"), "null"};
  start({page, page});
  EXPECT_FALSE(run(&Delete_apage_freetext).stopped());
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, "Processing ended."}));
  std::vector<std::vector<std::string>> after = qmtest::annotationList(save());
  EXPECT_EQ(after, (std::vector<std::vector<std::string>>(2, {"/FreeText keep"})));
  EXPECT_EQ(calls(EntryId::PDModel_removeAnnot).size(), 2u);
}

TEST_F(TaggedRemoval, TheStampsOfTheNumberingStay) {
  start(qmtest::plainPages(2));
  ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
  run(&Delete_apage_freetext);
  std::vector<std::vector<std::string>> after = qmtest::annotationList(save());
  EXPECT_EQ(after[0], std::vector<std::string>{"/FreeText Numbering"});
  EXPECT_EQ(after[1], std::vector<std::string>{"/FreeText Numbering"});
}

// A FreeText titled aPage as object 100 with its pop-up as object 101, the
// pop-up placed as the case says; other annotations around them.
TEST_F(TaggedRemoval, ThePopUpGoesWithItsAnnotationWhereverItSits) {
  struct Case {
    const char* name;
    // "A": the tagged one, "P": its pop-up, "Q": a second pop-up naming it,
    // "D": a direct pop-up naming it, "O": another annotation's pop-up
    std::vector<std::string> annots;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"pop-up after it", {"N1", "A", "P", "N2"}, {"/Text one", "/Text two"}},
      {"pop-up before it", {"P", "N1", "A", "N2"}, {"/Text one", "/Text two"}},
      {"pop-up first, tagged last", {"P", "N1", "N2", "A"}, {"/Text one", "/Text two"}},
      {"two pop-ups, one far off", {"Q", "N1", "N2", "N1", "A", "P"}, {"/Text one", "/Text two", "/Text one"}},
      {"a direct pop-up", {"N1", "D", "A", "N2"}, {"/Text one", "/Text two"}},
      {"another's pop-up stays", {"N1", "O", "A", "P"}, {"/Text one", "/Popup "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The objects are made in a first file so that the pop-up can name its parent.
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle tagged = q.makeIndirectObject(QPDFObjectHandle::parse(freeText("aPage")));
    QPDFObjectHandle popup =
        q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Popup /Rect [0 0 50 50] >>"));
    popup.replaceKey("/Parent", tagged);
    tagged.replaceKey("/Popup", popup);
    QPDFObjectHandle second = q.makeIndirectObject(popup.shallowCopy());
    QPDFObjectHandle direct = popup.shallowCopy();
    QPDFObjectHandle other = q.makeIndirectObject(popup.shallowCopy());
    other.replaceKey("/Parent", q.makeIndirectObject(QPDFObjectHandle::parse(freeText("other"))));
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (const std::string& a : c.annots) {
      if (a == "A") annots.appendItem(tagged);
      if (a == "P") annots.appendItem(popup);
      if (a == "Q") annots.appendItem(second);
      if (a == "D") annots.appendItem(direct);
      if (a == "O") annots.appendItem(other);
      if (a[0] == 'N')
        annots.appendItem(q.makeIndirectObject(
            QPDFObjectHandle::parse(std::string("<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /T (") +
                                    (a == "N1" ? "one" : "two") + ") >>")));
    }
    QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Annots", annots);
    q.addPage(page, false);
    const std::string written = path("popup.pdf");  // the writer keeps the name until it writes
  QPDFWriter w(q, written.c_str());
    w.write();
    open(path("popup.pdf"));
    EXPECT_FALSE(run(&Delete_apage_freetext).stopped());
    EXPECT_EQ(qmtest::notes(*h).back(), "Processing ended.");
    EXPECT_EQ(qmtest::annotationList(save())[0], c.kept);
  }
}

// Two pages whose /Annots is one indirect array: each page gets a copy of
// its own before it changes, so each keeps what the other had.
void makeSharedAnnots(const std::string& file, const std::vector<std::string>& shared) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  for (const std::string& a : shared) annots.appendItem(q.makeIndirectObject(QPDFObjectHandle::parse(a)));
  annots = q.makeIndirectObject(annots);
  for (int i = 0; i < 2; ++i) {
    QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Annots", annots);
    q.addPage(page, false);
  }
  QPDFWriter w(q, file.c_str());
  w.write();
}

TEST_F(TaggedRemoval, PagesSharingOneAnnotsArrayEachLoseTheirTaggedOneOnce) {
  makeSharedAnnots(path("shared.pdf"), {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /T (one) >>", freeText("aPage"),
                                        "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /T (two) >>"});
  open(path("shared.pdf"));
  EXPECT_FALSE(run(&Delete_apage_freetext).stopped());
  std::vector<std::vector<std::string>> after = qmtest::annotationList(save());
  const std::vector<std::string> kept = {"/Text one", "/Text two"};
  EXPECT_EQ(after, (std::vector<std::vector<std::string>>{kept, kept}));
  EXPECT_EQ(calls(EntryId::PDModel_removeAnnot).size(), 2u);
}

TEST_F(TaggedRemoval, PagesSharingOneAnnotsArrayEachGetTheirOwnNumber) {
  makeSharedAnnots(path("shared.pdf"), {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /T (one) >>"});
  open(path("shared.pdf"));
  ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
  qmtest::Readback r = qmtest::readBack(save());
  ASSERT_EQ(r.pageCount, 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(r.annots[static_cast<std::size_t>(i)].size(), 2u) << "page " << i + 1;
    EXPECT_EQ(r.annots[static_cast<std::size_t>(i)][0].title, "one");
    EXPECT_EQ(r.annots[static_cast<std::size_t>(i)][1].contents, std::to_string(i + 1) + "/2");
  }
}

// No error frame: a failing host call ends the command and the host reports
// it, once, after the notice (unless the notice itself failed). The page in
// hand stays held, as the command leaves it; it dies with the host.
TEST_F(TaggedRemoval, EveryFailingHostCallEndsTheCommandAndTheHostReportsIt) {
  FixturePage page;
  page.annots = {freeText("aPage"), freeText("keep")};
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      start({page, page}, 0, false);
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      run(&Delete_apage_freetext);
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      EXPECT_TRUE(h->lastCommand().reachedHost);
      EXPECT_EQ(h->lastCommand().stopCode, host::kErrDamaged);
      const std::vector<std::string>& notes = qmtest::notes(*h);
      ASSERT_FALSE(notes.empty());
      EXPECT_EQ(notes.back().rfind("injected fault in ", 0), 0u) << notes.back();
      EXPECT_EQ(notes.size(), k == 1 ? 1u : 2u);
      EXPECT_EQ(h->counts().liveTexts, 0);
      h.reset();
      ASSERT_LT(k, 200);
    }
    EXPECT_GT(k, 15);
    EXPECT_EQ(qmtest::notes(*h).back(), "Processing ended.");
  }
}

}  // namespace
