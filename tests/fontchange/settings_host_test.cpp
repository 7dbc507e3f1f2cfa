// The settings loader's failure path, which alerts through the host, and the
// `quillmark settings` command.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/host.h"
#include "plugin/fontchange/fontchange.h"
#include "tests/support/fixtures.h"
#include "winapi/controls.h"

namespace {

class SettingsFailure : public testing::Test {
 protected:
  void TearDown() override {
    winapi::setModuleFileNameFails(false);
    winapi::setHostFolder("");
  }
};

// Loads with no settings path to be had: one alert, false, and the record as it was.
void expectFailureLeavesRecord() {
  host::Host h;
  ASSERT_TRUE(qmtest::loadPlugin(h, qmtest::Loader::kStatic).ok());
  std::memset(&FontChangeSettings, 0, sizeof FontChangeSettings);
  std::strcpy(FontChangeSettings.changeFont, "Before");
  FontChangeSettings.addRectTop = 42;
  FontChangeSettingsRecord before = FontChangeSettings;

  EXPECT_FALSE(Import_changefont_settingfile());
  EXPECT_EQ(h.notes().shown(), std::vector<std::string>{"Error Not Get change font setting file."});
  EXPECT_EQ(std::memcmp(&before, &FontChangeSettings, sizeof before), 0);
  h.shutdown();
  qmtest::expectNothingHeld(h);
}

TEST_F(SettingsFailure, NoExecutablePathAlertsAndKeepsRecord) {
  winapi::setModuleFileNameFails(true);
  expectFailureLeavesRecord();
}

TEST_F(SettingsFailure, PathTooLongForItsBufferAlertsAndKeepsRecord) {
  // A host folder whose settings path cannot fit 1024 bytes, and one whose program path is cut.
  for (std::size_t length : {990u, 1100u}) {
    SCOPED_TRACE(length);
    winapi::setHostFolder("/" + std::string(length, 'd'));
    expectFailureLeavesRecord();
  }
}

class SettingsCommand : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("settings");
    file = dir + "/plug_ins/Quillmark/ChangeFontSettings.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& contents) const {
    std::filesystem::create_directories(dir + "/plug_ins/Quillmark");
    std::ofstream(file, std::ios::binary) << contents;
  }
  std::string dir, file;
};

// What the command prints for every field, one line each, in reading order.
std::string expectedFields(const std::string& changeFont, const std::string& check3, const std::string& top,
                           const std::string& title) {
  std::string out;
  for (int i = 1; i <= 20; ++i) out += "not change font " + std::to_string(i) + "=" + (i == 2 ? "se rif" : "") + "\n";
  for (int i = 1; i <= 20; ++i) out += "check font " + std::to_string(i) + "=" + (i == 3 ? check3 : "") + "\n";
  out += "change font=" + changeFont + "\n";
  out += "add Rect top=" + top + "\nadd Rect right=0\nout change text=0\nout error text=0\n";
  out += "title normal change=" + title + "\ntitle font error=\ntitle character error=\n";
  out += "title font and character error=\n";
  return out;
}

// After a UTF-8 byte order mark the reader hands the text over in the ANSI
// code page: "\xC3\xA9" comes as "\xE9".
TEST_F(SettingsCommand, PrintsPathAndEveryFieldAsRead) {
  write(
      "\xEF\xBB\xBF; edited by hand\r\n[Global]\r\nnot change font 2 = \"se rif\"\r\ncheck font 3=\xC3\xA9\r\n"
      "add Rect top=-12pt\r\nchange font=\r\ntitle normal change=x=y\r\n");
  qmtest::RunResult r = qmtest::runTool({"settings", "--host-dir", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string head = "settings file: " + file + " (found)\n";
  EXPECT_EQ(r.out, head + expectedFields("", "\xE9", "-12", "x=y"));
  EXPECT_EQ(r.err, "");
}

TEST_F(SettingsCommand, MissingFilePrintsDefaults) {
  qmtest::RunResult r = qmtest::runTool({"settings", "--host-dir", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string head = "settings file: " + file + " (not found: every value is its default)\n";
  std::string fields = expectedFields("Arial", "", "0", "");
  fields.replace(fields.find("se rif"), 6, "");
  EXPECT_EQ(r.out, head + fields);
}

}  // namespace
