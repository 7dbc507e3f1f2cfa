// The private-profile readers, case by case. The Windows build runs these same
// cases against the system's readers (under Wine), so every case outside the
// `#ifndef _WIN32` block is one the stand-in and the system answer alike.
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
    // The random suffix keeps test processes that run at the same time from writing each other's
    // files.
    dir = std::filesystem::temp_directory_path() / ("qmtest-profile-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    // The path includes the folder because the system looks for a bare file name in the Windows
    // directory.
    path = (dir / "test.ini").string();
  }
  void TearDown() override {
    std::error_code ignored;
    // With an error code passed in, a folder that cannot be removed does not throw out of
    // TearDown.
    std::filesystem::remove_all(dir, ignored);
  }
  void write(const std::string& contents) const {
    // Binary mode keeps line ends as the case spells them; text mode on Windows would turn each
    // "\n" into "\r\n" and spoil the line-end and UTF-16 cases. Truncation drops the contents of
    // the case before. The stream closes on return, so the bytes are in the file before the reader
    // opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  std::filesystem::path dir;
  std::string path;
};

struct StringCase {
  const char* name;
  // A std::string rather than a C string, because some cases hold zero bytes in the middle of the
  // file.
  std::string file;
  const char* key;
  const char* def;
  // The size told to the reader, terminator included. It must stay below the 64 bytes of the
  // buffer in expectString, which looks at the byte just past it.
  DWORD size;
  std::string value;
};

// Fills the buffer with 'x' first, so that a missing terminator or a write past the size shows.
// The count answered leaves the terminator out: "Helvetica" read with size 5 gives "Helv" and 4,
// and buffer[5] must still be 'x'.
void expectString(const std::string& path, const StringCase& c) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  DWORD n = GetPrivateProfileStringA("global", c.key, c.def, buffer, c.size, path.c_str());
  EXPECT_EQ(std::string(buffer), c.value);
  EXPECT_EQ(n, c.value.size());
  EXPECT_EQ(buffer[c.size], 'x') << "written past the size given";
}

// Each row is read from section "global", so a row about sections varies the file and not the
// request. A default different from the file's value tells a key not found from one found: "Arial"
// means the lookup failed, while an empty result for "change font=" means the key was there. Rows
// with zero bytes give the length by hand, since a plain literal would end at the first zero;
// change the text and the length must change with it, as in "[global]\nk=ab\0cd\n" with 17 bytes.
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
    {"Utf8ByteOrderMarkSkipped", "\xEF\xBB\xBF[global]\nchange font=Times\n", "change font", "Arial", 32, "Times"},
    // After a byte order mark the characters come in the ANSI code page
    // (Windows-1252): full-width letters as ASCII, others as '?'.
    {"Utf8WithMarkNarrowed", "\xEF\xBB\xBF[global]\nchange font=\xC3\xA9\xEF\xBC\xAD\xE2\x82\xAC\xE3\x82\xB4\n",
     "change font", "Arial", 32, "\xE9M\x80?"},
    {"Utf16LittleEndianWithMark",
     std::string("\xFF\xFE[\0g\0l\0o\0b\0a\0l\0]\0\r\0\n\0c\0h\0a\0n\0g\0e\0 \0f\0o\0n\0t\0=\0T\0\xE9\0\x21\xFF\xB4\x30\n\0", 56),
     "change font", "Arial", 32, "T\xE9" "A?"},
    {"Utf16BigEndianWithMark", std::string("\xFE\xFF\0[\0g\0l\0o\0b\0a\0l\0]\0\n\0k\0=\0T\0i\0m\0e\0s\0\n", 36), "k",
     "Arial", 32, "Times"},
    {"Utf16WithoutMarkNotRead", std::string("[\0g\0l\0o\0b\0a\0l\0]\0\n\0k\0=\0T\0\n\0", 26), "k", "Arial", 32,
     "Arial"},
    {"BlanksInsideBracketsDropped", "[ global ]\nchange font=Times\n", "change font", "Arial", 32, "Times"},
    {"LoneCarriageReturnEndsALine", "[global]\rchange font=Times\rx=1", "change font", "Arial", 32, "Times"},
    {"HeaderWithoutBracketIsNoSection", "[global\nchange font=Times\n", "change font", "Arial", 32, "Arial"},
    {"TextAfterTheBracketIgnored", "[global] x\nchange font=Times\n", "change font", "Arial", 32, "Times"},
    {"SecondSectionOfTheNameNotRead", "[global]\nx=1\n[global]\nchange font=Times\n", "change font", "Arial", 32,
     "Arial"},
    {"KeyWithoutEqualsGivesDefault", "[global]\nchange font\n", "change font", "Arial", 32, "Arial"},
    {"CommentLineIsAKeyOfItsOwn", "[global]\n;change font=Times\n", ";change font", "Arial", 32, "Times"},
    {"ZeroByteEndsTheValue", std::string("[global]\nk=ab\0cd\n", 17), "k", "Arial", 32, "ab"},
    {"ControlCharactersAreNotBlanks", "[global]\nk=\x01Times\x01\n", "k", "Arial", 32, "\x01Times\x01"},
    {"EndOfFileMarkIsBlank", "[global]\nk=\x0BTimes\x1A\n", "k", "Arial", 32, "Times"},
    {"LoneQuoteKept", "[global]\nk=\"\n", "k", "Arial", 32, "\""},
    // A quoted value whose text just fills the buffer loses its last character.
    {"QuotedValueThatJustFillsTheBuffer", "[global]\nk=\"abc\"\n", "k", "Arial", 4, "ab"},
    {"QuotedValueWithRoomForItsQuote", "[global]\nk=\"abc\"\n", "k", "Arial", 5, "abc"},
    {"QuotedValueCutShort", "[global]\nk=\"abcdef\"\n", "k", "Arial", 4, "abc"},
};

TEST_F(ProfileFile, StringRules) {
  for (const StringCase& c : kStringCases) {
    // Names the row in a failure message; the checks do not stop the loop, so later rows still
    // run.
    SCOPED_TRACE(c.name);
    write(c.file);
    expectString(path, c);
  }
}

TEST_F(ProfileFile, MissingFileGivesDefault) {
  char buffer[32];
  // The folder exists and only the file is absent. The count 5 is the length of the default
  // "Arial".
  std::string missing = (dir / "none.ini").string();
  EXPECT_EQ(GetPrivateProfileStringA("global", "change font", "Arial", buffer, sizeof buffer, missing.c_str()), 5u);
  EXPECT_STREQ(buffer, "Arial");
  EXPECT_EQ(GetPrivateProfileIntA("global", "add Rect top", 7, missing.c_str()), 7u);
}

// The value is cut to 255 characters, the size less one, but the rest of the long line must still
// be passed over as one line, or "next" after it would not be found.
TEST_F(ProfileFile, VeryLongLineCut) {
  write("[global]\nchange font=" + std::string(100000, 'v') + "\nnext=ok\n");
  char buffer[256];
  EXPECT_EQ(GetPrivateProfileStringA("global", "change font", "", buffer, sizeof buffer, path.c_str()), 255u);
  EXPECT_EQ(std::string(buffer), std::string(255, 'v'));
  EXPECT_EQ(GetPrivateProfileStringA("global", "next", "", buffer, sizeof buffer, path.c_str()), 2u);
  EXPECT_STREQ(buffer, "ok");
}

TEST_F(ProfileFile, KeyNamesOfASection) {
  // Only keys with a value are listed; comments are not.
  write("[global]\na=1\n;c=2\nbb=2\nnoequals\n[other]\nc=3\n[global]\nd=4\n");
  char buffer[32];
  // A null key asks for the names in the section, each ended by a zero, with one more zero after
  // the last. The count takes in the names' own zeros but not the final one: "a", zero, "bb", zero
  // makes 5, and buffer[5] is the closing zero. The key d is absent because a second section of
  // the same name is not read.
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

// A default other than zero tells two outcomes apart: text without leading digits, such as "pt12",
// reads as 0, while an empty value or a missing key gives the default. Numbers too large keep
// their low 32 bits: 99999999999 less 23 times 4294967296 leaves 1215752191.
TEST_F(ProfileFile, IntegerRules) {
  const IntCase cases[] = {
      {"Decimal", "10", 0, 10},
      {"Negative", "-10", 0, -10},
      {"BlanksDropped", "   25   ", 0, 25},
      {"DigitsUpToTheFirstNonDigit", "12pt", 0, 12},
      {"NoLeadingDigitsReadZero", "pt12", 5, 0},
      {"Two", "2", 0, 2},
      {"MissingKeyGivesDefault", nullptr, 5, 5},
      {"EmptyGivesDefault", "", 9, 9},
      {"Hexadecimal", "0x10", 0, 16},
      {"HexadecimalDigitsInEitherCase", "0x1fA", 0, 506},
      {"NegativeHexadecimal", "-0x10", 0, -16},
      {"UpperCaseXIsNoPrefix", "0X10", 5, 0},
      {"Octal", "0o17", 0, 15},
      {"Binary", "0b101", 0, 5},
      {"LeadingZeroIsDecimal", "010", 0, 10},
      {"PrefixWithoutDigits", "0x", 5, 0},
      {"QuotedNumber", "\"0x10\"", 0, 16},
      {"PlusSign", "+5", 0, 5},
      {"ExponentNotRead", "1e3", 0, 1},
      {"LowThirtyTwoBitsKept", "99999999999", 0, 1215752191},
      {"AllOnes", "4294967295", 0, -1},
      {"Lowest", "-2147483648", 0, INT32_MIN},
      {"ControlCharacterBeforeTheDigitsSkipped", "\x01" "5", 0, 5},
      // The value is read into 30 characters: digits past the 29th do not count.
      {"ReadToItsTwentyNinthCharacter", "1234567890123456789012345678901234", 0, 1849262357},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For a null value the section is still written, with another key in it, so only the key is
    // missing; an empty value writes "n=" instead.
    write(std::string("[global]\n") + (c.value != nullptr ? std::string("n=") + c.value + "\n" : "x=1\n"));
    // The reader answers an unsigned number; the cast brings negatives back, so 4294967295
    // compares as -1.
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("global", "n", c.def, path.c_str())), c.expected);
  }
}

TEST_F(ProfileFile, BlanksOfTheRequestedNamesDropped) {
  char buffer[32];
  write("[global]\nchange font=Times\n");
  EXPECT_EQ(GetPrivateProfileStringA(" global ", " change font ", "Arial", buffer, sizeof buffer, path.c_str()), 5u);
  EXPECT_STREQ(buffer, "Times");
}

#ifndef _WIN32
// Null section and key ask for the section names. With 16 bytes the whole list fits: 4 + 4 + 6 =
// 14 counted, then the closing zero. With 10 bytes the answer is the size less two, 8, which "one"
// and "two" with their zeros just fill; two more zeros follow in bytes 8 and 9, and byte 10 stays
// 'x'.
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
