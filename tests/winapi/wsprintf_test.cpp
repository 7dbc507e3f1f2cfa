// wsprintfA as the plug-in uses it: the debugger line of a failed import and
// the 1024-byte limit. The same cases run against the stand-in and, in the
// Windows build, against the system's call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "winapi/winapi.h"

namespace {

struct FormatCase {
  const char* name;
  std::function<int(char*)> call;
  std::string expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Wsprintf : public testing::TestWithParam<FormatCase> {};

TEST_P(Wsprintf, FormatsAsTheSystemDoes) {
  char buffer[2048];
  std::memset(buffer, '#', sizeof buffer);
  int n = GetParam().call(buffer);
  EXPECT_EQ(std::string(buffer), GetParam().expected);
  EXPECT_EQ(n, static_cast<int>(GetParam().expected.size()));
}

const char kDebugLine[] = "failed on %s version %s%x\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Wsprintf,
    testing::Values(FormatCase{"DebugLine", [](char* b) { return wsprintfA(b, kDebugLine, "Cos", "", 0x00060000u); },
                               "failed on Cos version 60000\n"},
                    FormatCase{"DebugLineOfBetaVersion",
                               [](char* b) { return wsprintfA(b, kDebugLine, "AcroSupport", "(beta)", 0x0005000Au); },
                               "failed on AcroSupport version (beta)5000a\n"},
                    FormatCase{"PageLabel", [](char* b) { return wsprintfA(b, "%d/%d", 3, 12); }, "3/12"},
                    FormatCase{"NegativeAndUnsigned", [](char* b) { return wsprintfA(b, "%d %u", -7, 4000000000u); },
                               "-7 4000000000"},
                    FormatCase{"Empty", [](char* b) { return wsprintfA(b, "%s", ""); }, ""}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Longer output is cut to 1023 characters and terminated; nothing past the
// 1024th byte is written. (The count answered for a cut output is not the
// same on every system; the plug-in does not read it.)
TEST(WsprintfLimit, CutsAt1024BytesAndWritesNoFurther) {
  for (std::size_t length : {std::size_t{1500}, std::size_t{4000}}) {
    SCOPED_TRACE(length);
    std::string text(length, 'x');
    char buffer[5000];
    std::memset(buffer, '#', sizeof buffer);
    wsprintfA(buffer, "%s", text.c_str());
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(buffer[1024], '#');
  }
}

}  // namespace
