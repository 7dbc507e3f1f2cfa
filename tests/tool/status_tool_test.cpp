// The exit status tells the truth: a run the plug-in refused fails and writes
// nothing, a settings file that is not there is said once, and the same file
// named twice is not saved over twice at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_json.h"

namespace {

namespace fs = std::filesystem;
using qmtest::runTool;

class ExitStatus : public qmtest::FolderTest {
 protected:
  ExitStatus() : FolderTest("status") {}
  // A document with one FreeText annotation, for change-font.
  void makeDocument(const std::string& name, const std::string& userPassword = std::string()) {
    qmtest::FixturePage page;
    page.annots = {
        "<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 40] /DA (/Helv 12 Tf 0 g) "
        "/Contents (hi) /RC (<p><span style=\"font-family:Courier\">hi</span></p>) >>"};
    if (userPassword.empty()) {
      qmtest::makePdf(path(name), {page});
      return;
    }
    qmtest::FixtureLock lock;
    lock.userPassword = userPassword;
    lock.ownerPassword = "owner";
    qmtest::makeEncryptedPdf(path(name), {page}, lock);
  }
};

// The plug-in refuses the document: status 1, the alert as the reason, no
// output written, and the JSON says so.
TEST_F(ExitStatus, ARefusalOfThePlugInFailsAndWritesNothing) {
  makeDocument("locked.pdf", "user");
  std::string longHost = path(std::string(1100, 'h'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* alert;
  } cases[] = {
      {"protected",
       {"change-font", "--password", "user", path("locked.pdf"), path("out.pdf")},
       "it is protected by security"},
      {"protected, JSON",
       {"change-font", "--json", "--password", "owner", path("locked.pdf"), path("out.pdf")},
       "it is protected by security"},
      {"settings not imported",
       {"change-font", "--host-dir", longHost, path("plain.pdf"), path("out.pdf")},
       "Not Import_changefont_settingfile"},
  };
  makeDocument("plain.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::RunResult r = runTool(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the plug-in refused the document: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.alert), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("out.pdf was not written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.pdf")));
    if (c.args[1] == "--json") {
      std::vector<JSON> lines = qmtest::jsonLines(r.out);
      ASSERT_EQ(lines.size(), 1u) << r.out;
      EXPECT_FALSE(qmtest::truth(qmtest::member(lines[0], "ok")));
      EXPECT_FALSE(qmtest::truth(qmtest::member(lines[0], "written")));
      EXPECT_NE(qmtest::text(qmtest::member(lines[0], "error")).find(c.alert), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(folder(), (std::vector<std::string>{"locked.pdf", "plain.pdf"}));
}

// A --host-dir without a settings file: one note naming where it was looked
// for, and the run goes on with the defaults.
TEST_F(ExitStatus, AMissingSettingsFileIsNotedOnce) {
  makeDocument("doc.pdf");
  fs::create_directory(path("host"));
  qmtest::RunResult r = runTool({"change-font", "--host-dir", path("host"), path("doc.pdf"), path("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string settings = path("host") + "/plug_ins/Quillmark/ChangeFontSettings.ini";
  std::string note = "quillmark: note: no settings file " + settings + "; the defaults apply\n";
  std::size_t at = r.err.find(note);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << r.err;
}

// The same file under two names (a link to its folder, "./") is refused for
// --replace-input before anything runs, as two inputs of one output name are
// for --out-dir.
TEST_F(ExitStatus, TheSameFileNamedTwiceIsRefused) {
  makeDocument("doc.pdf");
  fs::create_directory_symlink(dir, path("L"));
  std::string before = qmtest::readFile(path("doc.pdf"));
  for (const std::string& second : {path("L/doc.pdf"), dir + "/./doc.pdf"}) {
    SCOPED_TRACE(second);
    qmtest::RunResult r = runTool({"number", "--replace-input", "--jobs", "2", path("doc.pdf"), second});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("are the same file, named twice"), std::string::npos) << r.err;
  }
  EXPECT_EQ(qmtest::readFile(path("doc.pdf")), before);
}

}  // namespace
