// quillmark number on real files: the stamps in the saved file (read back
// with qpdf), what a renderer shows, and the refusals of bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using qmtest::runTool;

// The sample lies in the source tree and every test shares it, so a test that saves over its input
// must work on a copy.
std::string sample() { return std::string(QM_SOURCE_DIR) + "/samples/twelve-pages.pdf"; }
// Counts newlines, not pieces of text: a message without its final newline counts as 0, so a check
// for 1 also demands that the line is ended.
int lineCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The helpers path(), folder() and dir used in the tests come from the base fixture.
class NumberCommand : public qmtest::FolderTest {
 protected:
  NumberCommand() : FolderTest("number") {}
};

// The ASSERTs here return from this helper only; the calling test runs on, though it is marked
// failed.
void expectNumbered(const std::string& file, int pages) {
  EXPECT_EQ(qmtest::qpdfCheck(file), 0);
  qmtest::Readback r = qmtest::readBack(file);
  ASSERT_EQ(r.pageCount, pages);
  for (int i = 0; i < pages; ++i) {
    // Exactly one annotation also guards the [0] below, and it means the input must have had no
    // annotations of its own.
    ASSERT_EQ(r.annots[static_cast<std::size_t>(i)].size(), 1u) << "page " << i + 1;
    const qmtest::AnnotInfo& a = r.annots[static_cast<std::size_t>(i)][0];
    // The third page of twelve must read "3/12".
    EXPECT_EQ(a.contents, std::to_string(i + 1) + "/" + std::to_string(pages));
    EXPECT_EQ(a.title, "Numbering");
    EXPECT_EQ(a.flags, 4);
    EXPECT_TRUE(a.hasAppearance);
  }
}

TEST_F(NumberCommand, StampsTheSampleLeavingTheInputAlone) {
  std::string before = qmtest::readFile(sample());
  qmtest::RunResult r = runTool({"number", sample(), path("numbered.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectNumbered(path("numbered.pdf"), 12);
  EXPECT_EQ(qmtest::readFile(sample()), before);
  // Comparing the whole listing catches any leftover file, whatever its name.
  EXPECT_EQ(folder(), std::vector<std::string>{"numbered.pdf"});
}

TEST_F(NumberCommand, ModuleFileNumbersTheSameWay) {
  // Page 12 is the sample's last, the highest number accepted; 13 is refused in the bad input
  // test. Every page must still carry its stamp, so the option does not narrow the numbering to
  // one page.
  qmtest::RunResult r = runTool({"number", "--module", qmtest::modulePath(), "--page", "12", sample(), path("m.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  expectNumbered(path("m.pdf"), 12);
}

TEST_F(NumberCommand, ReplaceInputSavesOverItAndLeavesNoTemporaryFile) {
  // The run overwrites its input, so it gets a copy of the sample.
  fs::copy_file(sample(), path("doc.pdf"));
  qmtest::RunResult r = runTool({"number", "--replace-input", path("doc.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  expectNumbered(path("doc.pdf"), 12);
  EXPECT_EQ(folder(), std::vector<std::string>{"doc.pdf"});
}

// Dark pixels (below half grey) of page 1 at 72 dpi inside the stamp's
// rectangle, which on a Letter page is x 10..60, y 10..35 from the top.
int darkPixelsInStamp(const std::string& pdf, const std::string& dir) {
  std::string prefix = dir + "/render";
  // At 72 dpi one pixel is one point, so the rectangle's coordinates serve as pixel indexes. With
  // -singlefile the output is the prefix plus ".pgm", without a page number.
  std::string command = "pdftoppm -r 72 -f 1 -l 1 -gray -singlefile '" + pdf + "' '" + prefix + "' 2>/dev/null";
  int status = std::system(command.c_str());
  // -1 marks a failed rendering; it fails both the "equals 0" and the "more than 20" check of the
  // caller.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::string pgm = qmtest::readFile(prefix + ".pgm");
  int width = 0, height = 0, maxValue = 0, consumed = 0;
  // %n is not counted in sscanf's result, so 3 means that all three numbers were read.
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3) return -1;
  // One whitespace byte separates the header from the pixels. For "P5", "612 792" and "255" on
  // lines of their own, consumed is 14 and the pixels start at 15.
  std::size_t data = static_cast<std::size_t>(consumed) + 1;
  if (pgm.size() < data + static_cast<std::size_t>(width) * height) return -1;
  int dark = 0;
  // 25 rows of 50 pixels. With a maximum of 255 the limit is 127, so values 0 to 126 count as
  // dark. Without the unsigned cast, white (255) could turn into -1 and count too.
  for (int y = 10; y < 35; ++y)
    for (int x = 10; x < 60; ++x)
      dark += static_cast<unsigned char>(pgm[data + static_cast<std::size_t>(y) * width + x]) < maxValue / 2;
  return dark;
}

TEST_F(NumberCommand, RendererShowsTheStamp) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  ASSERT_EQ(runTool({"number", sample(), path("numbered.pdf")}).status, 0);
  // The area must be blank before numbering, or the dark pixels counted next would not prove a
  // stamp. Both renderings use the same file name, so each is counted before the next replaces it.
  EXPECT_EQ(darkPixelsInStamp(sample(), dir), 0);
  EXPECT_GT(darkPixelsInStamp(path("numbered.pdf"), dir), 20);
}

TEST_F(NumberCommand, RepairedInputIsNumberedWithEachWarningShownOnce) {
  qmtest::writeFile(path("repairable.pdf"), qmtest::recoverablePdfBytes());
  qmtest::RunResult r = runTool({"number", path("repairable.pdf"), path("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  expectNumbered(path("out.pdf"), 1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.err.substr(start, end - start));
  // With no lines the loop below would check nothing and pass.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("quillmark: warning: ", 0), 0u) << line;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "shown twice: " << line;
  }
}

TEST_F(NumberCommand, BadInputGetsOneLineAndNoOutput) {
  qmtest::writeFile(path("notes.pdf"), "Meeting notes, plain text.\n");
  qmtest::writeFile(path("dead.pdf"), qmtest::unrecoverablePdfBytes());
  qmtest::writeFile(path("a-file"), "not a folder");
  fs::copy_file(sample(), path("doc.pdf"));
  std::string encrypted = path("locked.pdf");
  qmtest::makeEncryptedPdf(encrypted, qmtest::plainPages(1),
                           {.userPassword = "foo", .ownerPassword = "owner", .aes128 = true});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Empty skips the comparison, as for the input that does not exist.
    std::string input;   // must stay byte for byte
    // Empty skips this check too. For the missing folder it is the folder itself, which must not
    // be created either.
    std::string output;  // must not appear
  } cases[] = {
      {"missing input", {"number", path("missing.pdf"), path("out.pdf")}, "", path("out.pdf")},
      {"not a PDF", {"number", path("notes.pdf"), path("out.pdf")}, path("notes.pdf"), path("out.pdf")},
      {"damaged beyond repair", {"number", path("dead.pdf"), path("out.pdf")}, path("dead.pdf"), path("out.pdf")},
      {"password needed", {"number", encrypted, path("out.pdf")}, encrypted, path("out.pdf")},
      {"wrong password", {"number", "--password", "bar", encrypted, path("out.pdf")}, encrypted, path("out.pdf")},
      {"missing folder", {"number", path("doc.pdf"), path("no/such/out.pdf")}, path("doc.pdf"), path("no")},
      {"folder is a file", {"number", path("doc.pdf"), path("a-file/out.pdf")}, path("doc.pdf"), ""},
      {"output is input", {"number", path("doc.pdf"), path("doc.pdf")}, path("doc.pdf"), ""},
      {"output is input by another name", {"number", path("doc.pdf"), dir + "/./doc.pdf"}, path("doc.pdf"), ""},
      {"page beyond the document",
       {"number", "--page", "13", path("doc.pdf"), path("out.pdf")},
       path("doc.pdf"),
       path("out.pdf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = c.input.empty() ? "" : qmtest::readFile(c.input);
    // Taken before each run, since the listing must be the same afterwards; this also covers the
    // cases with no output to check.
    std::vector<std::string> names = folder();
    qmtest::RunResult r = runTool(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quillmark: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.output.empty()) {
      EXPECT_FALSE(fs::exists(c.output));
    }
    if (!c.input.empty()) {
      EXPECT_EQ(qmtest::readFile(c.input), before);
    }
    EXPECT_EQ(folder(), names);
  }
  // With the password it works.
  qmtest::RunResult r = runTool({"number", "--password", "foo", encrypted, path("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  // out.pdf first appears here, after the loop whose cases need it absent.
  qmtest::Readback back = qmtest::readBack(path("out.pdf"), "foo");
  ASSERT_EQ(back.pageCount, 1);
  EXPECT_EQ(back.annots[0].back().contents, "1/1");
  // The saved file keeps the encryption.
  EXPECT_ANY_THROW(qmtest::readBack(path("out.pdf")));
}

TEST_F(NumberCommand, UsageErrorsGetStatusTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"number"}, std::vector<std::string>{"number", sample()},
        std::vector<std::string>{"number", "--replace-input", sample(), path("out.pdf")}}) {
    qmtest::RunResult r = runTool(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
  }
  // One check after the loop is enough, as only the last command line names out.pdf.
  EXPECT_FALSE(fs::exists(path("out.pdf")));
}

}  // namespace
