// The report files' pure routines: the Windows path made from a path text,
// the extension replaced by a report's suffix, and record texts converted
// into the reports' UTF-16BE.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/reports/reports.h"

namespace {

struct PathCase {
  const char* name;
  const char* text;
  const char* expected;
};
const PathCase kPathCases[] = {
    {"DriveFolderFile", "/C/Docs/plan.pdf", "C:\\Docs\\plan.pdf"},
    {"FileOnDrive", "/D/plan.pdf", "D:\\plan.pdf"},
    {"DeepFolders", "/C/a/b/c/d.pdf", "C:\\a\\b\\c\\d.pdf"},
    {"NoSecondSlash", "/plan.pdf", "plan.pdf"},
    {"NoLeadingSlash", "C/Docs/x", "C:\\Docs\\x"},
    {"Empty", "", ""},
};

class WindowsPath : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsPath, BecomesADriveLetterPath) {
  char buffer[kReportNameSize];
  std::strcpy(buffer, GetParam().text);
  EXPECT_TRUE(Convert_to_windows_path(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, WindowsPath, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

TEST(WindowsPath, NullIsLeftAlone) { EXPECT_TRUE(Convert_to_windows_path(nullptr, 10)); }

TEST(WindowsPath, AResultThatDoesNotFitLeavesTheTextUnchanged) {
  // "C/x" grows by one character: "C:\x" and its zero need five bytes.
  char buffer[5] = "C/xy";
  EXPECT_FALSE(Convert_to_windows_path(buffer, 5));
  EXPECT_STREQ(buffer, "C/xy");
  char fits[5] = "C/x";
  EXPECT_TRUE(Convert_to_windows_path(fits, 5));
  EXPECT_STREQ(fits, "C:\\x");
}

struct ExtensionCase {
  const char* name;
  const char* path;
  const char* expected;
};
const ExtensionCase kExtensionCases[] = {
    {"Plain", "C:\\Docs\\plan.pdf", "C:\\Docs\\plan_font_change_error_list.txt"},
    {"OnlyTheLastDotCounts", "C:\\Docs\\plan.final.pdf", "C:\\Docs\\plan.final_font_change_error_list.txt"},
    {"DotInAFolderName", "C:\\Old.Docs\\plan", "C:\\Old.Docs\\plan_font_change_error_list.txt"},
    {"DotInAFolderNameOfADevicePath", "/C/Old.Docs/plan", "/C/Old.Docs/plan_font_change_error_list.txt"},
    {"DotFirstInTheFileName", "C:\\Old.Docs\\.pdf", "C:\\Old.Docs\\_font_change_error_list.txt"},
    {"NoDotAtAll", "C:\\Docs\\plan", "C:\\Docs\\plan_font_change_error_list.txt"},
    {"DotFirst", ".pdf", "_font_change_error_list.txt"},
};

class ReportName : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ReportName, IsCutAtTheLastDotWithTheSuffix) {
  char buffer[kReportNameSize];
  std::strcpy(buffer, GetParam().path);
  ASSERT_TRUE(Replace_extension(kErrorListSuffix, buffer, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReportName, testing::ValuesIn(kExtensionCases),
                         [](const testing::TestParamInfo<ExtensionCase>& i) { return std::string(i.param.name); });

TEST(ReportName, ANameThatWouldNotFitIsRefusedAndLeftAlone) {
  char buffer[kReportNameSize];
  std::string path = "C:\\" + std::string(kReportNameSize - 30, 'x') + ".pdf";
  std::strcpy(buffer, path.c_str());
  // 1021 characters before the '.', then the 27 of the suffix: more than 1023.
  EXPECT_FALSE(Replace_extension(kErrorListSuffix, buffer, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), path);
  // The longest that fits: 1023 characters and the zero.
  std::string fits = "C:\\" + std::string(kReportNameSize - 1 - 3 - 27, 'y') + ".pdf";
  std::strcpy(buffer, fits.c_str());
  ASSERT_TRUE(Replace_extension(kErrorListSuffix, buffer, buffer, sizeof buffer));
  EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(kReportNameSize - 1));
}

std::string converted(const std::string& text) {
  static char out[kConvertedTextSize];
  std::int32_t n = Convert_record_text(text.data(), static_cast<std::int32_t>(text.size()), out);
  return n < 0 ? std::string("refused") : std::string(out, static_cast<std::size_t>(n));
}

TEST(RecordText, EightBitTextIsWidenedByteForByte) {
  EXPECT_EQ(converted("A"), std::string("\0A", 2));
  // No code page: the bytes 80 to FF become U+0080 to U+00FF.
  EXPECT_EQ(converted("\xE9\x80"), std::string("\0\xE9\0\x80", 4));
  EXPECT_EQ(converted(""), "");
  // A lone FE is no mark.
  EXPECT_EQ(converted("\xFE"), std::string("\0\xFE", 2));
}

TEST(RecordText, Utf16TextLosesItsMarkAndKeepsItsUnits) {
  EXPECT_EQ(converted("\xFE\xFF"), "");
  EXPECT_EQ(converted(std::string("\xFE\xFF\x30\x42\0A", 6)), std::string("\x30\x42\0A", 4));
  // A last odd byte is dropped: what follows stays on unit boundaries.
  EXPECT_EQ(converted(std::string("\xFE\xFF\0A\x30", 5)), std::string("\0A", 2));
  EXPECT_EQ(converted("\xFE\xFF\x30"), "");
}

TEST(RecordText, AcceptsUpTo4095BytesAndRefusesLonger) {
  EXPECT_EQ(converted(std::string(4095, 'x')).size(), 8190u);
  EXPECT_EQ(converted(std::string(4096, 'x')), "refused");
  char out[4];
  EXPECT_EQ(Convert_record_text("x", -1, out), -1);
}

}  // namespace
