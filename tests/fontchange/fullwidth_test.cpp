// The font change's pure routines: full-width contents made ASCII, and the
// growth settings as 16.16 values added to a rectangle.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "plugin/fontchange/fontchange.h"

namespace {

// One call of the conversion: the bytes handed in, the expected return value, and the bytes
// expected in the same buffer afterwards.
struct FullwidthCase {
  const char* name;
  std::string contents;
  bool converted;
  std::string expected;
};

// U+FF01 to U+FF5E become U+0021 to U+007E by subtracting FEE0, so FF21 gives 0041. Any other unit
// above 00FF makes the call return false with the whole text as it was: in FF21 FF00 even the
// leading FF21 stays. The strings carry explicit lengths because many contain zero bytes.
const FullwidthCase kFullwidthCases[] = {
    {"ExclamationAndA", std::string("\xFE\xFF\xFF\x01\xFF\x21\x00\x42", 8), true,
     std::string("\xFE\xFF\x00\x21\x00\x41\x00\x42", 8)},
    {"LastFullwidthForm", std::string("\xFE\xFF\xFF\x5E", 4), true, std::string("\xFE\xFF\x00\x7E", 4)},
    {"HiraganaStopsTheWalk", std::string("\xFE\xFF\x30\x42\xFF\x21", 6), false,
     std::string("\xFE\xFF\x30\x42\xFF\x21", 6)},
    {"NothingToConvert", std::string("\xFE\xFF\x00\x41", 4), false, std::string("\xFE\xFF\x00\x41", 4)},
    {"FF00IsNoFullwidthForm", std::string("\xFE\xFF\xFF\x21\xFF\x00", 6), false,
     std::string("\xFE\xFF\xFF\x21\xFF\x00", 6)},
    {"FF5FIsNoFullwidthForm", std::string("\xFE\xFF\xFF\x21\xFF\x5F", 6), false,
     std::string("\xFE\xFF\xFF\x21\xFF\x5F", 6)},
    {"EightBitContents", std::string("\xFF\x21", 2), false, std::string("\xFF\x21", 2)},
    {"OddLastByteStays", std::string("\xFE\xFF\xFF\x21\xFF", 5), true, std::string("\xFE\xFF\x00\x41\xFF", 5)},
    {"MarkOnly", std::string("\xFE\xFF", 2), false, std::string("\xFE\xFF", 2)},
};

class Fullwidth : public testing::TestWithParam<FullwidthCase> {};

TEST_P(Fullwidth, ConvertsOnlyLatin1OrFullwidthForms) {
  std::string bytes = GetParam().contents;
  // The conversion works in place, and its length counts bytes, including the FE FF mark.
  EXPECT_EQ(Convert_fullwidth_text(bytes.data(), static_cast<std::int32_t>(bytes.size())), GetParam().converted);
  EXPECT_EQ(bytes, GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Contents, Fullwidth, testing::ValuesIn(kFullwidthCases),
                         [](const testing::TestParamInfo<FullwidthCase>& i) { return std::string(i.param.name); });

TEST(GrowthSetting, IsTheValueIn16Dot16WithinRangeAndSaturatesOutside) {
  EXPECT_EQ(Fixed_from_growth_setting(0), 0);
  EXPECT_EQ(Fixed_from_growth_setting(10), 10 * 65536);
  EXPECT_EQ(Fixed_from_growth_setting(-10), -10 * 65536);
  EXPECT_EQ(Fixed_from_growth_setting(32767), 32767 * 65536);
  EXPECT_EQ(Fixed_from_growth_setting(-32767), -32767 * 65536);
  // 32768 * 65536 is 2^31, one more than an int32 holds.
  EXPECT_EQ(Fixed_from_growth_setting(32768), INT32_MAX);
  // -32768 * 65536 is exactly INT32_MIN, so here the saturated value is also the exact one.
  EXPECT_EQ(Fixed_from_growth_setting(-32768), INT32_MIN);
  EXPECT_EQ(Fixed_from_growth_setting(INT32_MAX), INT32_MAX);
}

TEST(GrowthSetting, ASumOutsideTheRangeSaturates) {
  EXPECT_EQ(Fixed_add_saturated(700 * 65536, Fixed_from_growth_setting(10)), 710 * 65536);
  EXPECT_EQ(Fixed_add_saturated(700 * 65536, Fixed_from_growth_setting(-10)), 690 * 65536);
  EXPECT_EQ(Fixed_add_saturated(1, INT32_MAX), INT32_MAX);
  EXPECT_EQ(Fixed_add_saturated(-1, INT32_MIN), INT32_MIN);
  // Operands of opposite sign cannot overflow, so even the two extremes give their exact sum.
  EXPECT_EQ(Fixed_add_saturated(INT32_MIN, INT32_MAX), -1);
}

}  // namespace
