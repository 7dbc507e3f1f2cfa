// The contents export through the host: the contents list it leaves beside
// the document, byte for byte, what it calls, and how it ends when a host
// call fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/reports/contents_fixture.h"

namespace {

using contents::annot;
using contents::annotWithout;
using contents::Bytes;
namespace fs = std::filesystem;
using contents::heading;
using contents::record;
using contents::units;
using contents::widen;
using hostapi::EntryId;

const char kEnded[] = "Processing ended.";
const char kFailed[] = "error F_Export_annot function";

qmtest::FixturePage pageOf(const std::vector<std::string>& annots) {
  qmtest::FixturePage p;
  p.annots = annots;
  return p;
}

class ContentsExport : public contents::ContentsHost {
 protected:
  void exportContents() {
    h->runCommand(&F_Export_annot, nullptr);
    EXPECT_FALSE(h->lastCommand().stopped()) << h->lastCommand().stopDetail;
  }
  int count(EntryId entry) const { return static_cast<int>(qmtest::callsOf(*h, entry).size()); }
};

TEST_F(ContentsExport, NumbersTheWrittenAnnotationsOfEachPage) {
  start({pageOf({annotWithout("Text"), annot("Text", "<p>one</p>"), annot("FreeText", "<p>&#13;</p>"),
                 annot("Square", "<p>two</p>")}),
         pageOf({annot("Text", "<body></body>"), annot("Highlight", "<p>three</p>")}), pageOf({})},
        1);
  exportContents();
  EXPECT_EQ(report(), contents::head() + heading(1, 1) + record(widen("one")) + heading(1, 2) + record(widen("two")) +
                          heading(2, 1) + record(widen("three")));
  EXPECT_EQ(notes(), std::vector<std::string>{kEnded});
  EXPECT_EQ(h->views().state().page, 0) << "the view goes back to the first page";
  EXPECT_EQ(count(EntryId::AcroSupport_fileOpen), 1);
  EXPECT_EQ(count(EntryId::AcroSupport_fileClose), 1);
}

TEST_F(ContentsExport, NothingToWriteCreatesNoReport) {
  start({pageOf({annotWithout("Text"), annot("FreeText", "<body><p></p></body>"), annot("Text", "no mark-up"),
                 annot("Square", "<p>&#13;</p>"), annot("Text", "<p>&#;</p>")})},
        0);
  exportContents();
  EXPECT_FALSE(reportExists());
  EXPECT_EQ(notes(), std::vector<std::string>{kEnded});
  EXPECT_EQ(count(EntryId::AcroSupport_fileOpen) + count(EntryId::AcroSupport_fileClose), 0);
}

// The view calls of a page with an invalid and a valid annotation, in order.
TEST_F(ContentsExport, InvalidAnnotationIsNotShownNorReadButItsUpdateEnds) {
  start({pageOf({"null", annot("Text", "<p></p>")})});
  exportContents();
  std::vector<EntryId> viewCalls;
  for (const host::CallRecord& call : h->log().records())
    if (call.id == EntryId::AcroView_pageViewGoTo || call.id == EntryId::AcroView_pageViewBeginUpdate ||
        call.id == EntryId::AcroView_pageViewEndUpdate || call.id == EntryId::AcroView_pageViewDrawNow ||
        call.id == EntryId::PDModel_annotObject)
      viewCalls.push_back(call.id);
  const std::vector<EntryId> expected = {// the invalid annotation
                                         EntryId::AcroView_pageViewEndUpdate, EntryId::AcroView_pageViewDrawNow,
                                         // the valid one
                                         EntryId::AcroView_pageViewGoTo, EntryId::AcroView_pageViewBeginUpdate,
                                         EntryId::AcroView_pageViewDrawNow, EntryId::PDModel_annotObject,
                                         EntryId::AcroView_pageViewDrawNow, EntryId::AcroView_pageViewEndUpdate,
                                         EntryId::AcroView_pageViewDrawNow,
                                         // back to the first page
                                         EntryId::AcroView_pageViewGoTo};
  EXPECT_EQ(viewCalls, expected);
  EXPECT_EQ(notes(), std::vector<std::string>{kEnded});
}

TEST_F(ContentsExport, RefusedTextLeavesItsHeadingAndTheNextFollows) {
  // 2047 characters make 4096 bytes with the mark: refused; 2046 are written.
  start({pageOf({annot("Text", "<p>" + Bytes(2047, 'x') + "</p>"), annot("Text", "<p>" + Bytes(2046, 'y') + "</p>"),
                 annot("Text", "<p>after</p>")})});
  exportContents();
  EXPECT_EQ(report(), contents::head() + heading(1, 1) + heading(1, 2) + record(widen(Bytes(2046, 'y'))) +
                          heading(1, 3) + record(widen("after")));
  EXPECT_EQ(notes(), (std::vector<std::string>{"Not overflow1", kEnded}));
}

TEST_F(ContentsExport, RichTextBeyondItsBufferIsRefusedAfterItsHeading) {
  // Rich text of 4095 bytes fits the buffer with its zero; one byte more does not.
  auto padded = [](std::size_t size) { return "<p>x<" + Bytes(size - 6, 'z') + ">"; };
  qmtest::makePdf(path("plan.pdf"), {pageOf({annot("Text", padded(4095)), annot("Text", padded(4096)),
                                             annotWithout("Square"), annot("Text", "<p>end</p>")})});
  contents::richTextAsStream(path("plan.pdf"), 0, 2, padded(5000));
  start({}, 0, true, false);
  exportContents();
  EXPECT_EQ(report(), contents::head() + heading(1, 1) + record(widen("x")) + heading(1, 2) + heading(1, 3) +
                          heading(1, 4) + record(widen("end")));
  EXPECT_EQ(notes(), (std::vector<std::string>{"Not overflow1", "Not overflow1", kEnded}));
}

// A stream the host cannot decode is said so in the report under its
// heading, and the export goes on.
TEST_F(ContentsExport, AStreamThatCannotBeDecodedIsNotedAndTheRunGoesOn) {
  qmtest::makePdf(path("plan.pdf"),
                  {pageOf({annot("Text", "<p>one</p>"), annot("Text", "<p>x</p>"), annot("Text", "<p>two</p>")})});
  {
    QPDF q;
    q.processFile(path("plan.pdf").c_str());
    QPDFObjectHandle page = q.getAllPages().at(0);
    QPDFObjectHandle a = page.getKey("/Annots").getArrayItem(1);
    QPDFObjectHandle broken = QPDFObjectHandle::newStream(&q);
    broken.replaceStreamData("this is no deflated data", QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    a.replaceKey("/RC", broken);
    const std::string target = path("broken.pdf");  // the writer keeps the name until it writes
    QPDFWriter w(q, target.c_str());
    w.setStreamDataMode(qpdf_s_preserve);
    w.write();
  }
  fs::rename(path("broken.pdf"), path("plan.pdf"));
  start({}, 0, true, false);
  exportContents();
  const Bytes written = report();
  const Bytes before = contents::head() + heading(1, 1) + record(widen("one")) + heading(1, 2) +
                       widen("(The rich text cannot be read: ");
  EXPECT_EQ(written.substr(0, before.size()), before);
  const Bytes after = widen(")") + contents::kLineEnd + contents::kLineEnd + heading(1, 3) + record(widen("two"));
  ASSERT_GT(written.size(), before.size() + after.size());
  EXPECT_EQ(written.substr(written.size() - after.size()), after);
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[1], kEnded);
  EXPECT_EQ(written.substr(before.size(), 2 * notes()[0].size()), widen(notes()[0]));
}

// Annotations of several subtypes with 8-bit and UTF-16BE rich text, as a
// string or a compressed stream; values of other types are no rich text.
TEST_F(ContentsExport, ReportHoldsTheTextOfEverySubtypeAndEncoding) {
  const Bytes japanese = "\xFE\xFF" + units(
                                          u"<body><p>\u65E5\u672C\u8A9E\u306E&#12486;\u30AD\u30B9\u30C8</p>"
                                          u"<p>\uFF08\u5168\u89D2\uFF09\uFF1C\uFF21\uFF1E&amp;</p></body>");
  const Bytes fullWidth = "\xFE\xFF" + units(u"<p>\uFF21\uFF22\uFF23\r\n\uFF11\uFF12\uFF13</p>");
  const Bytes streamed = "\xFE\xFF" + units(u"<p>\u30B9\u30C8\u30EA\u30FC\u30E0</p>");
  qmtest::makePdf(path("plan.pdf"),
                  {pageOf({annot("Text", "<body><p>Caf\xE9 &amp; cr&egrave;me</p></body>"), annot("FreeText", japanese),
                           "<< /Type /Annot /Subtype /Circle /Rect [0 0 9 9] /RC /NotRichText >>",
                           "<< /Type /Annot /Subtype /Ink /Rect [0 0 9 9] /RC 42 >>", annot("Highlight", fullWidth),
                           annotWithout("Square")}),
                   pageOf({annotWithout("Square")})});
  contents::richTextAsStream(path("plan.pdf"), 0, 5, "<p>boxed\r\ntext</p>");
  contents::richTextAsStream(path("plan.pdf"), 1, 0, streamed);
  start({}, 0, true, false);
  exportContents();
  EXPECT_EQ(report(), contents::head() + heading(1, 1) + record(widen("Caf\xE9 & cr&egrave;me")) + heading(1, 2) +
                          record(units(u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\r\n"
                                       u"\uFF08\u5168\u89D2\uFF09\uFF1C\uFF21\uFF1E&")) +
                          heading(1, 3) + record(units(u"\uFF21\uFF22\uFF23\r\n\uFF11\uFF12\uFF13")) + heading(1, 4) +
                          record(widen("boxed\r\ntext")) + heading(2, 1) +
                          record(units(u"\u30B9\u30C8\u30EA\u30FC\u30E0")));
  EXPECT_EQ(notes(), std::vector<std::string>{kEnded});
  // Every value was looked at; only strings and streams were read.
  EXPECT_EQ(count(EntryId::Cos_objType), 7);
  EXPECT_EQ(count(EntryId::Cos_stringValue), 3);
  EXPECT_EQ(count(EntryId::Cos_streamRead), 2);
}

TEST_F(ContentsExport, NoViewOrAProtectedDocumentLeavesEverythingAlone) {
  start({pageOf({annot("Text", "<p>one</p>")})});
  h->views().close();
  h->runCommand(&F_Export_annot, nullptr);
  EXPECT_EQ(notes(), std::vector<std::string>{"Not Active document"});
  EXPECT_EQ(h->log().size(), 2u);  // asked for the view, said so
  h->shutdown();
  h.reset();

  qmtest::FixtureLock lock;
  lock.ownerPassword = "owner";
  qmtest::makeEncryptedPdf(path("plan.pdf"), {pageOf({annot("Text", "<p>one</p>")})}, lock);
  start({}, 0, true, false);
  exportContents();
  EXPECT_EQ(notes(), std::vector<std::string>{"In this document, it is protected by security.\nPlease remove security "
                                              "before invoking this command."});
  EXPECT_EQ(count(EntryId::PDModel_pageCount), 0);
  EXPECT_FALSE(reportExists());
}

TEST_F(ContentsExport, ReportThatCannotBeCreatedIsTriedForEveryRecord) {
  start({pageOf({annot("Text", "<p>one</p>"), annot("Text", "<p>two</p>")})});
  fs::create_directory(reportPath());
  exportContents();
  std::vector<std::string> expected(4, "Failed to create check annot text file.");
  expected.push_back(kEnded);
  EXPECT_EQ(notes(), expected);
  EXPECT_EQ(count(EntryId::AcroSupport_fileClose), 0);
}

// Stands for a disk that fills up as the report is closed: the file is closed
// all the same and the close raises.
void closeThenFail(hostapi::File file) {
  host::Host::active().files().close(file);
  throw host::HostError(host::kErrWriteFailed);
}

TEST_F(ContentsExport, ReportWhoseCloseFailsEndsWithTheCommandsAlert) {
  start({pageOf({annot("Text", "<p>one</p>")})});
  h->tables().implement<EntryId::AcroSupport_fileClose>(&closeThenFail);
  h->runCommand(&F_Export_annot, nullptr);
  EXPECT_EQ(h->lastCommand().stopCode, host::kErrWriteFailed);
  EXPECT_FALSE(h->lastCommand().reachedHost);
  EXPECT_EQ(notes(), std::vector<std::string>{kFailed});
  EXPECT_EQ(report(), contents::head() + heading(1, 1) + record(widen("one")));
}

// The k-th host call of the command fails, for k = 1, 2, ... until a run
// meets no fault: once (transient), and from that call on (persistent, so
// the clean-up fails too). Whenever a fault was injected, the run ended in
// one of three ways, each with the notes that say so:
// - the writer's own frame, or the frame around a stream's read, caught it:
//   the host's message, and the command went on to "Processing ended.";
// - the command's frame caught it: its alert alone, after the page was
//   released and the report closed;
// - it reached the host's frame (a call outside the command's frame, or the
//   clean-up failing too): the host's report alone.
TEST_F(ContentsExport, EveryFailingHostCallEndsInOneKnownWay) {
  const std::vector<qmtest::FixturePage> pages = {
      pageOf({annot("Text", "<p>one</p>"), "null", annot("Square", "<p>two</p>")}),
      pageOf({annotWithout("Text"), annot("FreeText", "\xFE\xFF" + units(u"<p>\u3042</p>"))})};
  qmtest::makePdf(path("plan.pdf"), pages);
  contents::richTextAsStream(path("plan.pdf"), 1, 0, "<p>streamed</p>");
  int handledInside = 0, caughtByCommand = 0, reachedHost = 0;
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      fs::remove(reportPath());
      start({}, 1, false, false);
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      h->runCommand(&F_Export_annot, nullptr);
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      const host::CommandOutcome& outcome = h->lastCommand();
      const std::vector<std::string>& shown = notes();
      ASSERT_FALSE(shown.empty());
      if (!outcome.stopped()) {
        ++handledInside;
        EXPECT_FALSE(persistent);
        EXPECT_EQ(outcome.handledInside, 1);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), host::errorMessage(host::kErrDamaged)), 1);
        EXPECT_EQ(shown.back(), kEnded);
      } else {
        EXPECT_EQ(outcome.stopCode, host::kErrDamaged);
        ASSERT_EQ(shown.size(), 1u) << shown.back();
        if (outcome.reachedHost) {
          ++reachedHost;
          EXPECT_EQ(shown[0].rfind("injected fault in ", 0), 0u) << shown[0];
        } else {
          ++caughtByCommand;
          EXPECT_EQ(shown[0], kFailed);
        }
      }
      if (!persistent) {
        EXPECT_EQ(h->counts().heldPages, 0);
        EXPECT_EQ(h->counts().openFiles, 0);
        EXPECT_EQ(h->views().state().leftOpen, 0) << "an update bracket left open";
        h->shutdown();
        qmtest::expectNothingHeld(*h);
      }
      h.reset();  // what a failed clean-up left held dies with the host
      ASSERT_LT(k, 400);
    }
    EXPECT_GT(k, 60);  // the command makes more calls than that on two pages
    EXPECT_EQ(notes(), std::vector<std::string>{kEnded});
    EXPECT_FALSE(h->lastCommand().stopped());
    h->shutdown();
    qmtest::expectNothingHeld(*h);
    h.reset();
  }
  // Each way was met.
  EXPECT_GT(handledInside, 0);
  EXPECT_GT(caughtByCommand, 0);
  EXPECT_GT(reachedHost, 0);
}

}  // namespace
