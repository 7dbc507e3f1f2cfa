// Loading the font change's settings file into the record, without a host:
// the loader shows a note only when it fails, which these cases never do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/fontchange/fontchange.h"
#include "tests/support/settings_file.h"

namespace {

// Works on one global record and one settings file, so each case starts with the file removed and
// the record full of junk, and removes the file again at the end. A case writes its file, calls
// load() and then reads FontChangeSettings; what is written after a load shows only once load()
// runs again. The cases cover the path, the defaults, the keys one by one, reloading and cutting
// to length.
class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    qmtest::removeSettingsFile();
    // Junk in every byte, so that a field the loader does not write shows.
    std::memset(&FontChangeSettings, 'j', sizeof FontChangeSettings);
  }
  void TearDown() override { qmtest::removeSettingsFile(); }

  // The assertion returns from this helper only: after a failed load the case is marked as failed
  // but still runs its own expectations. ASSERT_TRUE also needs a function that returns void.
  static void load() { ASSERT_TRUE(Import_changefont_settingfile()); }
};

// Passing shows that the loader wrote each of these fields, since a field it skipped would still
// hold the 'j' bytes and match neither "" nor 0.
void expectDefaults() {
  const FontChangeSettingsRecord& s = FontChangeSettings;
  for (int i = 0; i < kFontListEntries; ++i) {
    EXPECT_STREQ(s.notChangeFonts[i], "") << "not change font " << i + 1;
    EXPECT_STREQ(s.checkFonts[i], "") << "check font " << i + 1;
  }
  EXPECT_STREQ(s.changeFont, "Arial");
  EXPECT_EQ(s.addRectTop, 0);
  EXPECT_EQ(s.addRectRight, 0);
  EXPECT_EQ(s.outChangeText, 0);
  EXPECT_EQ(s.outErrorText, 0);
  EXPECT_STREQ(s.titleNormalChange, "");
  EXPECT_STREQ(s.titleFontError, "");
  EXPECT_STREQ(s.titleCharacterError, "");
  EXPECT_STREQ(s.titleFontAndCharacterError, "");
}

TEST_F(SettingsFile, PathIsThePluginFolderBesideTheHost) {
  char path[kSettingsPathSize];
  ASSERT_TRUE(Get_changefont_setting_path(path, sizeof path));
  // Path equality compares element by element, so on Windows it takes either slash; the string
  // search below also fixes the separators.
  EXPECT_EQ(std::filesystem::path(path), qmtest::settingsFilePath());
#ifdef _WIN32
  EXPECT_NE(std::string(path).find("\\plug_ins\\Quillmark\\ChangeFontSettings.ini"), std::string::npos);
#else
  EXPECT_NE(std::string(path).find("/plug_ins/Quillmark/ChangeFontSettings.ini"), std::string::npos);
#endif
}

TEST_F(SettingsFile, MissingFileGivesEveryDefault) {
  load();
  expectDefaults();
}

TEST_F(SettingsFile, EmptyFileAndOtherSectionGiveEveryDefault) {
  // The second file has known keys under another section, so Times and 5 must not reach the
  // record.
  for (const char* contents : {"", "[other]\nchange font=Times\nadd Rect top=5\n"}) {
    SCOPED_TRACE(contents);
    qmtest::writeSettingsFile(contents);
    // Filled again for each pass, or the second would find the defaults left by the first and
    // prove nothing about its own load.
    std::memset(&FontChangeSettings, 'j', sizeof FontChangeSettings);
    load();
    expectDefaults();
  }
}

TEST_F(SettingsFile, EveryKeyFillsItsField) {
  std::string ini = "[global]\n";
  // Keys count from 1 and the arrays from 0: "not change font 1" lands in notChangeFonts[0] and
  // "not change font 20" in notChangeFonts[19].
  for (int i = 1; i <= 20; ++i) ini += "not change font " + std::to_string(i) + "=Keep" + std::to_string(i) + "\n";
  for (int i = 1; i <= 20; ++i) ini += "check font " + std::to_string(i) + "=Bad" + std::to_string(i) + "\n";
  ini +=
      "change font=MS Gothic\n"
      "add Rect top=10\n"
      "add Rect right=-20\n"
      "out change text=1\n"
      "out error text=1\n"
      "title normal change=changed\n"
      "title font error=font error\n"
      "title character error=character error\n"
      "title font and character error=both errors\n";
  qmtest::writeSettingsFile(ini);
  load();
  const FontChangeSettingsRecord& s = FontChangeSettings;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(std::string(s.notChangeFonts[i]), "Keep" + std::to_string(i + 1));
    EXPECT_EQ(std::string(s.checkFonts[i]), "Bad" + std::to_string(i + 1));
  }
  EXPECT_STREQ(s.changeFont, "MS Gothic");
  EXPECT_EQ(s.addRectTop, 10);
  EXPECT_EQ(s.addRectRight, -20);
  EXPECT_EQ(s.outChangeText, 1);
  EXPECT_EQ(s.outErrorText, 1);
  EXPECT_STREQ(s.titleNormalChange, "changed");
  EXPECT_STREQ(s.titleFontError, "font error");
  EXPECT_STREQ(s.titleCharacterError, "character error");
  EXPECT_STREQ(s.titleFontAndCharacterError, "both errors");
}

TEST_F(SettingsFile, SwitchesKeepTheValueAsRead) {
  // Only 1 turns a switch on; the record holds what the file says, so that 2 and -1 stay off.
  qmtest::writeSettingsFile("[global]\nout change text=2\nout error text=-1\n");
  load();
  EXPECT_EQ(FontChangeSettings.outChangeText, 2);
  EXPECT_EQ(FontChangeSettings.outErrorText, -1);
}

// A key with nothing after the equals sign is not the same as a missing key, which would give
// "Arial".
TEST_F(SettingsFile, PresentEmptyChangeFontGivesEmptyName) {
  qmtest::writeSettingsFile("[global]\nchange font=\n");
  load();
  EXPECT_STREQ(FontChangeSettings.changeFont, "");
}

// Gaps are not closed up: Courier under number 3 goes to index 2 while 0 and 1 stay empty, so an
// empty entry does not mark the end of a list.
TEST_F(SettingsFile, ListsArePositional) {
  qmtest::writeSettingsFile("[global]\ncheck font 3=Courier\nnot change font 20=serif\n");
  load();
  EXPECT_STREQ(FontChangeSettings.checkFonts[0], "");
  EXPECT_STREQ(FontChangeSettings.checkFonts[1], "");
  EXPECT_STREQ(FontChangeSettings.checkFonts[2], "Courier");
  EXPECT_STREQ(FontChangeSettings.notChangeFonts[19], "serif");
  EXPECT_STREQ(FontChangeSettings.notChangeFonts[18], "");
}

TEST_F(SettingsFile, EditedFileTakesEffectOnTheNextLoad) {
  qmtest::writeSettingsFile("[global]\nchange font=Times\ncheck font 1=Courier\nadd Rect top=7\n");
  load();
  EXPECT_STREQ(FontChangeSettings.changeFont, "Times");
  EXPECT_STREQ(FontChangeSettings.checkFonts[0], "Courier");
  qmtest::writeSettingsFile("[global]\nchange font=Verdana\n");
  // The record is not refilled with junk here, so that values really loaded before, Courier and 7,
  // are what this load has to clear.
  load();
  EXPECT_STREQ(FontChangeSettings.changeFont, "Verdana");
  // Nothing from the earlier load survives: the keys now missing are back to their defaults.
  EXPECT_STREQ(FontChangeSettings.checkFonts[0], "");
  EXPECT_EQ(FontChangeSettings.addRectTop, 0);
}

// One byte of each field is kept for the terminating zero: 300 characters of a name are cut to
// 255, and 100 of a title to 63. The short value after each long one shows that the excess neither
// spills into the next field nor upsets the reading of the next key.
TEST_F(SettingsFile, OverLongValuesCutToTheirFields) {
  const std::string longTitle(100, 't');
  const std::string longName(300, 'n');
  qmtest::writeSettingsFile("[global]\nnot change font 1=" + longName + "\nnot change font 2=next\n" +
                            "title normal change=" + longTitle + "\ntitle font error=F\n");
  load();
  EXPECT_EQ(std::string(FontChangeSettings.notChangeFonts[0]), longName.substr(0, 255));
  EXPECT_STREQ(FontChangeSettings.notChangeFonts[1], "next");
  EXPECT_EQ(std::string(FontChangeSettings.titleNormalChange), longTitle.substr(0, 63));
  EXPECT_STREQ(FontChangeSettings.titleFontError, "F");
}

}  // namespace
