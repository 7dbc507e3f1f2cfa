// quillmark export-contents on real files: the contents list beside the
// input, what the command prints, and the refusals of bad usage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "tests/reports/contents_fixture.h"

namespace {

using contents::annot;
using contents::Bytes;
using contents::heading;
using contents::record;
using contents::widen;
namespace fs = std::filesystem;
using qmtest::runTool;

// The tests work on one input, plan.pdf, and compare folder() with the full list of names, so a
// stray file left by a run fails them as surely as a missing one.
class ExportContentsCommand : public qmtest::FolderTest {
 protected:
  ExportContentsCommand() : FolderTest("export-contents") {}
  // The annotations go on page 1 and page 2 stays bare, which gives --page 2 a real page to name
  // that has nothing of its own to export.
  void make(const std::vector<std::string>& annots) {
    qmtest::FixturePage page;
    page.annots = annots;
    qmtest::makePdf(path("plan.pdf"), {page, qmtest::FixturePage()});
  }
};

TEST_F(ExportContentsCommand, WritesTheContentsListBesideTheInputAndSaysWhere) {
  make({annot("Text", "<p>one</p>"), annot("FreeText", "\xFE\xFF" + contents::units(u"<p>\u65E5\u672C</p>"))});
  const Bytes before = qmtest::readFile(path("plan.pdf"));
  // Page 2 is asked for, yet the list below still starts with heading(1, 1): the option does not
  // narrow the export to the chosen page.
  qmtest::RunResult r = runTool({"export-contents", "--page", "2", path("plan.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The result goes to standard output and the host's note to standard error, so both are compared
  // whole and neither may leak into the other.
  EXPECT_EQ(r.out, "contents list written to " + path("plan_annot_contens.txt") + "\n");
  EXPECT_EQ(r.err, "Processing ended.\n");
  EXPECT_EQ(qmtest::readFile(path("plan_annot_contens.txt")), contents::head() + heading(1, 1) + record(widen("one")) +
                                                                  heading(1, 2) +
                                                                  record(contents::units(u"\u65E5\u672C")));
  EXPECT_EQ(qmtest::readFile(path("plan.pdf")), before) << "no PDF is written";
  EXPECT_EQ(folder(), (std::vector<std::string>{"plan.pdf", "plan_annot_contens.txt"}));
}

TEST_F(ExportContentsCommand, SaysSoWhenThereIsNothingToWrite) {
  // Both ways of having nothing to write are here: rich text without a character in it, and an
  // annotation with no rich text at all.
  make({annot("Text", "<p></p>"), contents::annotWithout("Square")});
  qmtest::RunResult r = runTool({"export-contents", path("plan.pdf")});
  // An empty result counts as success; status 1 is kept for a list that could not be created.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no contents list written: no annotation has rich text with text in it\n");
  EXPECT_EQ(folder(), std::vector<std::string>{"plan.pdf"});
}

// A folder, a link or a FIFO at the list's name stays as it is, and so does
// the file a link points to; the run says so and fails.
TEST_F(ExportContentsCommand, SaysSoAndFailsWhenTheListCannotBeCreated) {
  struct Case {
    const char* name;
    const char* kind;
    // A plain function pointer is enough because the lambdas capture nothing. An ASSERT inside one
    // needs the void return and leaves just that lambda, not the test.
    void (*plant)(const std::string& at, const std::string& other);
  };
  const Case cases[] = {
      {"Folder", "a folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }},
      {"LinkToAnotherFile", "a link",
       [](const std::string& at, const std::string& other) { fs::create_symlink(other, at); }},
      {"FIFO", "a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  make({annot("Text", "<p>one</p>")});
  const std::string other = path("notes.txt");
  // This is the target of the link case. Writing through the link would change these bytes, which
  // are compared again after the run.
  qmtest::writeFile(other, "the user's own notes\n");
  const Bytes input = qmtest::readFile(path("plan.pdf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(path("plan_annot_contens.txt"), other);
    qmtest::RunResult r = runTool({"export-contents", path("plan.pdf")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "no contents list written: it could not be created\n");
    // Standard error also carries the tool's own sentence about the report, so the two messages
    // are searched for instead of comparing the whole stream.
    EXPECT_NE(r.err.find("Failed to create check annot text file."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quillmark: the report " + path("plan_annot_contens.txt") + " was not written: it is " +
                         c.kind + "; only a regular file is replaced\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(qmtest::readFile(other), "the user's own notes\n");
    EXPECT_EQ(qmtest::readFile(path("plan.pdf")), input);
    EXPECT_EQ(folder(), (std::vector<std::string>{"notes.txt", "plan.pdf", "plan_annot_contens.txt"}));
    // The cases share one folder and one name, so the name must be free before the next plant. For
    // the link this removes the link itself and leaves notes.txt in place.
    fs::remove(path("plan_annot_contens.txt"));
  }
}

TEST_F(ExportContentsCommand, RefusesAnOutputFileAndAModuleFile) {
  make({annot("Text", "<p>one</p>")});
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"OutputFile", {"export-contents", path("plan.pdf"), path("out.pdf")}},
      {"ModuleFile", {"export-contents", "--module", qmtest::modulePath(), path("plan.pdf")}},
      {"NoInput", {"export-contents"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::RunResult r = runTool(c.args);
    // Bad usage ends with 2, apart from the 1 of a run that started and failed.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(r.err.rfind("quillmark: ", 0), 0u) << r.err;
  }
  // Checked once after the loop: a file made by any of the refused runs, such as out.pdf, would
  // still be here.
  EXPECT_EQ(folder(), std::vector<std::string>{"plan.pdf"});
}

}  // namespace
