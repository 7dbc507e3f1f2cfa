// The empty-page deletion through the host: which pages go, by which calls
// in which order (from the call log), what the saved file keeps (read back
// with qpdf), the host's page deletion on its own, and how the command ends
// when a host call fails.
#include <gtest/gtest.h>

#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "plugin/pages/pages.h"
#include "tests/pages/page_host.h"
#include "tests/support/entry_call.h"

namespace {

using hostapi::EntryId;
using qmtest::FixturePage;

class EmptyPages : public qmtest::PageHost {
 protected:
  // The deletion calls of the log as "first-last".
  std::vector<std::string> deletions() const {
    std::vector<std::string> out;
    for (const host::CallRecord& c : calls(EntryId::PDModel_deletePages)) {
      EXPECT_EQ(c.args[3], "null");
      EXPECT_EQ(c.args[4], "null");
      out.push_back(c.args[1] + "-" + c.args[2]);
    }
    return out;
  }
};

const char kNote[] = "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (a note) >>";
const char kLink[] = "<< /Type /Annot /Subtype /Link /Rect [72 72 200 90] >>";
const char kWidget[] = "<< /Type /Annot /Subtype /Widget /Rect [72 100 200 120] /FT /Btn >>";
const char kForm[] = "<< /Type /Annot /Subtype /Form /Rect [72 130 200 150] >>";

// Pages from a string of kinds: '.' none, 'n' a note, 'l' links only, 'w' a
// widget only, 'f' an annotation of subtype Form only, 'L' a link and a note,
// 'x' a null and a dangling /Annots entry, 'X' those and a note.
std::vector<FixturePage> pagesOf(const std::string& kinds) {
  std::vector<FixturePage> pages(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    switch (kinds[i]) {
      case 'n':
        pages[i].annots = {kNote};
        break;
      case 'l':
        pages[i].annots = {kLink, kLink};
        break;
      case 'w':
        pages[i].annots = {kWidget};
        break;
      case 'f':
        pages[i].annots = {kForm};
        break;
      case 'L':
        pages[i].annots = {kLink, kNote};
        break;
      case 'x':
        pages[i].annots = {"null", "999 0 R"};
        break;
      case 'X':
        pages[i].annots = {"null", "999 0 R", kNote};
        break;
      default:
        break;
    }
  }
  return pages;
}

TEST_F(EmptyPages, DeletesEachRunOfPagesWithoutContentInOneCallFromTheEnd) {
  struct Case {
    const char* name;
    const char* pages;
    std::vector<std::string> calls;
    std::vector<int> kept;  // fixture page numbers, from 1
    const char* last;       // the last note
  };
  const Case cases[] = {
      {"content on the second and the fourth of five", ".n.n.", {"4-4", "2-2", "0-0"}, {2, 4}, "Processing ended."},
      {"content on the first of four", "n...", {"1-3"}, {1}, "Processing ended."},
      {"content on the last of four", "...n", {"0-2"}, {4}, "Processing ended."},
      {"links and widgets count as nothing", "lLw.n", {"2-3", "0-0"}, {2, 5}, "Processing ended."},
      {"a page with only a Form annotation stays", "f.n", {"1-1"}, {1, 3}, "Processing ended."},
      {"every page has content", "nLn", {}, {1, 2, 3}, "Processing ended."},
      {"only links, widgets and Form annotations", "lwf.", {}, {1, 2, 3, 4}, "Not Annots"},
      {"one page", ".", {}, {1}, "Not pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(pagesOf(c.pages));
    EXPECT_FALSE(run(&Delete_no_annot_pages).stopped());
    EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, c.last}));
    EXPECT_EQ(deletions(), c.calls);
    EXPECT_EQ(host::pdf::pageCount(*h, doc), static_cast<std::int32_t>(c.kept.size()));
    EXPECT_EQ(h->views().state().pageCount, static_cast<std::int32_t>(c.kept.size()));
    std::string out = save();
    EXPECT_EQ(qmtest::fixturePageNumbers(out), c.kept);
    for (int n = 1; n <= static_cast<int>(std::string(c.pages).size()); ++n) {
      bool keptPage = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
      EXPECT_EQ(qmtest::fileMentions(out, "(Fixture page " + std::to_string(n) + ")"), keptPage) << "page " << n;
    }
  }
}

TEST_F(EmptyPages, TheRefusalsComeAfterTheNotice) {
  start(pagesOf(".n"), -1);
  run(&Delete_no_annot_pages);
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, "Not page"}));
  h->views().close();
  h->notes().clear();
  run(&Delete_no_annot_pages);
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, "Not Active document"}));
  EXPECT_TRUE(calls(EntryId::PDModel_deletePages).empty());
}

// Stands for a host that finds the annotation the gate counted not valid.
hostapi::Bool16 neverValid(hostapi::Annot) { return hostapi::kFalse; }

TEST_F(EmptyPages, NoPageWithContentInTheSecondPassDeletesNothing) {
  start(pagesOf(".n."));
  h->tables().implement<EntryId::PDModel_annotIsValid>(&neverValid);
  EXPECT_FALSE(run(&Delete_no_annot_pages).stopped());
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, "Not Annots"}));
  EXPECT_TRUE(calls(EntryId::PDModel_deletePages).empty());
  EXPECT_EQ(qmtest::fixturePageNumbers(save()), (std::vector<int>{1, 2, 3}));
}

// Entries of /Annots that are no annotation are skipped by both passes.
TEST_F(EmptyPages, NullAndDanglingEntriesAreNoContentAndStopNothing) {
  start(pagesOf("nxX"));
  EXPECT_FALSE(run(&Delete_no_annot_pages).stopped());
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{kLegalNotice, "Processing ended."}));
  EXPECT_EQ(qmtest::fixturePageNumbers(save()), (std::vector<int>{1, 3}));
}

TEST_F(EmptyPages, EveryPageIsReleasedBeforeTheNextIsAcquired) {
  start(pagesOf("n.l.n"));  // pages 2 to 4 are one run: a link is no content
  run(&Delete_no_annot_pages);
  int held = 0;
  for (const host::CallRecord& call : h->log().records()) {
    if (call.id == EntryId::PDModel_acquirePage) {
      EXPECT_EQ(held, 0) << call.text();
      ++held;
    }
    if (call.id == EntryId::PDModel_releasePage) --held;
    if (call.id == EntryId::PDModel_deletePages) {
      EXPECT_EQ(held, 0) << call.text();
    }
  }
  EXPECT_EQ(held, 0);
  EXPECT_EQ(deletions(), (std::vector<std::string>{"1-3"}));
}

// Every node's /Count against the pages under it; the number of pages.
long long checkCounts(QPDFObjectHandle node, int depth = 0) {
  if (depth > 10) ADD_FAILURE() << "too deep";
  if (!node.getKey("/Kids").isArray()) return 1;
  long long pages = 0;
  for (QPDFObjectHandle kid : node.getKey("/Kids").getArrayAsVector()) pages += checkCounts(kid, depth + 1);
  EXPECT_EQ(node.getKey("/Count").getIntValue(), pages) << node.unparse();
  return pages;
}

// The host's deletion on its own, on a tree of one node so wide that it is
// split first: ranges anywhere, the pages that stay in order, the counts right.
TEST_F(EmptyPages, TheHostDeletesRangesOfAWidePageTree) {
  start(qmtest::plainPages(700));
  auto deletePages = qmtest::entry<EntryId::PDModel_deletePages>(*h);
  std::vector<int> expected;
  for (int i = 1; i <= 700; ++i) expected.push_back(i);
  for (auto [first, last] : std::vector<std::pair<int, int>>{{690, 699}, {0, 0}, {100, 399}, {5, 5}}) {
    EXPECT_EQ(qmtest::raisedCode(*h, [&] { deletePages(doc, first, last, nullptr, nullptr); }), 0);
    expected.erase(expected.begin() + first, expected.begin() + last + 1);
  }
  EXPECT_EQ(host::pdf::pageCount(*h, doc), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(h->views().state().pageCount, static_cast<std::int32_t>(expected.size()));
  std::string out = save();
  EXPECT_EQ(qmtest::fixturePageNumbers(out), expected);
  QPDF q;
  q.processFile(out.c_str());
  EXPECT_EQ(checkCounts(q.getRoot().getKey("/Pages")), static_cast<long long>(expected.size()));
}

// A tree of two levels whose inner nodes have no /Parent and one page whose
// /Parent names the wrong node, as damaged files have them: the host finds
// each page's place from the tree itself.
TEST_F(EmptyPages, TheHostDeletesPagesOfATreeWithoutParentLinks) {
  qmtest::makePdf(path("flat.pdf"), qmtest::plainPages(6));
  QPDF q;
  q.processFile(path("flat.pdf").c_str());
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  QPDFObjectHandle root = q.getRoot().getKey("/Pages");
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (int n = 0; n < 2; ++n) {
    QPDFObjectHandle node = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 3 >>"));
    node.replaceKey("/Kids", QPDFObjectHandle::newArray(
                                 std::vector<QPDFObjectHandle>(pages.begin() + 3 * n, pages.begin() + 3 * n + 3)));
    for (int i = 3 * n; i < 3 * n + 3; ++i) pages[static_cast<std::size_t>(i)].replaceKey("/Parent", node);
    kids.appendItem(node);
  }
  pages[4].replaceKey("/Parent", root);
  root.replaceKey("/Kids", kids);
  const std::string written = path("nested.pdf");  // the writer keeps the name until it writes
  QPDFWriter w(q, written.c_str());
  w.write();

  open(path("nested.pdf"));
  auto deletePages = qmtest::entry<EntryId::PDModel_deletePages>(*h);
  EXPECT_EQ(qmtest::raisedCode(*h, [&] { deletePages(doc, 4, 4, nullptr, nullptr); }), 0);
  EXPECT_EQ(qmtest::raisedCode(*h, [&] { deletePages(doc, 0, 2, nullptr, nullptr); }), 0);
  std::string out = save();
  EXPECT_EQ(qmtest::fixturePageNumbers(out), (std::vector<int>{4, 6}));
  QPDF back;
  back.processFile(out.c_str());
  EXPECT_EQ(checkCounts(back.getRoot().getKey("/Pages")), 2);
  // The node left empty went with its last page.
  EXPECT_EQ(back.getRoot().getKey("/Pages").getKey("/Kids").getArrayNItems(), 1);
}

TEST_F(EmptyPages, TheHostRefusesBadRangesAndKeepsOnePage) {
  start(qmtest::plainPages(3));
  auto deletePages = qmtest::entry<EntryId::PDModel_deletePages>(*h);
  struct Case {
    const char* name;
    std::int32_t first, last;
    std::int32_t code;
  };
  const Case cases[] = {
      {"before the first page", -1, 0, host::kErrBadPageIndex},
      {"past the last page", 1, 3, host::kErrBadPageIndex},
      {"first after last", 2, 1, host::kErrBadPageIndex},
      {"every page", 0, 2, host::kErrBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qmtest::raisedCode(*h, [&] { deletePages(doc, c.first, c.last, nullptr, nullptr); }), c.code);
    EXPECT_EQ(host::pdf::pageCount(*h, doc), 3);
  }
  EXPECT_EQ(qmtest::fixturePageNumbers(save()), (std::vector<int>{1, 2, 3}));
}

// No error frame: a failing host call ends the command and the host reports
// it; deletions made until then stay made, and the host's page count matches
// the document.
TEST_F(EmptyPages, EveryFailingHostCallEndsTheCommandAndTheHostReportsIt) {
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      start(pagesOf(".n.n."), 0, false);
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      run(&Delete_no_annot_pages);
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      EXPECT_TRUE(h->lastCommand().reachedHost);
      const std::vector<std::string>& notes = qmtest::notes(*h);
      ASSERT_FALSE(notes.empty());
      EXPECT_EQ(notes.back().rfind("injected fault in ", 0), 0u) << notes.back();
      EXPECT_EQ(notes.size(), k == 1 ? 1u : 2u);
      std::int32_t left = host::pdf::pageCount(*h, doc);
      EXPECT_EQ(static_cast<std::int32_t>(qmtest::fixturePageNumbers(save()).size()), left);
      h.reset();
      ASSERT_LT(k, 300);
    }
    EXPECT_GT(k, 30);
    EXPECT_EQ(qmtest::notes(*h).back(), "Processing ended.");
  }
}

}  // namespace
