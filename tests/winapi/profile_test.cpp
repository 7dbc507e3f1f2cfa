// The private-profile readers, case by case. Every case outside the
// `#ifndef _WIN32` block is what the system's readers answer too; the Windows
// build runs these same cases against them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "winapi/winapi.h"
#ifndef _WIN32
#include "winapi/controls.h"
#endif

namespace {

class ProfileFile : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir = std::filesystem::temp_directory_path() / ("qmtest-profile-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    path = (dir / "test.ini").string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void write(const std::string& contents) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  std::filesystem::path dir;
  std::string path;
};

struct StringCase {
  const char* name;
  std::string file;
  const char* key;
  const char* def;
  DWORD size;
  std::string value;
};

void expectString(const std::string& path, const StringCase& c) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  DWORD n = GetPrivateProfileStringA("global", c.key, c.def, buffer, c.size, path.c_str());
  EXPECT_EQ(std::string(buffer), c.value);
  EXPECT_EQ(n, c.value.size());
  EXPECT_EQ(buffer[c.size], 'x') << "written past the size given";
}

const StringCase kStringCases[] = {
    {"PlainValue", "[global]\nchange font=Times\n", "change font", "Arial", 32, "Times"},
    {"SectionNameWithoutCase", "[GLOBAL]\nchange font=Times\n", "change font", "Arial", 32, "Times"},
    {"KeyNameWithoutCase", "[global]\nChange FONT=Times\n", "change font", "Arial", 32, "Times"},
    {"BlanksAroundNameEqualsAndValueDropped", "[global]\n  change font \t=  Times New Roman  \n", "change font",
     "Arial", 32, "Times New Roman"},
    {"DoubleQuotesRemovedBlanksInsideKept", "[global]\nchange font=\"  Times  \"\n", "change font", "Arial", 32,
     "  Times  "},
    {"SingleQuotesRemoved", "[global]\nchange font='MS Gothic'\n", "change font", "Arial", 32, "MS Gothic"},
    {"UnmatchedQuotesKept", "[global]\nchange font=\"Times'\n", "change font", "Arial", 32, "\"Times'"},
    {"OnlyOnePairOfQuotesRemoved", "[global]\nchange font=\"\"Times\"\"\n", "change font", "Arial", 32, "\"Times\""},
    {"SemicolonLineIsAComment", "[global]\n;change font=Times\n", "change font", "Arial", 32, "Arial"},
    {"SemicolonInsideAValueIsKept", "[global]\nchange font=Times;x\n", "change font", "Arial", 32, "Times;x"},
    {"FirstEqualsSignSplits", "[global]\nchange font=a=b\n", "change font", "Arial", 32, "a=b"},
    {"FirstOfTwoKeysWins", "[global]\nchange font=Times\nchange font=Courier\n", "change font", "Arial", 32, "Times"},
    {"KeyOfAnotherSectionNotSeen", "[other]\nchange font=Times\n[global]\nx=1\n", "change font", "Arial", 32, "Arial"},
    {"KeyAfterTheSectionNotSeen", "[global]\nx=1\n[other]\nchange font=Times\n", "change font", "Arial", 32, "Arial"},
    {"MissingKeyGivesDefault", "[global]\nother=Times\n", "change font", "Arial", 32, "Arial"},
    {"MissingSectionGivesDefault", "[other]\nx=1\n", "change font", "Arial", 32, "Arial"},
    {"NullDefaultIsEmpty", "[global]\n", "change font", nullptr, 32, ""},
    {"PresentEmptyValueIsEmpty", "[global]\nchange font=\n", "change font", "Arial", 32, ""},
    {"PresentBlankValueIsEmpty", "[global]\nchange font=   \n", "change font", "Arial", 32, ""},
    {"ValueCutToSizeLessOne", "[global]\nchange font=Helvetica\n", "change font", "Arial", 5, "Helv"},
    {"DefaultCutToSizeLessOne", "[global]\n", "change font", "Helvetica", 5, "Helv"},
    {"SizeOneGivesEmpty", "[global]\nchange font=Helvetica\n", "change font", "Arial", 1, ""},
    {"CrLfLineEnds", "[global]\r\nchange font=Times\r\nx=1\r\n", "change font", "Arial", 32, "Times"},
    {"NoFinalLineEnd", "[global]\nchange font=Times", "change font", "Arial", 32, "Times"},
    {"BlankLinesIgnored", "\n\n[global]\n\n\nchange font=Times\n\n", "change font", "Arial", 32, "Times"},
    {"EightBitBytesKept", "[global]\nchange font=\xEF\xBC\xAD\x82\xa0\n", "change font", "Arial", 32,
     "\xEF\xBC\xAD\x82\xa0"},
};

TEST_F(ProfileFile, StringRules) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    expectString(path, c);
  }
}

TEST_F(ProfileFile, MissingFileGivesDefault) {
  char buffer[32];
  std::string missing = (dir / "none.ini").string();
  EXPECT_EQ(GetPrivateProfileStringA("global", "change font", "Arial", buffer, sizeof buffer, missing.c_str()), 5u);
  EXPECT_STREQ(buffer, "Arial");
  EXPECT_EQ(GetPrivateProfileIntA("global", "add Rect top", 7, missing.c_str()), 7u);
}

TEST_F(ProfileFile, VeryLongLineCut) {
  write("[global]\nchange font=" + std::string(100000, 'v') + "\nnext=ok\n");
  char buffer[256];
  EXPECT_EQ(GetPrivateProfileStringA("global", "change font", "", buffer, sizeof buffer, path.c_str()), 255u);
  EXPECT_EQ(std::string(buffer), std::string(255, 'v'));
  EXPECT_EQ(GetPrivateProfileStringA("global", "next", "", buffer, sizeof buffer, path.c_str()), 2u);
  EXPECT_STREQ(buffer, "ok");
}

TEST_F(ProfileFile, KeyNamesOfASection) {
  write("[global]\na=1\nbb=2\n[other]\nc=3\n");
  char buffer[32];
  DWORD n = GetPrivateProfileStringA("global", nullptr, "", buffer, sizeof buffer, path.c_str());
  EXPECT_EQ(std::string(buffer, n + 1), std::string("a\0bb\0", 6));
  EXPECT_EQ(buffer[n], '\0');
}

struct IntCase {
  const char* name;
  const char* value;  // null: the key is missing
  INT def;
  INT expected;
};

TEST_F(ProfileFile, IntegerRules) {
  const IntCase cases[] = {
      {"Decimal", "10", 0, 10},
      {"Negative", "-10", 0, -10},
      {"BlanksDropped", "   25   ", 0, 25},
      {"DigitsUpToTheFirstNonDigit", "12pt", 0, 12},
      {"NoLeadingDigitsReadZero", "pt12", 5, 0},
      {"Two", "2", 0, 2},
      {"MissingKeyGivesDefault", nullptr, 5, 5},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    write(std::string("[global]\n") + (c.value != nullptr ? std::string("n=") + c.value + "\n" : "x=1\n"));
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("global", "n", c.def, path.c_str())), c.expected);
  }
}

#ifndef _WIN32
// Choices of the stand-in where the system's own behaviour was not checked.
// Wine's readers answer these cases the same way.
TEST_F(ProfileFile, StandInSkipsByteOrderMarkAndBlanksInsideBrackets) {
  char buffer[32];
  write("\xEF\xBB\xBF[ global ]\nchange font=Times\n");
  EXPECT_EQ(GetPrivateProfileStringA("global", "change font", "Arial", buffer, sizeof buffer, path.c_str()), 5u);
  EXPECT_STREQ(buffer, "Times");
}

TEST_F(ProfileFile, StandInDropsBlanksOfTheRequestedNames) {
  char buffer[32];
  write("[global]\nchange font=Times\n");
  EXPECT_EQ(GetPrivateProfileStringA(" global ", " change font ", "Arial", buffer, sizeof buffer, path.c_str()), 5u);
  EXPECT_STREQ(buffer, "Times");
}

TEST_F(ProfileFile, StandInIntegersKeepTheirLow32Bits) {
  EXPECT_EQ(winapi::profileInt("99999999999"), static_cast<INT>(99999999999LL % 4294967296LL));
  EXPECT_EQ(winapi::profileInt("4294967295"), -1);
  EXPECT_EQ(winapi::profileInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(winapi::profileInt(" -7x"), -7);
}

TEST_F(ProfileFile, StandInEndsALineAtALoneCarriageReturn) {
  char buffer[32];
  write("[global]\rchange font=Times\rx=1");
  EXPECT_EQ(GetPrivateProfileStringA("global", "change font", "Arial", buffer, sizeof buffer, path.c_str()), 5u);
  EXPECT_STREQ(buffer, "Times");
}

TEST_F(ProfileFile, StandInEmptyIntegerGivesDefault) {
  write("[global]\nn=\n");
  EXPECT_EQ(GetPrivateProfileIntA("global", "n", 9, path.c_str()), 9u);
}

TEST(ProfileText, ListsCutKeepTwoZeros) {
  const std::string text = "[one]\n[two]\n[three]\n";
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(winapi::profileString(text.data(), text.size(), nullptr, nullptr, "", buffer, 16), 14u);
  EXPECT_EQ(std::string(buffer, 15), std::string("one\0two\0three\0", 14) + '\0');
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(winapi::profileString(text.data(), text.size(), nullptr, nullptr, "", buffer, 10), 8u);
  EXPECT_EQ(std::string(buffer, 11), std::string("one\0two\0\0\0x", 11));
}
#endif

}  // namespace
