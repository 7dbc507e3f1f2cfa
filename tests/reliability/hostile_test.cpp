// Hostile documents written by hand, run through the host in-process with
// every command: each opens or is refused with a host error, every command
// ends (stopping or not) with nothing held and no misuse, and what is saved
// afterwards is no worse for qpdf's check than the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pdf/documents.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/pages/pages.h"
#include "plugin/reports/reports.h"
#include "tests/reports/report_host.h"

namespace {

using qmtest::rawPdf;

// Object 1 in each hand-written document. It names object 2 as the root of the page tree, so any
// list given to rawPdf has to start with this string and put the tree root second.
const char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R >>";
const char kContent[] = "<< /Length 0 >>\nstream\n\nendstream";
// Builds a page whose content is fixed at object 3, so kContent must be third in the list. `extra`
// is pasted in as raw PDF syntax, which lets a case give /Annots or /CropBox a value of any type.
// The default parent is the tree root, object 2.
std::string page(const std::string& extra, int parent = 2) {
  return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 612 792] /Contents 3 0 R " + extra +
         " >>";
}
// Catalog, one-page tree, content, then the page (object 4) with `extra`, then more objects from 5.
std::string onePage(const std::string& extra, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {kCatalog, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", kContent, page(extra)};
  objects.insert(objects.end(), more.begin(), more.end());
  return rawPdf(objects);
}
// `rc` is raw PDF syntax and brings its own delimiters: "12" makes /RC a number, "(<p>a</p>)" a
// string and "15 0 R" a reference.
std::string freeTextWithRc(const std::string& rc) {
  return "<< /Type /Annot /Subtype /FreeText /Rect [10 10 200 50] /DA (/Helv 12 Tf 0 g) /T (aPage) /Contents (x) /RC " +
         rc + " >>";
}

// Builds a chain of `depth` inner nodes between the root and a single page. `depth` must be at
// least 1: with 0 the root would name an object 5 that does not exist.
std::string deepTree(int depth) {
  // 1 catalog, 2 root, 3 content, 4 page, 5.. inner nodes, the innermost holding the page.
  std::vector<std::string> objects = {kCatalog, "", kContent, ""};
  int first = 5;
  // The root and the page were pushed as empty strings to hold their places as objects 2 and 4,
  // and are filled in once their links are known.
  objects[1] = "<< /Type /Pages /Kids [" + std::to_string(first) + " 0 R] /Count 1 >>";
  for (int i = 0; i < depth; ++i) {
    int self = first + i, parent = i == 0 ? 2 : self - 1;
    // With depth 3 the inner nodes are 5, 6 and 7: node 5 has parent 2 and kid 6, node 6 has kid
    // 7, and node 7 has the page, object 4, as its kid.
    std::string kid = i + 1 < depth ? std::to_string(self + 1) : "4";
    objects.push_back("<< /Type /Pages /Parent " + std::to_string(parent) + " 0 R /Kids [" + kid + " 0 R] /Count 1 >>");
  }
  // The page's parent is the innermost node, 5 + 3 - 1 = 7 for depth 3, so the links agree in both
  // directions and depth is the only unusual thing about the file.
  objects[3] = page("", first + depth - 1);
  return rawPdf(objects);
}

// `name` also becomes the test's name suffix, so it must be unique and made of characters that a
// test name allows.
struct HostileCase {
  const char* name;
  std::string bytes;
};

// References inside a case count on list positions. In RichTextOfEveryType the ten annotations are
// objects 5 to 14 and the stream is 15, so adding an annotation before the stream means
// renumbering "15 0 R" and the /Annots array.
std::vector<HostileCase> hostileCases() {
  const std::string text = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /RC (<p>t</p>) >>";
  return {
      {"AnnotsAnInteger", onePage("/Annots 7")},
      {"AnnotsADictionary", onePage("/Annots << /Subtype /FreeText >>")},
      {"AnnotsAName", onePage("/Annots /Annots")},
      {"AnnotsAnIndirectString", onePage("/Annots 5 0 R", {"(not an array)"})},
      {"AnnotsThatAreNotDictionaries", onePage("/Annots [1 (s) /N null [1 2] true 3.5 99 0 R 5 0 R]", {"[1 2 3]"})},
      {"RichTextOfEveryType", onePage("/Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]",
                                      {freeTextWithRc("12"), freeTextWithRc("1.5"), freeTextWithRc("/Name"),
                                       freeTextWithRc("true"), freeTextWithRc("null"), freeTextWithRc("[(<p>a</p>)]"),
                                       freeTextWithRc("<< /P (x) >>"), freeTextWithRc("15 0 R"), freeTextWithRc("()"),
                                       freeTextWithRc("<FEFF>"), "<< /Length 10 >>\nstream\n<p>str</p>\nendstream"})},
      {"RichTextAStreamWithABrokenFilter",
       onePage("/Annots [5 0 R]",
               {freeTextWithRc("6 0 R"), "<< /Length 5 /Filter /FlateDecode >>\nstream\nxxxxx\nendstream"})},
      {"HugeRectangles",
       onePage("/Annots [5 0 R 6 0 R 7 0 R 8 0 R]",
               {"<< /Type /Annot /Subtype /FreeText /Rect [-1e30 -1e30 1e30 1e30] /RC (<p>a</p>) /T (x) >>",
                "<< /Type /Annot /Subtype /FreeText /Rect [99999999999 0 -99999999999 1] /RC (<p>b</p>) >>",
                "<< /Type /Annot /Subtype /FreeText /Rect [1 2 3] /RC (<p>c</p>) >>",
                "<< /Type /Annot /Subtype /FreeText /Rect [(a) /b null []] /RC (<p>d</p>) >>"})},
      {"HugeMediaBox", rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", kContent,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [-1e30 -1e30 1e30 1e30] /Contents 3 0 R >>"})},
      {"PageWithoutBoxes", rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", kContent,
                                   "<< /Type /Page /Parent 2 0 R /Contents 3 0 R /Annots [5 0 R] >>", text})},
      {"BoxesThatAreNotRectangles",
       rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", kContent,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 (a) 1] /CropBox /No /Contents 3 0 R >>"})},
      {"CropBoxOutsideTheMediaBox", onePage("/CropBox [700 900 800 1000]")},
      {"DeepPageTree", deepTree(300)},
      {"VeryDeepPageTree", deepTree(5000)},
      {"PageTreeCycle",
       rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>", kContent, page("/Annots [6 0 R]"),
               "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>", text})},
      {"PageListedTwice",
       rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>", kContent, page("/Annots [5 0 R]"), text})},
      {"AnnotsSharedByTwoPages",
       rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>", kContent, page("/Annots 6 0 R"),
               page("/Annots 6 0 R"), "[7 0 R 8 0 R]", freeTextWithRc("(<p>shared</p>)"), text})},
      {"CountThatLies", rawPdf({kCatalog, "<< /Type /Pages /Kids [4 0 R] /Count 1000000 >>", kContent, page("")})},
      {"NoPages", rawPdf({kCatalog, "<< /Type /Pages /Kids [] /Count 0 >>"})},
  };
}

// `frameless` loosens one check: such a command may leave one page held once it has reached the
// host, while the others must leave none.
struct Command {
  const char* name;
  hostapi::ExecuteProc proc;  // null: the numbering, through its menu item
  bool frameless;
};
// Each command gets a new host and reads the same untouched input, so no command sees the result
// of an earlier one.
const Command kCommands[] = {{"number", nullptr, false},
                             {"change-font", &Change_freetext_font, false},
                             {"export-contents", &F_Export_annot, false},
                             {"remove-tagged", &Delete_apage_freetext, true},
                             {"delete-unannotated-pages", &Delete_no_annot_pages, true}};

class HostileDocuments : public qmtest::ReportHost, public testing::WithParamInterface<HostileCase> {
 protected:
  // As the tool opens a document: the view shows the first page, or none.
  void openShown() {
    // A HostError thrown while opening leaves this method with `h` already set, so the caller has
    // to reset it.
    qmtest::settingsHostFolder();
    h = std::make_unique<host::Host>();
    host::pdf::installPdfEntries(*h);
    h->files().mapDrive('C', dir);
    doc = host::pdf::openDocument(*h, docPath());
    std::int32_t pages = host::pdf::pageCount(*h, doc);
    // For NoPages the count is 0 and the shown page is -1; any document with pages shows index 0.
    h->views().open(doc, pages, pages > 0 ? 0 : -1);
    ASSERT_TRUE(qmtest::loadPlugin(*h, qmtest::Loader::kStatic).ok());
  }
};

TEST_P(HostileDocuments, AllCommandsEndClean) {
  // Written once, before any host exists, and in force for all five commands. The offsets of 1e9
  // and -1e9 make the settings as extreme as the documents.
  qmtest::writeSettingsFile("[global]\nchange font=Arial\nadd Rect top=1e9\nadd Rect right=-1e9\n");
  const HostileCase& c = GetParam();
  qmtest::writeFile(docPath(), c.bytes);
  // The baseline for the check after saving. The input may already be damaged, so its own result
  // is what the saved file is measured against.
  const int inputCheck = qmtest::qpdfCheck(docPath());
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.name);
    // Only opening is inside this try. A HostError that escapes from the command itself is not
    // taken for a refusal and fails the test.
    try {
      openShown();
    } catch (const host::HostError& e) {
      // Refused with a clean code.
      EXPECT_TRUE(e.code() == host::kErrDamaged || e.code() == host::kErrNotPdf) << e.code() << " " << e.what();
      // Printed for the numbering command alone, so a refused document gives one line instead of
      // five.
      if (command.proc == nullptr) std::printf("%s: refused: %s\n", c.name, e.what());
      h.reset();
      continue;
    }
    if (command.proc == nullptr)
      ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
    else
      h->runCommand(command.proc, nullptr);
    const host::CommandOutcome& outcome = h->lastCommand();
    // Taken before saveDocument runs, so the counts show what the command left behind and not what
    // saving did.
    host::Counts counts = h->counts();
    EXPECT_EQ(counts.pushedFrames, 0);
    EXPECT_EQ(counts.openFiles, 0);
    EXPECT_EQ(counts.liveTexts, 0);
    // For remove-tagged with reachedHost true, 0 or 1 held pages pass; with reachedHost false, or
    // for change-font, only 0 does.
    EXPECT_LE(counts.heldPages, command.frameless && outcome.reachedHost ? 1 : 0) << outcome.stopDetail;
    // The message is evaluated only when the check fails, and then there is a first entry for
    // front() to return.
    EXPECT_TRUE(h->misuse().none()) << h->misuse().seen().front();
    std::string out = dir + "/saved.pdf";
    try {
      host::pdf::saveDocument(*h, doc, out);
      int check = qmtest::qpdfCheck(out);
      // If the input's check gave 3, a saved file giving 0 or 3 passes and one giving 2 fails.
      EXPECT_TRUE(check == 0 || check == inputCheck) << "qpdf --check " << check << ", input " << inputCheck;
    } catch (const host::HostError& e) {
      // Not fatal, so the host is still reset and the remaining commands still run.
      ADD_FAILURE() << "opened but no longer saves: " << e.what();
    }
    h.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDocuments, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// The stamp sits inside what a viewer shows: a crop box reaching past the
// media box is clipped to it first.
class CropBeyondMedia : public qmtest::ReportHost {};
TEST_F(CropBeyondMedia, StampLandsInsideTheVisiblePage) {
  std::vector<qmtest::FixturePage> pages(1);
  // Reaches 36 points past a 612 by 792 page on every side. Clipping brings the left edge back to
  // 0 and the top to 792, so the stamp belongs at 0 + 10 = 10 and 792 - 10 = 782; measured from
  // the unclipped box they would be -26 and 818.
  pages[0].cropBox = std::array<double, 4>{-36, -36, 648, 828};
  start(pages);
  ASSERT_TRUE(h->chooseMenuItem("ADBE:set"));
  std::string out = saved();
  qmtest::Readback r = qmtest::readBack(out);
  // The sizes are asserted before indexing, since reading element 0 of an empty vector is
  // undefined.
  ASSERT_EQ(r.annots.size(), 1u);
  ASSERT_EQ(r.annots[0].size(), 1u);
  const std::vector<double>& rect = r.annots[0][0].rect;
  ASSERT_EQ(rect.size(), 4u);
  EXPECT_EQ(rect[0], 10);   // 10 points inside the media box's left edge
  EXPECT_EQ(rect[3], 782);  // and below its top
  // The bottom and right edges have no exact expected value; they only have to stay on the page.
  EXPECT_GE(rect[1], 0);
  EXPECT_LE(rect[2], 612);
}

}  // namespace
