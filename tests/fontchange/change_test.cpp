// The font change command through the host on fixture documents: the
// outcome of every kind of annotation, its error list byte for byte, the
// grown rectangles, the summary, what the saved file holds and shows, and
// how the command ends when a host call fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "host/pdf/documents.h"
#include "host/pdf/richtext_sync.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"
#include "tests/reports/report_host.h"

namespace {

namespace fs = std::filesystem;
using qmtest::asReported;
using qmtest::errorListHead;
using qmtest::errorListRecord;
using qmtest::hexString;
using qmtest::utf16;
using qmtest::widened;

const char kSettings[] =
    "[global]\n"
    "check font 1=MS Gothic\n"
    "not change font 1=serif\n"
    "change font=Arial\n"
    "add Rect top=10\n"
    "add Rect right=20\n"
    "out change text=1\n"
    "out error text=1\n"
    "title normal change=changed\n"
    "title font error=font error\n"
    "title character error=char error\n"
    "title font and character error=font and char error\n";

// A FreeText annotation with a rich text (as a PDF string) and contents.
std::string freeText(const std::string& rcString, const std::string& contentsString,
                     const std::string& rect = "[100 650 300 700]") {
  std::string a = "<< /Type /Annot /Subtype /FreeText /Rect " + rect + " /DA (/Helv 12 Tf 0 g)";
  if (!contentsString.empty()) a += " /Contents " + contentsString;
  if (!rcString.empty()) a += " /RC " + rcString;
  return a + " >>";
}

std::string paragraph(const std::string& style, const std::string& text) {
  return "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p style=\"" + style + "\">" + text +
         "</p></body>";
}

// The rich texts of the outcomes fixture, as read and as rewritten.
const std::string kNormal = paragraph("font-size:12pt;font-family:Helvetica", "Hello");
const std::string kNormalNew = paragraph("font-size:12pt;font-family:Arial", "Hello");
const std::string kCheck = paragraph("font-family:'MS Gothic'", "Check");
const std::string kHigh = paragraph("font-family:Helvetica", "&#12354;");
std::string blueSpan(const std::string& font, const std::string& text) {
  return "<span style=\"font-family:" + font + ";color:#0000FF\">" + text + "</span>";
}
const std::string kFullwidth = paragraph("font-size:12pt", blueSpan("Helvetica", "&#65313;") + "<span>!</span>");
// After the contents became "A": the host's rich text follows them, in the
// first span, whose font list the second scan then rewrites.
const std::string kFullwidthSynced = paragraph("font-size:12pt", blueSpan("Helvetica", "A"));
const std::string kFullwidthNew = paragraph("font-size:12pt", blueSpan("Arial", "A"));
const std::string kBoth = paragraph("font-family:'MS Gothic'", "&#12354;");
const std::string kWide = utf16(paragraph("font-family:Times", "Hi"));
const std::string kWideNew = utf16(paragraph("font-family:Arial", "Hi"));
const std::string kOverflow = "<p>" + std::string(4094 - 7, 'x') + "</p>";

std::vector<qmtest::FixturePage> outcomePages() {
  std::vector<qmtest::FixturePage> pages(2);
  pages[0].annots = {
      freeText(hexString(kNormal), "(Hello)"),
      freeText(hexString(kCheck), "(Check)"),
      freeText(hexString(kHigh), "<FEFF3042>"),
      freeText(hexString(kFullwidth), "<FEFFFF21>"),
      freeText(hexString(kBoth), "<FEFF3042>"),
      freeText("", "(no rich text)"),
      "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /RC (font-family:Helvetica\") >>",
      "null",
  };
  pages[1].annots = {freeText(hexString(kWide), "(Hi)"), freeText(hexString(kOverflow), "(long)")};
  return pages;
}

class ChangeFont : public qmtest::ReportHost {
 protected:
  void run() { h->runCommand(&Change_freetext_font, nullptr); }
  std::string report() { return qmtest::readFile(errorListPath()); }
  int calls(hostapi::EntryId id) const { return static_cast<int>(qmtest::callsOf(*h, id).size()); }
};

TEST_F(ChangeFont, EachKindOfAnnotationTakesItsOutcome) {
  qmtest::writeSettingsFile(kSettings);
  start(outcomePages());
  run();
  EXPECT_FALSE(h->lastCommand().stopped());
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"3 errors. Please check an error text."}));

  std::string expected =
      errorListHead() +
      // page 1: a normal change, a font error, a character error, a cleared
      // character error (its texts those of the second read), both errors
      errorListRecord("", widened("====== Change ,Page = 1 ======")) +
      errorListRecord(asReported(kNormal), asReported(kNormalNew)) +
      errorListRecord(widened("------ Error = font ,Page = 1 ------"), asReported(kCheck)) +
      errorListRecord(widened("------ Error = character ,Page = 1 ------"), asReported(kHigh)) +
      errorListRecord("", widened("====== Change ,Page = 1 ======")) +
      errorListRecord(asReported(kFullwidthSynced), asReported(kFullwidthNew)) +
      errorListRecord(widened("------ Error = font and character ,Page = 1 ------"), asReported(kBoth)) +
      // page 2: a UTF-16BE change, written without its mark, and an overflow
      errorListRecord("", widened("====== Change ,Page = 2 ======")) +
      errorListRecord(asReported(kWide), asReported(kWideNew)) +
      errorListRecord(widened("------ Error = text over flow ,Page = 2 ------"), "");
  EXPECT_EQ(report(), expected);

  std::vector<std::vector<qmtest::SavedAnnot>> a = qmtest::readAnnots(saved());
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(a[0].size(), 7u);  // the null entry is no annotation
  const std::vector<double> grown{100, 650, 320, 710}, same{100, 650, 300, 700};
  struct Expect {
    std::string rc, title;
    std::vector<double> rect;
  };
  const Expect page1[6] = {{kNormalNew, "changed", grown},       {kCheck, "font error", same},
                           {kHigh, "char error", same},          {kFullwidthNew, "changed", grown},
                           {kBoth, "font and char error", same}, {"", "", same}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[0][i].rc, page1[i].rc);
    EXPECT_EQ(a[0][i].title, page1[i].title);
    EXPECT_EQ(a[0][i].rect, page1[i].rect);
  }
  EXPECT_EQ(a[0][3].contents, std::string("\xFE\xFF\0A", 4));  // the full-width A became A
  EXPECT_EQ(a[0][2].contents, std::string("\xFE\xFF\x30\x42", 4));
  EXPECT_EQ(a[0][6].title, "");  // the Text annotation is not looked at
  ASSERT_EQ(a[1].size(), 2u);
  EXPECT_EQ(a[1][0].rc, kWideNew);
  EXPECT_EQ(a[1][0].rect, grown);
  EXPECT_EQ(a[1][1].rc, kOverflow);
  EXPECT_EQ(a[1][1].rect, same);
  EXPECT_EQ(a[1][1].title, "");
  // The changed ones show their text in the font the new rich text names.
  EXPECT_TRUE(a[0][0].hasAppearance);
  EXPECT_NE(a[0][0].appearance.find("/Helv 12 Tf"), std::string::npos) << a[0][0].appearance;
  EXPECT_NE(a[0][0].appearance.find("(Hello) Tj"), std::string::npos) << a[0][0].appearance;
  EXPECT_NE(a[0][0].appearance.find("0 0 220 60 re"), std::string::npos) << a[0][0].appearance;
  EXPECT_NE(a[0][3].appearance.find("(A) Tj"), std::string::npos) << a[0][3].appearance;
  EXPECT_FALSE(a[0][1].hasAppearance);  // refused ones are not redrawn
}

TEST_F(ChangeFont, TheViewVisitsPagesWithFreeTextAndBracketsEveryChange) {
  qmtest::writeSettingsFile(kSettings);
  start(outcomePages(), true);
  run();
  std::vector<host::CallRecord> goTo = qmtest::callsOf(*h, hostapi::EntryId::AcroView_pageViewGoTo);
  ASSERT_EQ(goTo.size(), 3u);
  EXPECT_EQ(goTo[0].args[1], "0");
  EXPECT_EQ(goTo[1].args[1], "1");
  EXPECT_EQ(goTo[2].args[1], "0");  // back to the first page at the end
  // Six FreeText annotations on page 1, two on page 2: one update each.
  EXPECT_EQ(calls(hostapi::EntryId::AcroView_pageViewBeginUpdate), 8);
  EXPECT_EQ(calls(hostapi::EntryId::AcroView_pageViewEndUpdate), 8);
  // Every annotation, FreeText or not, valid or not, gets a redraw after it.
  EXPECT_GE(calls(hostapi::EntryId::AcroView_pageViewDrawNow), 10);
  int depth = 0, held = 0;
  for (const host::CallRecord& c : h->log().records()) {
    if (c.id == hostapi::EntryId::AcroView_pageViewBeginUpdate) ++depth;
    if (c.id == hostapi::EntryId::AcroView_pageViewEndUpdate) --depth;
    EXPECT_GE(depth, 0);
    EXPECT_LE(depth, 1);
    if (c.id == hostapi::EntryId::PDModel_acquirePage) {
      EXPECT_EQ(held++, 0);
    }
    if (c.id == hostapi::EntryId::PDModel_releasePage) --held;
    if (c.id == hostapi::EntryId::Cos_dictPut || c.id == hostapi::EntryId::PDModel_annotSetRect) {
      EXPECT_EQ(depth, 1);
    }
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(calls(hostapi::EntryId::AcroSupport_fileClose), 1);
}

struct GrowthCase {
  const char* name;
  int top, right;
  std::vector<double> once, twice;
};
const GrowthCase kGrowthCases[] = {
    {"TopAndRight", 10, 20, {100, 650, 320, 710}, {100, 650, 340, 720}},
    {"NegativeTopShrinks", -10, 20, {100, 650, 320, 690}, {100, 650, 340, 680}},
    {"ZeroLeavesTheSize", 0, 0, {100, 650, 300, 700}, {100, 650, 300, 700}},
};

// One FreeText listed twice on page 1 and again on page 2, one whose rich
// text is a compressed stream, and one whose stream is 10 MB decoded.
void makeSharedAndStreamed(const std::string& file) {
  QPDF q;
  q.emptyPDF();
  auto annot = [&](const std::string& rect) {
    return q.makeIndirectObject(QPDFObjectHandle::parse(freeText("", "(x)", rect)));
  };
  QPDFObjectHandle shared = annot("[100 650 300 700]");
  shared.replaceKey("/RC", QPDFObjectHandle::newString(kNormal));
  QPDFObjectHandle streamed = annot("[100 500 300 550]");
  streamed.replaceKey("/RC", QPDFObjectHandle::newStream(&q, kNormal));
  QPDFObjectHandle huge = annot("[100 400 300 450]");
  huge.replaceKey("/RC", QPDFObjectHandle::newStream(&q, std::string(10 << 20, ' ') + kNormal));
  std::vector<std::vector<QPDFObjectHandle>> lists = {{shared, streamed, shared}, {huge, shared}};
  for (const auto& list : lists) {
    QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (const QPDFObjectHandle& a : list) annots.appendItem(a);
    page.replaceKey("/Annots", annots);
    q.addPage(page, false);
  }
  QPDFWriter w(q, file.c_str());
  w.setStreamDataMode(qpdf_s_compress);
  w.write();
}

// An annotation reached twice is changed once; rich text in a stream is read
// like a string, with the same limit, and written back as a string.
TEST_F(ChangeFont, EveryAnnotationOnceAndRichTextStreamsRead) {
  qmtest::writeSettingsFile(kSettings);
  makeSharedAndStreamed(docPath());
  open();
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Processing ended."}));
  EXPECT_EQ(report(), errorListHead() + errorListRecord("", widened("====== Change ,Page = 1 ======")) +
                          errorListRecord(asReported(kNormal), asReported(kNormalNew)) +
                          errorListRecord("", widened("====== Change ,Page = 1 ======")) +
                          errorListRecord(asReported(kNormal), asReported(kNormalNew)) +
                          errorListRecord(widened("------ Error = text over flow ,Page = 2 ------"), ""));
  std::vector<std::vector<qmtest::SavedAnnot>> a = qmtest::readAnnots(saved());
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(a[0].size(), 3u);
  EXPECT_EQ(a[0][0].rect, (std::vector<double>{100, 650, 320, 710}));  // grown once
  EXPECT_EQ(a[0][0].rc, kNormalNew);
  EXPECT_TRUE(a[0][1].hasRc);  // now a string
  EXPECT_EQ(a[0][1].rc, kNormalNew);
  EXPECT_EQ(a[0][1].rect, (std::vector<double>{100, 500, 320, 560}));
  ASSERT_EQ(a[1].size(), 2u);
  EXPECT_FALSE(a[1][0].hasRc);  // the long stream stays as it was
  EXPECT_EQ(a[1][0].rect, (std::vector<double>{100, 400, 300, 450}));
  EXPECT_EQ(a[1][1].rect, (std::vector<double>{100, 650, 320, 710}));
}

// A name that would be spliced into the mark-up stops the run before it
// changes anything, with one alert.
TEST_F(ChangeFont, ANameHoldingMarkupIsRefused) {
  for (const char* line : {"change font=Arial\"><script>x</script>", "not change font 4=Sans <b>"}) {
    SCOPED_TRACE(line);
    std::string settings = kSettings;
    settings.replace(settings.find("change font=Arial\n"), 18, std::string(line) + "\n");
    qmtest::writeSettingsFile(settings);
    start(outcomePages(), true);
    run();
    ASSERT_EQ(qmtest::notes(*h).size(), 1u);
    EXPECT_NE(qmtest::notes(*h)[0].find("holds '\"', '<', '>' or '&'"), std::string::npos) << qmtest::notes(*h)[0];
    EXPECT_EQ(calls(hostapi::EntryId::PDModel_acquirePage), 0);
    EXPECT_FALSE(fs::exists(errorListPath()));
    finish();
  }
}

// The rewritten text is stored whole, a zero byte in it included.
TEST_F(ChangeFont, AZeroByteInEightBitRichTextIsNoEnd) {
  qmtest::writeSettingsFile(kSettings);
  const std::string rich = paragraph("font-family:Helvetica", std::string("a\0b", 3));
  qmtest::FixturePage page;
  page.annots = {freeText(hexString(rich), "(ab)")};
  start({page});
  run();
  std::vector<std::vector<qmtest::SavedAnnot>> a = qmtest::readAnnots(saved());
  ASSERT_EQ(a[0].size(), 1u);
  EXPECT_EQ(a[0][0].rc, paragraph("font-family:Arial", std::string("a\0b", 3)));
}

TEST_F(ChangeFont, RectanglesGrowOnEveryRun) {
  for (const GrowthCase& c : kGrowthCases) {
    SCOPED_TRACE(c.name);
    qmtest::writeSettingsFile("[global]\nadd Rect top=" + std::to_string(c.top) +
                              "\nadd Rect right=" + std::to_string(c.right) + "\n");
    std::vector<qmtest::FixturePage> pages(1);
    // A rich text without any font list still takes the normal change.
    pages[0].annots = {freeText("(<p>plain</p>)", "(plain)", "[100 700 300 650]")};
    start(pages);
    run();
    EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Processing ended."}));
    EXPECT_EQ(qmtest::readAnnots(saved("once.pdf"))[0][0].rect, c.once);
    run();
    EXPECT_EQ(qmtest::readAnnots(saved("twice.pdf"))[0][0].rect, c.twice);
    EXPECT_FALSE(fs::exists(errorListPath()));  // out change text is off
    finish();
  }
}

TEST_F(ChangeFont, GrowthBeyondTheFixedRangeSaturates) {
  qmtest::writeSettingsFile("[global]\nadd Rect top=40000\nadd Rect right=40000\n");
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {freeText("(<p>x</p>)", "(x)")};
  start(pages);
  run();
  std::vector<double> rect = qmtest::readAnnots(saved())[0][0].rect;
  ASSERT_EQ(rect.size(), 4u);
  // The top and the right at the most positive 16.16 value, not wrapped round.
  EXPECT_NEAR(rect[3], 32768.0, 0.01);
  EXPECT_NEAR(rect[2], 32768.0, 0.01);
}

TEST_F(ChangeFont, ADocumentWithoutFreeTextEndsWithProcessingEnded) {
  qmtest::writeSettingsFile(kSettings);
  std::vector<qmtest::FixturePage> pages(3);
  pages[1].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>"};
  start(pages, true);
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Processing ended."}));
  std::vector<host::CallRecord> goTo = qmtest::callsOf(*h, hostapi::EntryId::AcroView_pageViewGoTo);
  ASSERT_EQ(goTo.size(), 1u);
  EXPECT_EQ(goTo[0].args[1], "0");
  EXPECT_EQ(calls(hostapi::EntryId::AcroView_pageViewBeginUpdate), 0);
  EXPECT_EQ(calls(hostapi::EntryId::Cos_dictGet), 0);
  EXPECT_FALSE(fs::exists(errorListPath()));
}

TEST_F(ChangeFont, OverflowsAreReportedEvenWithErrorTextOffAndAreNoErrors) {
  qmtest::writeSettingsFile("[global]\nout error text=0\n");
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {freeText(hexString(kOverflow), "(a)"), freeText(hexString(kOverflow), "(b)")};
  start(pages);
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Processing ended."}));
  const std::string record = errorListRecord(widened("------ Error = text over flow ,Page = 1 ------"), "");
  EXPECT_EQ(report(), errorListHead() + record + record);
}

TEST_F(ChangeFont, ARewriteThatDoesNotFitLeavesTheAnnotationAndIsAnOverflow) {
  // Every one-letter name becomes a 255-letter one: 20 lists outgrow the block.
  qmtest::writeSettingsFile("[global]\nchange font=" + std::string(255, 'F') + "\n");
  std::string rich = "<p>";
  for (int i = 0; i < 20; ++i) rich += "<span style=\"font-family:A\">x</span>";
  rich += "</p>";
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {freeText(hexString(rich), "(x)")};
  start(pages);
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Processing ended."}));
  EXPECT_EQ(report(), errorListHead() + errorListRecord(widened("------ Error = text over flow ,Page = 1 ------"), ""));
  qmtest::SavedAnnot a = qmtest::readAnnots(saved())[0][0];
  EXPECT_EQ(a.rc, rich);
  EXPECT_EQ(a.rect, (std::vector<double>{100, 650, 300, 700}));
}

TEST_F(ChangeFont, ALongRewrittenTextKeepsTheChangeButItsTextsAreRefused) {
  // A UTF-16BE rich text near the limit doubles past 4095 bytes once its
  // one-letter font becomes "Arial": the heading stays, the texts are refused.
  std::string body = "<p style=\"font-family:A\">" + std::string(2015, 'x') + "</p>";
  std::string rich = utf16(body);
  ASSERT_EQ(rich.size(), 4090u);
  qmtest::writeSettingsFile("[global]\nout change text=1\n");
  std::vector<qmtest::FixturePage> pages(2);
  pages[0].annots = {freeText(hexString(rich), "(x)")};
  pages[1].annots = {freeText("(<p>y</p>)", "(y)")};
  start(pages);
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Not overflow2", "Processing ended."}));
  EXPECT_EQ(report(), errorListHead() + errorListRecord("", widened("====== Change ,Page = 1 ======")) +
                          errorListRecord("", widened("====== Change ,Page = 2 ======")) +
                          errorListRecord(asReported("<p>y</p>"), asReported("<p>y</p>")));
}

TEST_F(ChangeFont, AReportThatCannotBeCreatedAlertsPerRecordAndTheRunGoesOn) {
  qmtest::writeSettingsFile(kSettings);
  std::vector<qmtest::FixturePage> pages(1);
  for (int i = 0; i < 10; ++i) pages[0].annots.push_back(freeText(hexString(kCheck), "(c)"));
  start(pages);
  fs::create_directories(errorListPath());
  run();
  std::vector<std::string> expected(10, "Failed to create check annot text file.");
  expected.push_back("10 errors. Please check an error text.");
  EXPECT_EQ(qmtest::notes(*h), expected);
  std::vector<std::vector<qmtest::SavedAnnot>> annots = qmtest::readAnnots(saved());
  for (const qmtest::SavedAnnot& a : annots[0]) EXPECT_EQ(a.title, "font error");
}

TEST_F(ChangeFont, AnEmptyErrorTitleLeavesTheTitleButWritesTheRecord) {
  qmtest::writeSettingsFile("[global]\ncheck font 1=MS Gothic\nout error text=1\n");
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 50] /T (Mine) /RC " + hexString(kCheck) + " >>"};
  start(pages);
  run();
  EXPECT_EQ(report(),
            errorListHead() + errorListRecord(widened("------ Error = font ,Page = 1 ------"), asReported(kCheck)));
  EXPECT_EQ(qmtest::readAnnots(saved())[0][0].title, "Mine");
}

TEST_F(ChangeFont, ProtectedDocumentsAndMissingViewsAreRefused) {
  qmtest::writeSettingsFile(kSettings);
  start(qmtest::plainPages(1));
  h->views().close();
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Not Active document"}));
  finish();

  qmtest::FixtureLock lock;
  lock.ownerPassword = "owner";
  qmtest::makeEncryptedPdf(docPath(), outcomePages(), lock);
  open();
  run();
  EXPECT_EQ(qmtest::notes(*h),
            (std::vector<std::string>{"In this document, it is protected by security.\nPlease remove security before "
                                      "invoking this command."}));
  EXPECT_FALSE(fs::exists(errorListPath()));
}

TEST_F(ChangeFont, ANumberedDocumentKeepsEveryStampWhereItWas) {
  qmtest::writeSettingsFile(kSettings);
  start(qmtest::plainPages(3));
  ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
  std::string numbered = saved("numbered.pdf");
  finish();
  fs::copy_file(numbered, docPath("numbered.pdf"));
  open("numbered.pdf");
  run();
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Processing ended."}));
  std::vector<std::vector<qmtest::SavedAnnot>> a = qmtest::readAnnots(saved());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(a[i].size(), 1u);
    EXPECT_EQ(a[i][0].rect, (std::vector<double>{10, 757, 60, 782}));
    EXPECT_EQ(a[i][0].title, "Numbering");
  }
}

// Gives the first page's first annotation a rich text, as a plug-in would.
void Give_first_stamp_rich_text(void*) {
  DocView view = AcroView::activeDocView();
  Document doc = AcroView::docViewDocument(view);
  Page page = PDModel::acquirePage(doc, 0);
  CosObj dict = PDModel::annotObject(PDModel::annotAt(page, 0));
  CosObj rc = Cos::newString(PDModel::docCosDoc(doc), 0, "<p>1/2</p>", 10);
  Cos::dictPut(dict, Core::atomFromString("RC"), rc);
  PDModel::releasePage(page);
}

TEST_F(ChangeFont, GrowingOneOfTheSharedStampRectanglesMovesNoOther) {
  // Stamps made in one run share one rectangle array in the host.
  qmtest::writeSettingsFile("[global]\nadd Rect top=10\n");
  start(qmtest::plainPages(2));
  ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
  h->runCommand(&Give_first_stamp_rich_text, nullptr);
  ASSERT_FALSE(h->lastCommand().stopped()) << h->lastCommand().stopDetail;
  run();
  std::vector<std::vector<qmtest::SavedAnnot>> a = qmtest::readAnnots(saved());
  EXPECT_EQ(a[0][0].rect, (std::vector<double>{10, 757, 60, 792}));
  EXPECT_EQ(a[1][0].rect, (std::vector<double>{10, 757, 60, 782}));
}

TEST_F(ChangeFont, EveryFailingHostCallEndsCleanlyAndTheDocumentStillSaves) {
  qmtest::writeSettingsFile(kSettings);
  std::vector<qmtest::FixturePage> pages(2);
  pages[0].annots = {freeText(hexString(kNormal), "(Hello)"), freeText(hexString(kFullwidth), "<FEFFFF21>")};
  pages[1].annots = {freeText(hexString(kCheck), "(c)"), freeText(hexString(kOverflow), "(o)")};
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      start(pages, true);
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      run();
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      const host::CommandOutcome& outcome = h->lastCommand();
      const std::vector<std::string>& notes = qmtest::notes(*h);
      ASSERT_FALSE(notes.empty());
      if (outcome.stopped() && !outcome.reachedHost) {
        // Caught by the command's frame: its alert is the last word.
        if (!persistent) {
          EXPECT_EQ(notes.back(), "error Change_freetext_font function");
        }
      } else if (!outcome.stopped()) {
        // Caught by the writer's frame inside: the run went on to its summary.
        EXPECT_GT(outcome.handledInside, 0);
        EXPECT_EQ(notes.back(), "1 errors. Please check an error text.");
      }
      if (!persistent) {
        EXPECT_EQ(h->counts().heldPages, 0);
        EXPECT_EQ(h->counts().openBrackets, 0);
        int faultedClose = 0;
        for (const host::CallRecord& c : h->log().records())
          if (c.faulted && c.id == hostapi::EntryId::AcroSupport_fileClose) ++faultedClose;
        // A close that raised before the host did anything cannot be undone by the command.
        EXPECT_EQ(h->counts().openFiles, faultedClose);
        if (faultedClose == 0) {
          EXPECT_EQ(h->files().livePaths(), 0);
        }
      }
      // The document still saves whole.
      std::string out = dir + "/swept.pdf";
      host::pdf::saveDocument(*h, doc, out);
      EXPECT_EQ(qmtest::qpdfCheck(out), 0);
      h.reset();  // what a failed clean-up left held dies with the host
      ASSERT_LT(k, 400);
    }
    EXPECT_GT(k, 60);
    EXPECT_EQ(qmtest::notes(*h).back(), "1 errors. Please check an error text.");
    finish();
  }
}

// --- the host keeps rich text in step with contents ---

struct SyncCase {
  const char* name;
  std::string rich, contents;
  bool changed;
  std::string expected;
};
const SyncCase kSyncCases[] = {
    {"KeepsTheParagraphTag", "<body><p style=\"font-family:Arial\">old</p></body>", "new", true,
     "<body><p style=\"font-family:Arial\">new</p></body>"},
    {"BodyOnly", "<body dir=\"ltr\">old</body>", "x", true, "<body dir=\"ltr\">x</body>"},
    {"NeitherTag", "<span>old</span>", "x", false, ""},
    {"PreIsNoParagraph", "<body><pre>old</pre></body>", "x", true, "<body>x</body>"},
    {"QuotedGreaterThan", "<body><p title=\"a>b\">old</p></body>", "x", true, "<body><p title=\"a>b\">x</p></body>"},
    {"Escapes", "<p>", "a&b<c>d", true, "<p>a&amp;b&lt;c&gt;d</p></body>"},
    {"LineBreaks", "<p>", "a\r\nb\rc\nd", true, "<p>a&#13;b&#13;c&#13;d</p></body>"},
    {"Utf16ContentsInto8Bit", "<p>", std::string("\xFE\xFF\0A\x30\x42\xD8\x3D\xDE\x00\x01", 11), true,
     "<p>A&#12354;&#128512;</p></body>"},
    {"Latin1ContentsStayBytes", "<p>", "\xE9", true, "<p>\xE9</p></body>"},
    {"Utf16RichText", utf16("<body><p>old</p></body>"), std::string("\xFE\xFF\x30\x42\0&", 6), true,
     utf16("<body><p>") + std::string("\x30\x42", 2) + widened("&amp;</p></body>")},
    {"EightBitContentsIntoUtf16", utf16("<p>"), "\xE9<", true, utf16("<p>") + widened("\xE9&lt;</p></body>")},
    {"KeepsTheFirstSpanTag", "<body><p><span style=\"font-family:'MS Gothic';font-size:9pt\">old</span><span>x</span></p>",
     "new", true, "<body><p><span style=\"font-family:'MS Gothic';font-size:9pt\">new</span></p></body>"},
    {"SpanWithoutAParagraph", "<body><span dir=\"ltr\">old</span></body>", "x", true,
     "<body><span dir=\"ltr\">x</span></body>"},
    {"SpannerIsNoSpan", "<p><spanner>old</spanner></p>", "x", true, "<p>x</p></body>"},
    {"Utf16Span", utf16("<p><span style=\"font-family:Times\">old</span></p>"), "x", true,
     utf16("<p><span style=\"font-family:Times\">x</span></p></body>")},
};

class RichTextSync : public testing::TestWithParam<SyncCase> {};

TEST_P(RichTextSync, FollowsTheContents) {
  std::string out = "untouched";
  EXPECT_EQ(host::pdf::richTextForContents(GetParam().rich, GetParam().contents, out), GetParam().changed);
  EXPECT_EQ(out, GetParam().changed ? GetParam().expected : "untouched");
}

INSTANTIATE_TEST_SUITE_P(Cases, RichTextSync, testing::ValuesIn(kSyncCases),
                         [](const testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

// --- the saved file in a viewer ---

// The share of dark pixels in a region of a page rendered at 72 dpi (PPM).
double darkShare(const std::string& ppm, int x0, int y0, int x1, int y1) {
  int w = 0, hgt = 0, max = 0, pos = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &hgt, &max, &pos) != 3) return -1;
  std::size_t base = static_cast<std::size_t>(pos) + 1;
  int dark = 0, all = 0;
  for (int y = std::max(0, y0); y < std::min(hgt, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
      std::size_t p = base + 3 * (static_cast<std::size_t>(y) * w + x);
      if (p + 2 >= ppm.size()) return -1;
      ++all;
      if (static_cast<unsigned char>(ppm[p]) < 128) ++dark;
    }
  return all == 0 ? 0 : static_cast<double>(dark) / all;
}

TEST_F(ChangeFont, ARenderShowsTheChangedTextInsideItsGrownRectangle) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  qmtest::writeSettingsFile("[global]\nnot change font 1=Courier\nadd Rect top=40\nadd Rect right=200\n");
  std::vector<qmtest::FixturePage> pages(1);
  // A rectangle with a stale appearance of its own, away from the page's text.
  pages[0].annots = {freeText(hexString(paragraph("font-size:20pt;font-family:Courier", "WIDE TEXT HERE")),
                              "(WIDE TEXT HERE WIDE TEXT HERE)", "[100 100 200 130]")};
  start(pages);
  run();
  std::string out = saved();
  qmtest::SavedAnnot a = qmtest::readAnnots(out)[0][0];
  ASSERT_TRUE(a.hasAppearance);
  EXPECT_NE(a.appearance.find("/Cour 20 Tf"), std::string::npos) << a.appearance;
  std::string prefix = dir + "/render";
  ASSERT_EQ(std::system(("pdftoppm -r 72 -f 1 -l 1 " + out + " " + prefix).c_str()), 0);
  std::string ppm;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().string().rfind(prefix, 0) == 0) ppm = qmtest::readFile(e.path().string());
  ASSERT_FALSE(ppm.empty());
  // The grown rectangle is x 100 to 400, y 100 to 170: from the top of a
  // 792-point page, rows 622 to 692. The text lies inside it, past the old
  // right edge, and nothing is drawn beside or above it.
  EXPECT_GT(darkShare(ppm, 100, 622, 400, 692), 0.02);
  EXPECT_GT(darkShare(ppm, 200, 622, 400, 692), 0.01);
  EXPECT_EQ(darkShare(ppm, 402, 622, 600, 692), 0.0);
  EXPECT_EQ(darkShare(ppm, 100, 560, 400, 620), 0.0);
}

TEST_F(ChangeFont, ContentsNoStandardFontShowsAreDrawnInACidFont) {
  qmtest::writeSettingsFile("[global]\n");
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {freeText("(<p>a</p>)", "<FEFF30420041>"), freeText("(<p>b</p>)", "<FEFFD83CDF89>"),
                     freeText("(<p>c</p>)", "(c)")};
  start(pages);
  run();
  std::vector<qmtest::SavedAnnot> a = qmtest::readAnnots(saved())[0];
  ASSERT_TRUE(a[0].hasAppearance);
  EXPECT_NE(a[0].appearance.find("/JaGo 12 Tf <3042> Tj /Helv 12 Tf (A) Tj"), std::string::npos) << a[0].appearance;
  // A character beyond the CID font's plane is left out, and said so.
  ASSERT_TRUE(a[1].hasAppearance);
  EXPECT_EQ(a[1].appearance.find(" Tj"), std::string::npos) << a[1].appearance;
  EXPECT_TRUE(a[2].hasAppearance);
  EXPECT_EQ(qmtest::notes(*h).back(),
            "1 changed annotation has characters no font of the appearance can show; they are left out of it.");
}

}  // namespace
