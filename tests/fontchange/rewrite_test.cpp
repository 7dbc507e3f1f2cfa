// Rewriting of font lists in rich text, through both members: every 8-bit case
// is also run as UTF-16BE text made from it (FE FF, then 00 and each byte).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/fontchange/fontchange.h"

namespace {

using Bytes = std::string;

// The length is checked before the copy because the name and its closing zero must both fit the
// field. A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
void setName(char* field, const std::string& name) {
  ASSERT_LT(name.size(), static_cast<std::size_t>(kFontNameSize));
  std::memcpy(field, name.c_str(), name.size() + 1);
}

// changeFont "Arial", "serif" protected, nothing on the check list.
void useSettings(const std::vector<std::string>& notChange = {"serif"}, const std::vector<std::string>& check = {},
                 const std::string& changeFont = "Arial") {
  // The settings are one global record, so it is cleared first; otherwise names from an earlier
  // test would stay in the slots this one does not fill.
  std::memset(&FontChangeSettings, 0, sizeof FontChangeSettings);
  for (std::size_t i = 0; i < notChange.size(); ++i) setName(FontChangeSettings.notChangeFonts[i], notChange[i]);
  for (std::size_t i = 0; i < check.size(); ++i) setName(FontChangeSettings.checkFonts[i], check[i]);
  setName(FontChangeSettings.changeFont, changeFont);
}

// Each byte becomes the low half of a unit, so E9 turns into U+00E9. The helper therefore cannot
// produce characters beyond U+00FF; WholeUnits builds those itself.
Bytes utf16(const Bytes& eight) {
  Bytes out = "\xFE\xFF";
  for (char c : eight) {
    out += '\0';
    out += c;
  }
  return out;
}

// What one call left behind. When the member returns null, returned stays false and text empty,
// but the three flags are still filled in.
struct Outcome {
  bool returned = false;
  Bytes text;
  int check = -1, high = -1, overflow = -1;
};

// Runs a member on the text as the command hands it over: a zero-filled
// 4096-byte buffer (a longer text is passed as it is).
Outcome run(bool wide, const Bytes& text) {
  const std::size_t size = static_cast<std::size_t>(kRichTextBufferSize);
  // A text of 4096 bytes or more gets a buffer one byte longer than itself, so a zero follows it
  // in either case.
  std::vector<char> buffer(text.size() < size ? size : text.size() + 1, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  // Starts at a value no call may leave behind: a result needs a length of at least 0, a refusal
  // exactly 0.
  gConvertedLength = -1;
  char* result = wide ? Replace_rc_font_utf16(buffer.data(), static_cast<std::int32_t>(text.size()))
                      : Replace_rc_font(buffer.data(), static_cast<std::int32_t>(text.size()));
  Outcome o;
  // The findings are globals that the next call overwrites, so they are copied out at once, before
  // it is known whether there is a result.
  o.check = gCheckFontFound;
  o.high = gHighCharRefFound;
  o.overflow = gRewriteOverflow;
  if (result != nullptr) {
    o.returned = true;
    EXPECT_GE(gConvertedLength, 0);
    // The length leaves out the terminator, which takes two bytes in the UTF-16 block and one in
    // the 8-bit block.
    EXPECT_LE(gConvertedLength, wide ? kRewriteBlockSizeUtf16 - 2 : kRewriteBlockSize - 1);
    // The length is passed because UTF-16 text, and some 8-bit cases, contain zero bytes.
    o.text.assign(result, static_cast<std::size_t>(gConvertedLength));
    EXPECT_EQ(result[gConvertedLength], 0);
    // The returned block belongs to the caller and is released with free.
    std::free(result);
  } else {
    EXPECT_EQ(gConvertedLength, 0);
  }
  return o;
}

// The parameter chooses the member: true runs the UTF-16BE one, false the 8-bit one. Tests write
// their texts in 8-bit form and encode() widens them when needed, so both members are held to the
// same expectations.
class RichTextRewrite : public testing::TestWithParam<bool> {
 protected:
  bool wide() const { return GetParam(); }
  Bytes encode(const Bytes& eight) const { return wide() ? utf16(eight) : eight; }
  // Rewrites and expects the result and both flags.
  void expectRewrite(const Bytes& in, const Bytes& out, int check, int high) const {
    // Input and expected output go through the same encoding. A rewrite checked here must also fit
    // its block, so cases that overflow call run() directly.
    Outcome o = run(wide(), encode(in));
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(o.text, encode(out));
    EXPECT_EQ(o.check, check);
    EXPECT_EQ(o.high, high);
    EXPECT_EQ(o.overflow, 0);
  }
};

std::string memberName(const testing::TestParamInfo<bool>& info) { return info.param ? "Utf16" : "EightBit"; }
INSTANTIATE_TEST_SUITE_P(Members, RichTextRewrite, testing::Bool(), memberName);

// One font list inside a span, as FreeText rich text carries it.
Bytes span(const Bytes& list) { return "<p><span style=\"font-family:" + list + "\">Hi &amp; bye</span></p>"; }

struct ListCase {
  const char* name;
  Bytes found;
  Bytes rewritten;
};

// A lone name is kept if it is protected. With a comma, the first name is replaced even if
// protected, and everything after that comma counts as the second name, which is kept only if
// protected. So "A,B,C" has the second name "B,C" and gives "Arial,Arial", and in "Arial, serif"
// the second name is " serif" with its blank, which does not equal "serif". Quotes are dropped
// from a kept second name, while a kept lone name stays as written.
const ListCase kListCases[] = {
    {"OneNameReplaced", "Helvetica", "Arial"},
    {"OneProtectedNameKept", "serif", "serif"},
    {"ProtectedSecondNameKept", "'MS Gothic',serif", "Arial,serif"},
    {"FirstNameOfTwoAlwaysReplaced", "serif,Helvetica", "Arial,Arial"},
    {"ListEndsAtItsSemicolon", "Times;font-size:12pt", "Arial;font-size:12pt"},
    {"ProtectedNameBeforeASemicolonKept", "serif;color:#FF0000", "serif;color:#FF0000"},
    {"NameQuotedInsideDoubleQuotes", "&quot;x&quot;,serif", "Arial,serif"},
    {"BlankBelongsToSecondName", "Arial, serif", "Arial,Arial"},
    {"LaterCommaJoinsSecondName", "A,B,C", "Arial,Arial"},
    {"ListEndingInCommaUnchanged", "A,", "A,"},
    {"ProtectedSecondNameLosesApostrophes", "'MS Gothic','serif'", "Arial,serif"},
    {"ProtectedOneNameKeepsApostrophes", "'serif'", "'serif'"},
    {"EmptyFirstNameWithProtectedSecond", ",serif", "Arial,serif"},
    {"EmptyFirstNameWithOtherSecond", ",Helvetica", "Arial,Arial"},
    {"EmptyListUnchanged", "", ""},
    {"ApostrophesOnlyUnchanged", "''", "''"},
};

TEST_P(RichTextRewrite, EdgeCaseTable) {
  useSettings();
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    expectRewrite(span(c.found), span(c.rewritten), 0, 0);
  }
}

TEST_P(RichTextRewrite, SecondNameReplacedWithoutNotChangeEntry) {
  // With the not-change list empty, nothing protects "serif" as the second name, unlike in the
  // table above.
  useSettings({});
  expectRewrite(span("'MS Gothic',serif"), span("Arial,Arial"), 0, 0);
}

TEST(RichTextRewriteUtf16, ArialWrittenAsWideUnits) {
  useSettings();
  Outcome o = run(true, utf16("font-family:Helvetica\""));
  ASSERT_TRUE(o.returned);
  // The result is spelled out byte by byte: 2 for the mark, 24 for the keyword with its colon, 10
  // for Arial and 2 for the quote make 38.
  const Bytes expected("\xFE\xFF\0f\0o\0n\0t\0-\0f\0a\0m\0i\0l\0y\0:\x00\x41\x00\x72\x00\x69\x00\x61\x00\x6C\0\"", 38);
  EXPECT_EQ(o.text, expected);
}

TEST_P(RichTextRewrite, ListEndingInCommaDoesNotStopALaterList) {
  useSettings();
  // The list "A," is skipped, and the walk must go on to rewrite the two lists behind it.
  expectRewrite(span("A,") + span("Helvetica") + span("Courier,'Times'"),
                span("A,") + span("Arial") + span("Arial,Arial"), 0, 0);
}

TEST_P(RichTextRewrite, ListWithoutEndLeftAsItStands) {
  useSettings();
  // Neither list here meets a semicolon, a quote or a tag before the text ends. Without an end
  // there is nothing to replace, so both stay although Times is not protected.
  Bytes text = " font-family:Times font-family:";
  expectRewrite("<p style='font-family:Helvetica,serif'>x</p>" + text,
                "<p style='font-family:Arial,serif'>x</p>" + text, 0, 0);
}

TEST_P(RichTextRewrite, TextWithoutKeywordReturnedByteForByte) {
  useSettings();
  Bytes text;
  // Every byte value occurs once, zero and mark-up characters included, so a copy that stops at or
  // alters one of them shows.
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  text += "font-family";              // no ':'
  text += "Font-Family:Helvetica\"";  // the keyword is case-sensitive
  // Only the mark is added, so the bytes pair up into units with arbitrary high bytes. The 289
  // bytes are an odd number, which leaves half a unit at the end.
  if (wide()) text = "\xFE\xFF" + text;
  Outcome o = run(wide(), text);
  ASSERT_TRUE(o.returned);
  EXPECT_EQ(o.text, text);
}

TEST(RichTextRewriteUtf16, OddLengthUtf16KeepsItsLastByte) {
  useSettings();
  // The extra byte is half a unit. It must be copied behind the rewritten text, not dropped or
  // completed.
  Bytes text = utf16("font-family:Helvetica\"x") + "\x41";
  Outcome o = run(true, text);
  ASSERT_TRUE(o.returned);
  EXPECT_EQ(o.text, utf16("font-family:Arial\"x") + "\x41");
}

// Here check and high are the expected gCheckFontFound and gHighCharRefFound after the call.
struct FlagCase {
  const char* name;
  Bytes in;
  Bytes out;
  int check;
  int high;
};

TEST_P(RichTextRewrite, CheckListAndReferenceFindings) {
  // "Courier" is on the check list; "Mincho&#12354;" is protected (a name with a reference in it).
  useSettings({"serif", "Mincho&#12354;", "Courier"}, {"Courier", "Symbol"});
  // The check flag depends on the name found in the text, whether it is then replaced or kept. The
  // high flag is set by a decimal reference above 255: 255 does not set it, 300 does. Only a
  // bounded run of digits is read, so 300 zeros before 256 read as 0, while 40 nines still count
  // as high. A reference inside a replaced list does not count, since it is gone from the result;
  // one in a list left standing does.
  const FlagCase cases[] = {
      {"CheckFontOneName", span("Courier"), span("Courier"), 1, 0},
      {"CheckFontAsFirstName", span("Symbol,serif"), span("Arial,serif"), 1, 0},
      {"CheckFontAsSecondName", span("Helvetica,Symbol"), span("Arial,Arial"), 1, 0},
      {"CheckFontThatIsAlsoProtected", span("Courier"), span("Courier"), 1, 0},
      {"NoCheckFont", span("Helvetica"), span("Arial"), 0, 0},
      // Empty check-list entries are unused slots: an empty first name is no font.
      {"EmptyFirstNameIsNoCheckFont", span(",serif"), span("Arial,serif"), 0, 0},
      {"HighReferenceOutsideLists", "<p>&#12354;</p>" + span("Helvetica"), "<p>&#12354;</p>" + span("Arial"), 0, 1},
      {"Reference255", "<p>&#255;</p>", "<p>&#255;</p>", 0, 0},
      {"HexReferenceReadsZero", "<p>&#x3042;</p>", "<p>&#x3042;</p>", 0, 0},
      {"EmptyReference", "<p>&#;</p>", "<p>&#;</p>", 0, 0},
      {"NegativeReference", "<p>&#-3000;</p>", "<p>&#-3000;</p>", 0, 0},
      {"BlankBeforeDigits", "<p>&# 300;</p>", "<p>&# 300;</p>", 0, 1},
      {"ReferenceWithoutSemicolonAtEnd", "<p>x</p>&#300", "<p>x</p>&#300", 0, 1},
      {"LeadingZerosPastTheBound", "<p>&#" + Bytes(300, '0') + "256;</p>", "<p>&#" + Bytes(300, '0') + "256;</p>", 0,
       0},
      {"HugeReferenceDoesNotWrap", "<p>&#" + Bytes(40, '9') + ";</p>", "<p>&#" + Bytes(40, '9') + ";</p>", 0, 1},
      {"ReferenceInsideReplacedListIgnored", span("Helv&#12354;etica"), span("Arial"), 0, 0},
      {"ReferenceInsideUnchangedListCounts", span("Mincho&#12354;"), span("Mincho&#12354;"), 0, 1},
      {"ReferenceInsideListWithoutEnd", "font-family:Helv&#12354;", "font-family:Helv&#12354;", 0, 1},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectRewrite(c.in, c.out, c.check, c.high);
  }
}

TEST_P(RichTextRewrite, FlagsClearedOnEveryCall) {
  useSettings({}, {"Courier"});
  // This call sets both flags, Courier being on the check list and 9999 above 255. The next one
  // finds neither and must bring both back to 0.
  expectRewrite(span("Courier") + "&#9999;", span("Arial") + "&#9999;", 1, 1);
  expectRewrite(span("Helvetica"), span("Arial"), 0, 0);
}

TEST_P(RichTextRewrite, OverLongNamesComparedByFirst255Characters) {
  const std::string longName(255, 'N');
  useSettings({longName}, {});
  // The list name has 355 characters, and its first 255 equal the protected name. The cut serves
  // the comparison only: the kept name is written back at full length.
  Bytes list = longName + std::string(100, 'N');
  expectRewrite(span(list), span(list), 0, 0);  // protected: the list stands as it was
  useSettings({}, {});
  expectRewrite(span(list + ",X"), span("Arial,Arial"), 0, 0);
}

TEST_P(RichTextRewrite, EmptyReplacementNameAndEmptyText) {
  useSettings({}, {}, "");
  // Both names become empty, but the comma between them remains.
  expectRewrite(span("Helvetica,Times"), span(","), 0, 0);
  // An empty text still yields a result of its own, not null. For the UTF-16 member the input is
  // the FE FF mark alone.
  expectRewrite("", "", 0, 0);
}

// Texts whose rewritten form is exactly as long as the result block takes, and
// one unit longer: the first is returned whole, the second not at all.
TEST_P(RichTextRewrite, ResultThatDoesNotFitIsRefusedNotCut) {
  const std::string font(200, 'Z');
  useSettings({}, {}, font);
  const int lists = 11;
  const int unit = wide() ? 2 : 1;
  // The block size less its terminator: two bytes for UTF-16, one for 8-bit.
  const int capacity = wide() ? kRewriteBlockSizeUtf16 - 2 : kRewriteBlockSize - 1;
  // Each of the 11 lists grows from 1 to 200 characters, which is 199 * 11 = 2189 units, or 4378
  // bytes in UTF-16.
  const int growth = unit * (static_cast<int>(font.size()) - 1) * lists;  // each list "a" becomes the font
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra ? "one unit too long" : "exactly full");
    Bytes lists8;
    for (int k = 0; k < lists; ++k) lists8 += "font-family:a\"";
    // Works back from the full block to the input: take off the growth, divide into units, and
    // leave out the mark, which encode() adds later. With extra 0 the rewritten text fills the
    // capacity exactly; with extra 1 it is one unit over.
    int eightBitLength = (capacity - growth) / unit - (wide() ? 1 : 0) + extra;  // less the FE FF unit
    // The filler follows the last closing quote, so it lies outside every list and is copied
    // unchanged.
    Bytes in = lists8 + Bytes(static_cast<std::size_t>(eightBitLength) - lists8.size(), 'x');
    Outcome o = run(wide(), encode(in));
    if (extra == 0) {
      ASSERT_TRUE(o.returned);
      EXPECT_EQ(static_cast<int>(o.text.size()), capacity);
      EXPECT_EQ(o.overflow, 0);
    } else {
      EXPECT_FALSE(o.returned);
      EXPECT_EQ(o.overflow, 1);
    }
  }
  // The findings still cover the whole text when the result is refused.
  useSettings({}, {"Courier"}, std::string(255, 'Z'));
  // Each list is 14 characters long, so the loop stops at 279 lists, 3906 characters. With a
  // 255-character font they grow by 279 * 254 = 70866 characters.
  Bytes many;
  while (many.size() < 3900) many += "font-family:a\"";
  // Courier and the reference stand behind all the growth, so both flags can be set only if the
  // scan goes on after the result has stopped fitting.
  Outcome o = run(wide(), encode(many + "font-family:Courier\"&#300;"));
  EXPECT_FALSE(o.returned);
  EXPECT_EQ(o.overflow, 1);
  EXPECT_EQ(o.check, 1);
  EXPECT_EQ(o.high, 1);
}

// What the rewrite once lost, through both members (the 8-bit text of each
// case widened for the UTF-16BE member): the list ends at its ';' or at the
// quote that closes its value, and what follows stays byte for byte.
TEST_P(RichTextRewrite, WhatFollowsAListStays) {
  useSettings({"serif"}, {"MS Gothic"});
  // The quote that opened the value decides which quote ends the list: inside apostrophes, double
  // quotes belong to the name. The semicolon of a reference ends nothing, so in
  // "&#12458;;font-size" only the second one closes the list. Outside any quoted value, a tag or a
  // double quote ends it.
  const FlagCase cases[] = {
      {"CheckFontBeforeASize", span("MS Gothic;font-size:12.0pt"), span("Arial;font-size:12.0pt"), 1, 0},
      {"ProtectedNameBeforeAColour", span("serif;color:#FF0000"), span("serif;color:#FF0000"), 0, 0},
      {"ValueInApostrophes",
       "<span style='font-family:Georgia'>&#65297;&#65298;</span><span style=\"font-family:Helvetica\">x</span>",
       "<span style='font-family:Arial'>&#65297;&#65298;</span><span style=\"font-family:Arial\">x</span>", 0, 1},
      {"NameInDoubleQuotesInsideApostrophes", "<p style='font-family:\"MS Gothic\",serif'>",
       "<p style='font-family:Arial,serif'>", 1, 0},
      {"NameOfReferencesIsOneName", span("&#12513;&#12452;&#12522;&#12458;;font-size:12pt"),
       span("Arial;font-size:12pt"), 0, 0},
      {"SemicolonOfANamedReferenceEndsNothing", span("A&amp;B;x"), span("Arial;x"), 0, 0},
      {"OutsideAValueAtATag", "font-family:Times<b>", "font-family:Arial<b>", 0, 0},
      {"OutsideAValueAtAQuote", "<p>font-family:Times\"x", "<p>font-family:Arial\"x", 0, 0},
      {"ZeroByteKept", span("Helvetica") + Bytes("a\0b", 3), span("Arial") + Bytes("a\0b", 3), 0, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectRewrite(c.in, c.out, c.check, c.high);
  }
}

// UTF-16BE text by whole units: a unit is mark-up only when its high byte is
// 00; a name with a unit beyond U+00FF equals no settings name, and a kept
// name is written back in its own units.
TEST(RichTextRewriteUtf16, WholeUnits) {
  // The accented name is stored as the single byte E9, which must match the unit U+00E9.
  useSettings({"serif", "Caf\xE9"}, {"serif"});
  struct Utf16Case {
    const char* name;
    std::u16string in, out;
    int check;
  };
  // Several characters are chosen for their low bytes: U+4E22 ends in 22, the double quote, U+013A
  // in 3A, the colon, and U+0166 in 66, the letter f. The five kana end in 73 65 72 69 66, which
  // spells "serif", a name that is both protected and on the check list. A comparison of low bytes
  // alone would keep that name and set the check flag.
  const Utf16Case cases[] = {
      {"UnitWithAQuoteLowByteEndsNoList", u"<p style=\"font-family:\u4E22Sans\">", u"<p style=\"font-family:Arial\">",
       0},
      {"UnitWithAColonLowByteIsNoColon", u"<p style=\"font-family\u013AHelvetica\">",
       u"<p style=\"font-family\u013AHelvetica\">", 0},
      {"KeywordWithHighBytesIsNoKeyword", u"<p style=\"\u0166ont-family:Helvetica\">",
       u"<p style=\"\u0166ont-family:Helvetica\">", 0},
      {"NameWhoseLowBytesSpellASettingsName", u"<p style=\"font-family:A,\u3073\u3065\u3072\u3069\u3066\">",
       u"<p style=\"font-family:Arial,Arial\">", 0},
      {"KeptLatin1NameInItsOwnUnits", u"<p style=\"font-family:A,'Caf\u00E9'\">", u"<p style=\"font-family:Arial,Caf\u00E9\">",
       0},
      {"CjkNameReplacedWhole", u"<p style=\"font-family:\uFF2D\uFF33 \u660E\u671D;font-size:9pt\">\u65E5",
       u"<p style=\"font-family:Arial;font-size:9pt\">\u65E5", 0},
      {"CheckFontByWholeUnits", u"<p style=\"font-family:serif\">", u"<p style=\"font-family:serif\">", 1},
  };
  // Writes each unit high byte first, so U+4E22 becomes 4E 22.
  auto units = [](const std::u16string& text) {
    Bytes out = "\xFE\xFF";
    for (char16_t u : text) {
      out += static_cast<char>(u >> 8);
      out += static_cast<char>(u & 0xFF);
    }
    return out;
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(true, units(c.in));
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(o.text, units(c.out));
    EXPECT_EQ(o.check, c.check);
    // Characters above U+00FF that stand in the text directly do not set this flag; it is for
    // numeric references.
    EXPECT_EQ(o.high, 0);
  }
}

}  // namespace
