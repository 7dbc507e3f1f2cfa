// quillmark annots (the listing against what qpdf reads, the font change's
// verdicts) and quillmark settings --check (a table of planted mistakes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_json.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;
using qmtest::runTool;

// Runs the quillmark tool's annots and settings commands on files written for each test and
// compares the printed listing, verdicts and warnings with known answers. The fixture keeps a
// temporary folder whose host subfolder takes the place of the host program's: settings() writes
// the ini file there, and the tests hand that folder to the tool with --host-dir, so the settings
// have to be written before the run they are meant for. For annots, a second reading of the same
// PDF through qpdf supplies the expected rows. For settings, tables of small ini files each plant
// one mistake, or none, and name the warning expected.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("listing");
    // The settings folder is made but left empty. A test that needs settings writes them itself,
    // and the last test relies on the ini name still being free to make a folder there.
    fs::create_directories(dir + "/host/plug_ins/Quillmark");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The argument is raw bytes, not text: cases pass byte order marks, zero bytes and CR LF line
  // ends that have to reach the tool unchanged. A second call in the same test sets up the next
  // run.
  void settings(const std::string& bytes) const {
    qmtest::writeFile(path("host/plug_ins/Quillmark/ChangeFontSettings.ini"), bytes);
  }
  std::string dir;
};

// The verdicts expected of the annotations below depend on this sample, above all on its check
// font entries, which make text in MS Gothic a font error. Editing the sample can therefore change
// the results of these tests.
std::string sampleSettings() {
  return qmtest::readFile(std::string(QM_SOURCE_DIR) + "/samples/ChangeFontSettings.ini");
}

// page, index, object and subtype of every dictionary in every page's /Annots, as qpdf reads the file.
std::vector<std::string> qpdfAnnots(const std::string& file) {
  QPDF q;
  q.processFile(file.c_str());
  std::vector<std::string> out;
  int page = 0;
  for (QPDFPageObjectHelper& p : QPDFPageDocumentHelper(q).getAllPages()) {
    // Counted before the entries are looked at, so a page without annotations still uses up its
    // number: with a blank second page, the third page's rows start with 3.
    ++page;
    QPDFObjectHandle annots = p.getObjectHandle().getKey("/Annots");
    // A page without /Annots gives a null object here, and isArray() in the condition ends the
    // loop before the array calls are made on it.
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      // Skipped entries still advance i, so the index stays the position in the array. With a null
      // in second place, the rows of that page run 0, 2, 3.
      if (!a.isDictionary()) continue;
      QPDFObjectHandle subtype = a.getKey("/Subtype");
      // An annotation written straight into the array has no object number and gets 0, as in "1 3
      // 0 Text" for the direct note on the first page. substr(1) drops the slash that qpdf keeps
      // in front of a name.
      out.push_back(std::to_string(page) + " " + std::to_string(i) + " " +
                    std::to_string(a.isIndirect() ? a.getObjGen().getObj() : 0) + " " +
                    (subtype.isName() ? subtype.getName().substr(1) : ""));
    }
  }
  return out;
}

TEST_F(Listing, AnnotsJsonListsWhatQpdfSeesWithFontsTextAndVerdicts) {
  settings(sampleSettings());
  // The second page stays blank to show that page numbers count pages and not just those with
  // annotations.
  std::vector<qmtest::FixturePage> pages(3);
  pages[0].annots = {
      "<< /Type /Annot /Subtype /FreeText /Rect [100 650 300 700] /T (Plan) /Contents (Hello) /RC "
      "(<body><p style=\"font-family:Helvetica,'Times New Roman'\">Hello &amp; welcome to the long first line of "
      "text</p></body>) >>",
      "null",
      "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 550] /Contents (Check) /RC "
      "(<body><p style=\"font-family:'MS Gothic'\">Check</p></body>) >>",
      "direct:<< /Type /Annot /Subtype /Text /Rect [1 2 3 4] /Contents (A direct note) >>"};
  pages[2].annots = {
      "<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 50] /RC (<p style=\"font-family:Arial\">&#8364;</p>) >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] >>"};
  qmtest::makePdf(path("doc.pdf"), pages);
  qmtest::RunResult r = runTool({"annots", "--json", "--host-dir", path("host"), path("doc.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  JSON listing = JSON::parse(r.out);
  std::vector<std::string> listed;
  // rows keeps each entry of the listing, annots just the true annotations. Their indexes drift
  // apart after the null: rows[2] is annots[1], the one in MS Gothic.
  std::vector<JSON> rows = qmtest::items(qmtest::member(listing, "annotations")), annots;
  for (const JSON& row : rows)
    if (qmtest::truth(qmtest::member(row, "annotation"))) annots.push_back(row);
  // Four entries on the first page and two on the third; without the null, five annotations
  // remain.
  ASSERT_EQ(rows.size(), 6u);
  // The null entry is a row of its own.
  EXPECT_FALSE(qmtest::truth(qmtest::member(rows[1], "annotation")));
  EXPECT_EQ(qmtest::text(qmtest::member(rows[1], "notAnnotation")), "null");
  EXPECT_EQ(qmtest::integer(qmtest::member(listing, "notAnnotations")), 1);
  // Builds the same "page index object subtype" text as qpdfAnnots, so that one comparison of
  // vectors covers the values, the number of rows and their order.
  for (const JSON& a : annots)
    listed.push_back(std::to_string(qmtest::integer(qmtest::member(a, "page"))) + " " +
                     std::to_string(qmtest::integer(qmtest::member(a, "index"))) + " " +
                     std::to_string(qmtest::integer(qmtest::member(a, "object"))) + " " +
                     qmtest::text(qmtest::member(a, "subtype")));
  EXPECT_EQ(listed, qpdfAnnots(path("doc.pdf")));
  ASSERT_EQ(annots.size(), 5u);

  const JSON& first = annots[0];
  std::vector<std::string> fonts;
  for (const JSON& f : qmtest::items(qmtest::member(first, "fonts"))) fonts.push_back(qmtest::text(f));
  EXPECT_EQ(fonts, (std::vector<std::string>{"Helvetica", "Times New Roman"}));
  // The text comes from /RC, since /Contents holds just "Hello". It is cut to 40 characters,
  // counted after &amp; has become a single &.
  EXPECT_EQ(qmtest::text(qmtest::member(first, "text")), "Hello & welcome to the long first line o");
  EXPECT_EQ(qmtest::text(qmtest::member(first, "title")), "Plan");
  EXPECT_EQ(qmtest::text(qmtest::member(first, "fontChange")), "change");
  EXPECT_EQ(qmtest::text(qmtest::member(annots[1], "fontChange")), "font error");
  // A note without rich text gets no verdict at all, which is a JSON null and not an empty string.
  EXPECT_TRUE(qmtest::member(annots[2], "fontChange").isNull());
  EXPECT_EQ(qmtest::text(qmtest::member(annots[2], "text")), "A direct note");
  // These three bytes are the euro sign in UTF-8, from &#8364; in /RC. This annotation has no
  // /Contents, so the rich text is the sole source.
  EXPECT_EQ(qmtest::text(qmtest::member(annots[3], "text")), "\xE2\x82\xAC");
  EXPECT_EQ(qmtest::text(qmtest::member(annots[3], "fontChange")), "character error");
  std::vector<long long> rect;
  for (const JSON& v : qmtest::items(qmtest::member(annots[2], "rect"))) rect.push_back(qmtest::integer(v));
  EXPECT_EQ(rect, (std::vector<long long>{1, 2, 3, 4}));

  JSON counts = qmtest::member(listing, "fontChange");
  // The three counts add up to 3 for five annotations, because the direct note and the link take
  // no part in the font change.
  EXPECT_EQ(qmtest::integer(qmtest::member(counts, "changes")), 1);
  EXPECT_EQ(qmtest::integer(qmtest::member(counts, "fontErrors")), 1);
  EXPECT_EQ(qmtest::integer(qmtest::member(counts, "characterErrors")), 1);

  // The table ends with the same counts; without the check font the
  // annotation in MS Gothic is a change too.
  qmtest::RunResult table = runTool({"annots", "--host-dir", path("host"), path("doc.pdf")});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("5 annotations and 1 entry that is none; the font change would make 1 change, 1 font "
                           "error and 1 character error\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("   1     1  -          not an annotation (null)\n"), std::string::npos) << table.out;
  // The new file has no check font lines, so the MS Gothic annotation moves from the font errors
  // to the changes: 1 and 1 become 2 and 0, while the character error stays.
  settings("[global]\nchange font=Arial\n");
  table = runTool({"annots", "--host-dir", path("host"), path("doc.pdf")});
  EXPECT_NE(table.out.find("would make 2 changes, 0 font errors and 1 character error"), std::string::npos)
      << table.out;
}

// The listing reads as viewers and the font change do: a rectangle stored
// the wrong way round is shown normalised (the stored form kept in the
// JSON), entries that are no annotation are rows of their own, full-width
// contents the font change converts are a change, and an /RC stream that
// cannot be decoded leaves the page's other annotations listed.
TEST_F(Listing, AnnotsReadsAsViewersAndTheFontChangeDo) {
  settings(sampleSettings());
  // Left open on purpose: each use appends its own /Annots array and the closing >>.
  const char kPage[] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots ";
  // Objects are numbered by their place in the list, from 1: the pages are 3 and 4, the square 5,
  // the undecodable stream 8 and the last note 9. Nothing has number 99, which makes that
  // reference a missing object. Adding an object in the middle means renumbering the references
  // after it.
  qmtest::writeFile(
      path("doc.pdf"),
      qmtest::rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>",
                      kPage + std::string("[5 0 R 99 0 R 6 0 R] >>"), kPage + std::string("[7 0 R 9 0 R] >>"),
                      "<< /Type /Annot /Subtype /Square /Rect [88.44 55.75 34.94 121.25] >>",
                      "<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 40] /Contents <FEFFFF21FF22> "
                      "/RC (<p style=\"font-family:Arial\">&#65313;&#65314;</p>) >>",
                      "<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 50] /Contents (x) /RC 8 0 R >>",
                      // A stream its filter cannot decode.
                      "<< /Length 4 /Filter /FlateDecode >>\nstream\nabcd\nendstream",
                      "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (after the broken one) >>"}));
  qmtest::RunResult r = runTool({"annots", "--json", "--host-dir", path("host"), path("doc.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<JSON> rows = qmtest::items(qmtest::member(JSON::parse(r.out), "annotations"));
  ASSERT_EQ(rows.size(), 5u) << r.out;
  // Compares the numbers as written in the JSON, so that 34.94 is matched digit for digit without
  // rounding through a double.
  auto numbers = [](const JSON& array) {
    std::vector<std::string> out;
    for (const JSON& v : qmtest::items(array)) out.push_back(v.unparse());
    return out;
  };
  // The x values are swapped because 88.44 is greater than 34.94; the y values, 55.75 and 121.25,
  // were already in order.
  EXPECT_EQ(numbers(qmtest::member(rows[0], "rect")), (std::vector<std::string>{"34.94", "55.75", "88.44", "121.25"}));
  EXPECT_EQ(numbers(qmtest::member(rows[0], "rectStored")),
            (std::vector<std::string>{"88.44", "55.75", "34.94", "121.25"}));
  EXPECT_EQ(qmtest::text(qmtest::member(rows[1], "notAnnotation")), "a reference to a missing object");
  // The stored form is given just where it differs; this rectangle was in order already.
  EXPECT_TRUE(qmtest::member(rows[2], "rectStored").isNull());
  // /Contents holds U+FF21 and U+FF22 in UTF-16, and &#65313; and &#65314; in /RC are the same two
  // full-width letters in decimal.
  EXPECT_EQ(qmtest::text(qmtest::member(rows[2], "fontChange")), "change");
  // Object 8 claims to be Flate data but holds "abcd". The row is flagged, and the next row, from
  // the same page, shows that reading went on.
  EXPECT_TRUE(qmtest::truth(qmtest::member(rows[3], "richTextUnreadable")));
  EXPECT_EQ(qmtest::text(qmtest::member(rows[4], "text")), "after the broken one");

  // And the font change itself agrees: the full-width annotation changes
  // without an error.
  qmtest::FixturePage wide;
  // Alone in its own file, so the exit status and the message tell of this annotation and nothing
  // else.
  wide.annots = {
      "<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 40] /Contents <FEFFFF21FF22> "
      "/RC (<p style=\"font-family:Arial\">&#65313;&#65314;</p>) >>"};
  qmtest::makePdf(path("wide.pdf"), {wide});
  qmtest::RunResult change = runTool({"change-font", "--host-dir", path("host"), path("wide.pdf"), path("out.pdf")});
  EXPECT_EQ(change.status, 0) << change.err;
  EXPECT_NE(change.err.find("Processing ended."), std::string::npos) << change.err;
}

// Each file plants a single mistake, because a case that expects a warning demands exactly one.
// Among the numbers, 4294967306 is 2^32 + 10 and so wraps to 10, and the 7 after forty zeros lies
// past the 29 characters that are read.
TEST_F(Listing, SettingsCheckFindsEachPlantedMistake) {
  // 300 characters against a limit of 255 for font names, and 64 against 63 for titles, one too
  // many.
  const std::string longName(300, 'F');
  const std::string longTitle(64, 't');
  struct Case {
    const char* name;
    // Cases with zero bytes need a std::string of stated length, as a plain literal would end at
    // the first zero. The marked UTF-16 file has 2 bytes of mark and 26 characters of 2 bytes, 54
    // in all.
    std::string file;
    const char* warning;  // part of the one warning expected; null: none
  } cases[] = {
      {"the example", sampleSettings(), nullptr},
      {"unknown key", "[global]\nchnage font=Arial\n",
       "unknown key \"chnage font\" is not read (the nearest known key is \"change font\")"},
      {"unknown numbered key", "[global]\ncheck font 21=Arial\n", "unknown key \"check font 21\""},
      {"number that wraps", "[global]\nadd Rect top=4294967306\n", "reads as 10: the number does not fit 32 bits"},
      {"number with text after it", "[global]\nadd Rect right=12pt\n", "reads as 12: the text after the number"},
      {"not a number", "[global]\nadd Rect right=ten\n", "reads as 0: it is not a number"},
      {"growth beyond a rectangle", "[global]\nadd Rect top=-40000\n", "grows by at most 32767"},
      {"switch of 2", "[global]\nout change text=2\n", "\"out change text\" is 2, neither 0 nor 1"},
      {"switch of -1", "[global]\nout error text=-1\n", "\"out error text\" is -1, neither 0 nor 1"},
      {"font name cut", "[global]\nnot change font 3=" + longName + "\n",
       "is 300 characters long and is cut to its first 255"},
      {"title cut", "[global]\ntitle font error=" + longTitle + "\n",
       "is 64 characters long and is cut to its first 63"},
      {"quoted title that fits", "[global]\ntitle font error=\"" + std::string(62, 't') + "\"\n", nullptr},
      // The reader takes the closing quote off only when it fitted too.
      {"quoted title that just fills its field", "[global]\ntitle font error=\"" + std::string(63, 't') + "\"\n",
       "is 63 characters long and is cut to its first 62"},
      {"hexadecimal number", "[global]\nadd Rect top=0x10\n", nullptr},
      {"number past what the reader reads", "[global]\nadd Rect top=" + std::string(40, '0') + "7\n",
       "only its first 29 characters are read"},
      {"another section", "[Global]\nchange font=Arial\n[fonts]\nchange font=Times\n", "section [fonts] is not read"},
      {"a second global section", "[global]\nchange font=Arial\n[global]\ncheck font 1=X\n",
       "a second [global] section"},
      {"key set twice", "[global]\nchange font=Arial\nCHANGE FONT=Times\n", "only its first line (2) is read"},
      {"key before any section", "change font=Arial\n[global]\n", "comes before any section header"},
      {"key without =", "[global]\nchange font\n", "has no '='"},
      {"change font with mark-up", "[global]\nchange font=Arial\"><script>x</script>\n",
       "the value of \"change font\" holds '\"', '<', '>' or '&'"},
      {"kept name with an ampersand", "[global]\nnot change font 2=A&B\n", "\"not change font 2\" holds"},
      {"check font with an ampersand", "[global]\ncheck font 1=A&B\n", nullptr},
      {"UTF-16 with a byte order mark",
       std::string("\xFF\xFE[\0g\0l\0o\0b\0a\0l\0]\0\n\0o\0u\0t\0 \0e\0r\0r\0o\0r\0 \0t\0e\0x\0t\0=\0"
                   "1\0\n\0",
                   54),
       nullptr},
      {"a character the code page lacks", "\xEF\xBB\xBF[global]\nchange font=\xE3\x82\xB4\n",
       "1 character(s) of the file have no place in the ANSI code page"},
      {"UTF-16 without one", std::string("[\0g\0l\0o\0b\0a\0l\0]\0", 16), "zero bytes between its characters"},
      {"CR LF line ends and blanks", "\xEF\xBB\xBF[ global ]\r\n  change font = Arial \r\nout error text=1\r\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.file);
    // The output is used twice: its warning lines are collected, and the part before the first of
    // them must equal a run without --check. With no warning, find gives npos and substr keeps the
    // whole output, so a faultless file must print nothing extra.
    qmtest::RunResult r = runTool({"settings", "--check", "--host-dir", path("host")});
    std::vector<std::string> warnings;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("warning: ", 0) == 0) warnings.push_back(line);
    if (c.warning == nullptr) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(warnings.empty()) << r.out;
    } else {
      // With --check the exit status carries the result too: 1 when there is something to warn of,
      // 0 otherwise.
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      // An assertion that ends the test, since warnings[0] is read next and would not exist in an
      // empty list.
      ASSERT_EQ(warnings.size(), 1u) << r.out;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
    // The values are printed as without --check.
    EXPECT_EQ(r.out.substr(0, r.out.find("warning: ")), runTool({"settings", "--host-dir", path("host")}).out);
  }
}

// The check reads the file in the host's code page.
TEST_F(Listing, SettingsCheckReadsTheFileInTheCodePage) {
  struct Case {
    const char* name;
    // The same German word appears with ä as C3 A4, its UTF-8 form, and as E4, its form in 1252.
    // In code page 932 the bytes 95 CF 8D 58 are two characters of two bytes, while a 95 before
    // the line end lacks its second byte.
    std::string file;
    // Empty options leave the code page at the default, which the first two cases expect to be
    // 1252.
    std::vector<std::string> options;
    const char* warning;  // null: none
  } cases[] = {
      {"UTF-8 read in 1252", "[global]\ntitle normal change=ge\xC3\xA4ndert\n", {}, "the file looks like UTF-8"},
      {"1252 read in 1252", "[global]\ntitle normal change=ge\xE4ndert\n", {}, nullptr},
      {"Shift-JIS read in 932", "[global]\ntitle normal change=\x95\xCF\x8D\x58\n", {"--code-page", "932"},
       nullptr},
      {"a lone lead byte in 932", "[global]\ntitle normal change=\x95\n", {"--code-page", "932"},
       "1 byte(s) of the file are no character in code page 932"},
      {"UTF-8 read as UTF-8", "[global]\ntitle normal change=ge\xC3\xA4ndert\n", {"--code-page", "65001"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.file);
    std::vector<std::string> args = {"settings", "--check", "--host-dir", path("host")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    qmtest::RunResult r = runTool(args);
    // Looks for a warning anywhere in the output; unlike the table above, this one checks neither
    // how many there are nor the exit status.
    const bool warned = r.out.find("warning:") != std::string::npos;
    EXPECT_EQ(warned, c.warning != nullptr) << r.out << r.err;
    if (c.warning != nullptr) {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    }
  }
  // An impossible code page must fail the command with a message naming the option, not fall back
  // to the default.
  qmtest::RunResult r = runTool({"settings", "--code-page", "12345678", "--host-dir", path("host")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--code-page"), std::string::npos) << r.err;
}

TEST_F(Listing, SettingsCheckWarnsOfAFileItCannotRead) {
  // Makes a folder under the settings file's own name, so the path exists but cannot be read as a
  // file. Being empty, it can be taken away below with a plain remove.
  fs::create_directories(path("host/plug_ins/Quillmark/ChangeFontSettings.ini"));
  qmtest::RunResult r = runTool({"settings", "--check", "--host-dir", path("host")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("warning: the file is a folder"), std::string::npos) << r.out;
  // A missing file is no mistake: the defaults apply, as the font change says.
  fs::remove(path("host/plug_ins/Quillmark/ChangeFontSettings.ini"));
  r = runTool({"settings", "--check", "--host-dir", path("host")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
}

}  // namespace
