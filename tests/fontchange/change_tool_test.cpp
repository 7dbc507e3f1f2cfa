// quillmark change-font on real files: the saved PDF read back with qpdf,
// the error list beside the input, the help, and settings files of every
// bad kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/reports/report_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, which holds both the host folder and the input
// plan.pdf. A test first writes the settings file with settings(), then runs the tool through
// change(), and reads back the saved PDF, the exit status and the error output. The folder is
// removed afterwards, so no settings or error list reach the next test.
class ChangeFontTool : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("change-font-tool");
    fs::create_directories(dir + "/host/plug_ins/Quillmark");
    std::vector<qmtest::FixturePage> pages(1);
    // The tests address these two by position: [0][0] is the Helvetica text, [0][1] the MS Gothic
    // one that the sample settings report as a font error.
    pages[0].annots = {
        "<< /Type /Annot /Subtype /FreeText /Rect [100 650 300 700] /Contents (Hello) /DA (/Helv 12 Tf 0 g) /RC "
        "(<body><p style=\"font-family:Helvetica\">Hello</p></body>) >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 550] /Contents (Check) /RC "
        "(<body><p style=\"font-family:'MS Gothic'\">Check</p></body>) >>"};
    qmtest::makePdf(dir + "/plan.pdf", pages);
  }
  void TearDown() override { fs::remove_all(dir); }
  void settings(const std::string& bytes) {
    qmtest::writeFile(dir + "/host/plug_ins/Quillmark/ChangeFontSettings.ini", bytes);
  }
  // The input is plan.pdf whatever the output is called, so the error list has the same name in
  // every run.
  qmtest::RunResult change(const std::string& output = "out.pdf") {
    return qmtest::runTool({"change-font", "--host-dir", dir + "/host", dir + "/plan.pdf", dir + "/" + output});
  }
  std::string dir;
};

// Titles from the settings file are in the host's code page; the saved
// titles are PDF text strings of their characters.
TEST_F(ChangeFontTool, TitlesAreReadInTheCodePage) {
  struct Case {
    const char* name;
    // The title holds raw bytes in codePage, and saved holds the expected PDF text string. E4
    // stands for the same letter in both 1252 and PDFDocEncoding, so it stays one byte. In 932 the
    // pairs 95 CF and 8D 58 are U+5909 and U+66F4, which need the UTF-16BE form with FE FF in
    // front.
    std::string title, codePage, saved;
  } cases[] = {
      {"Western", "ge\xE4ndert", "1252", "ge\xE4ndert"},
      {"Japanese", "\x95\xCF\x8D\x58", "932", "\xFE\xFF\x59\x09\x66\xF4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No check font is set, so the Helvetica annotation counts as a normal change and takes this
    // title.
    settings("[global]\ntitle normal change=" + c.title + "\n");
    qmtest::RunResult r = qmtest::runTool({"change-font", "--code-page", c.codePage, "--host-dir", dir + "/host",
                                           dir + "/plan.pdf", dir + "/out.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qmtest::readAnnots(dir + "/out.pdf")[0][0].title, c.saved);
    // The next case must read its own output, not a file left by this one.
    fs::remove(dir + "/out.pdf");
  }
}

TEST_F(ChangeFontTool, RewritesGrowsTitlesAndSaysWhereTheErrorListIs) {
  settings(qmtest::readFile(std::string(QM_SOURCE_DIR) + "/samples/ChangeFontSettings.ini"));
  qmtest::RunResult r = change();
  ASSERT_EQ(r.status, 0) << r.err;
  // The one error is the MS Gothic annotation; the Helvetica one is changed without a finding.
  EXPECT_NE(r.err.find("1 errors. Please check an error text."), std::string::npos) << r.err;
  std::string list = dir + "/plan_font_change_error_list.txt";
  EXPECT_NE(r.err.find("error list written to " + list), std::string::npos) << r.err;
  // FE FF is the byte order mark of UTF-16BE text.
  EXPECT_EQ(qmtest::readFile(list).substr(0, 2), "\xFE\xFF");
  EXPECT_EQ(qmtest::qpdfCheck(dir + "/out.pdf"), 0);
  std::vector<std::vector<qmtest::SavedAnnot>> a = qmtest::readAnnots(dir + "/out.pdf");
  ASSERT_EQ(a[0].size(), 2u);
  EXPECT_EQ(a[0][0].rc, "<body><p style=\"font-family:Arial\">Hello</p></body>");
  // Growth moves only the right and top edges: 300 + 20 = 320 and 700 + 10 = 710. The lower left
  // corner stays.
  EXPECT_EQ(a[0][0].rect, (std::vector<double>{100, 650, 320, 710}));
  EXPECT_EQ(a[0][0].title, "font changed");
  EXPECT_TRUE(a[0][0].hasAppearance);
  EXPECT_EQ(a[0][1].title, "font error");
  // The annotation with the font error keeps its rectangle, unlike the changed one above.
  EXPECT_EQ(a[0][1].rect, (std::vector<double>{100, 500, 300, 550}));
  // The input is as it was.
  EXPECT_EQ(qmtest::readAnnots(dir + "/plan.pdf")[0][0].rc,
            "<body><p style=\"font-family:Helvetica\">Hello</p></body>");
}

TEST_F(ChangeFontTool, HelpNamesTheSettingsFileAndItsKeys) {
  qmtest::RunResult r = qmtest::runTool({"change-font", "--help"});
  ASSERT_EQ(r.status, 0);
  // The keys are searched with their quotes, so "check font 1" cannot be satisfied by "check font
  // 10".
  for (const char* text : {"plug_ins/Quillmark/ChangeFontSettings.ini", "\"change font\"", "\"check font 1\"",
                           "\"not change font 20\"", "\"add Rect top\"", "\"out error text\"",
                           "\"title font and character error\"", "--host-dir", "--replace-input"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// The bytes are a std::string because a settings file may contain zero bytes, which would end a C
// string.
struct BadSettings {
  const char* name;
  std::string bytes;
};

TEST_F(ChangeFontTool, BadSettingsFilesGiveDefaultsOrBoundedValues) {
  // The Binary case passes its length, 28, because the literal starts with a zero byte and would
  // otherwise come out empty.
  const BadSettings cases[] = {
      {"Missing", ""},
      {"Empty", ""},
      {"Binary", std::string("\0\xFF\xFE[global]\0change font=\x01\x02\n\xC3", 28)},
      {"OverlongValues", "[global]\nchange font=" + std::string(100000, 'F') + "\ntitle normal change=" +
                             std::string(5000, 'T') + "\nadd Rect top=99999999999999\nout change text=1\n"},
  };
  for (const BadSettings& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir + "/plan_font_change_error_list.txt");
    // The name is made a std::string so that == compares characters and not pointers.
    if (std::string(c.name) == "Missing")
      fs::remove(dir + "/host/plug_ins/Quillmark/ChangeFontSettings.ini");
    else
      settings(c.bytes);
    qmtest::RunResult r = change(std::string(c.name) + ".pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qmtest::qpdfCheck(dir + "/" + c.name + ".pdf"), 0);
    qmtest::SavedAnnot a = qmtest::readAnnots(dir + "/" + c.name + ".pdf")[0][0];
    if (std::string(c.name) == "OverlongValues") {
      // The font name cut to 255 characters, the title to 63, the growth saturated.
      EXPECT_NE(a.rc.find("font-family:" + std::string(255, 'F') + "\""), std::string::npos);
      EXPECT_EQ(a.title, std::string(63, 'T'));
      // The setting is far above 32767 and saturates, and so does its sum with the top edge of
      // 700. The result is the largest 16.16 value, just under 32768, hence the tolerance.
      EXPECT_NEAR(a.rect[3], 32768.0, 0.01);
    } else {
      EXPECT_EQ(a.rc, "<body><p style=\"font-family:Arial\">Hello</p></body>");
      // Without usable settings the replacement font is Arial and both growths are 0, so the
      // rectangle is unchanged.
      EXPECT_EQ(a.rect, (std::vector<double>{100, 650, 300, 700}));
    }
  }
}

// The document is saved; the run fails, saying which report is missing.
TEST_F(ChangeFontTool, AnUnwritableReportFolderStillSavesTheDocument) {
  // This setting asks for the report, so the run has to try to write it.
  settings("[global]\nout change text=1\n");
  // A folder already stands at the path the report would take, and the tool replaces only regular
  // files.
  fs::create_directories(dir + "/plan_font_change_error_list.txt");
  qmtest::RunResult r = change();
  // The status is 1 although out.pdf is complete, so a caller cannot read a failure here as a
  // missing document.
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Failed to create check annot text file."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quillmark: the report " + dir + "/plan_font_change_error_list.txt was not written: it is "
                       "a folder; only a regular file is replaced\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("error list written"), std::string::npos) << r.err;
  EXPECT_EQ(qmtest::qpdfCheck(dir + "/out.pdf"), 0);
}

}  // namespace
