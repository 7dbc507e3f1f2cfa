// Plain text from rich text, through both members. Every 8-bit case also runs
// through the UTF-16BE member as text widened from it (FE FF, then 00 and each
// byte), which must give the same result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/fontchange/fontchange.h"
#include "plugin/reports/reports.h"

namespace {

using Bytes = std::string;

// "FE FF 00 41" as bytes.
Bytes hex(const char* text) {
  // Blanks are skipped and two digits make one byte, so "0048" gives 00 48. Digits must come in
  // pairs: p advances by two, and a lone last digit would carry it past the terminating zero.
  Bytes out;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out += static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    p += 2;
  }
  return out;
}

// A byte above 7F keeps its value as a unit: E9 becomes 00 E9, which is the same character in
// Latin-1 and in UTF-16. That is why one expected result serves both members.
Bytes widened(const Bytes& eight) {
  Bytes out = "\xFE\xFF";
  for (char c : eight) {
    out += '\0';
    out += c;
  }
  return out;
}

// UTF-16BE text with its byte order mark.
Bytes utf16(const std::u16string& units) {
  Bytes out = "\xFE\xFF";
  for (char16_t u : units) {
    // The high byte goes first, so U+3042 is stored as 30 42. The masks and shifts do not depend
    // on the byte order of the machine.
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

Bytes paragraph(const Bytes& inner) { return "<body><p>" + inner + "</p></body>"; }

struct Extracted {
  bool returned = false;
  Bytes text;
  // No valid length is negative, so -1 stands for a length that was not set.
  std::int32_t length = -1;
};

// Runs a member as the export hands the text over: in a zero-filled
// 4096-byte buffer (a longer text in a buffer of its own size and a zero).
Extracted run(bool wide, const Bytes& text) {
  const std::size_t size = static_cast<std::size_t>(kRichTextBufferSize);
  // A text shorter than 4096 bytes gets the full 4096, and one of 5000 gets 5001, so at least one
  // zero follows the text either way.
  std::vector<char> buffer(text.size() < size ? size : text.size() + 1, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  // The length comes back through this global. Setting it to -1 first shows that the member stores
  // a length itself, even when the length is 0.
  gConvertedLength = -1;
  // The count covers the text alone, without the zeros after it. An embedded zero byte is
  // therefore part of the input, as the ZeroByteIsDropped row needs.
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  char* result = wide ? Richtext_to_text_utf16(buffer.data(), n) : Richtext_to_text(buffer.data(), n);
  Extracted e;
  e.length = gConvertedLength;
  if (result != nullptr) {
    e.returned = true;
    // Without this check a length still at -1 would turn into a huge size_t in the cast.
    if (e.length >= 0) e.text.assign(result, static_cast<std::size_t>(e.length));
    // Two zero bytes follow the text.
    EXPECT_EQ(result[e.length], 0);
    EXPECT_EQ(result[e.length + 1], 0);
    // The caller owns the returned block and must release it with free, also when no text was
    // extracted.
    std::free(result);
  }
  return e;
}

struct Case {
  const char* name;
  Bytes in;
  Bytes out;  // with its byte order mark; empty when nothing is extracted
};

// Some results need working out. For "&#-5;" the low byte of -5 is FB, and for "&#-256;" it is 00,
// which writes nothing. 127881 is 1F389 in hex; less 10000 it is F389, whose upper bits 3C and
// lower ten bits 389 give D83C DF89. With 254 zeros before "65" the reference has 256 digits, so
// the 5 is cut off and the value is 6. A closing paragraph tag adds no line end after the last
// text, but "<p>a</p><p><br/>b</p>" gets two, one for the paragraph and one for the tag.
const Case kEightBitCases[] = {
    {"EmptyInput", "", ""},
    {"NoMarkupAtAll", "plain contents", ""},
    {"TextBetweenTags", "<body><p>Hi</p></body>", hex("FE FF 0048 0069")},
    {"NothingBeforeTheFirstTag", "abc<p>d", hex("FE FF 0064")},
    {"LeadingLineBreakReferenceWritesNothing", paragraph("&#13;"), ""},
    {"LineBreakReferenceInsideText", paragraph("x&#13;y"), hex("FE FF 0078 000D 000A 0079")},
    {"ReferenceAbove255IsItsUnit", paragraph("&#8364;"), hex("FE FF 20AC")},
    {"DecimalReference", paragraph("&#65;"), hex("FE FF 0041")},
    {"HexReference", paragraph("&#x41;&#X263a;"), hex("FE FF 0041 263A")},
    {"HexReferenceWithoutDigitsWritesNothing", paragraph("a&#xZ;b"), hex("FE FF 0061 0062")},
    {"NegativeReferenceKeepsItsLowByte", paragraph("&#-5;"), hex("FE FF 00FB")},
    {"ReferenceAboveFFFFIsASurrogatePair", paragraph("&#127881;&#x10FFFF;"), hex("FE FF D83C DF89 DBFF DFFF")},
    {"ReferenceBeyondUnicodeIsReplaced", paragraph("&#x110000;"), hex("FE FF FFFD")},
    {"ReferenceToASurrogateIsReplaced", paragraph("&#55357;"), hex("FE FF FFFD")},
    {"ReferenceToZeroWritesNothing", paragraph("a&#0;&#x0;&#-256;b"), hex("FE FF 0061 0062")},
    {"BlankAndSignBeforeDigits", paragraph("&# +66;"), hex("FE FF 0042")},
    {"DigitsThenOtherBytes", paragraph("&#66px;"), hex("FE FF 0042")},
    {"HugeReferenceIsReplaced", paragraph("&#99999999999;"), hex("FE FF FFFD")},
    {"EmptyReferenceAloneWritesNothing", paragraph("&#;"), ""},
    {"EmptyReferenceBetweenCharacters", paragraph("a&#;b"), hex("FE FF 0061 0062")},
    {"ReferenceCutAfterItsHash", "<p>&#", ""},
    {"LessThanReference", paragraph("a &lt; b"), hex("FE FF 0061 0020 003C 0020 0062")},
    {"NamedReferenceInTheLastBytes", "<p>&lt;", hex("FE FF 003C")},
    {"NamedReferences", paragraph("&quot;&amp;&gt;&apos;"), hex("FE FF 0022 0026 003E 0027")},
    {"OtherNamedReferenceWrittenAsItStands", paragraph("&nbsp;"), hex("FE FF 0026 006E 0062 0073 0070 003B")},
    {"NamesAreLowerCase", paragraph("&AMP;"), hex("FE FF 0026 0041 004D 0050 003B")},
    {"NameCutByTheEnd", "<p>&am", hex("FE FF 0026 0061 006D")},
    {"ReferenceWithoutSemicolonDropsTheRest", paragraph("&#65 and more"), hex("FE FF 0041")},
    {"ReferenceSpansTags", paragraph("&#65<b>x</b>;y"), hex("FE FF 0041 0079")},
    {"ReferenceInsideReference", paragraph("&#65&#66;z"), hex("FE FF 0041 0042 007A")},
    {"CrLfIsOneLineEnd", paragraph("a\r\nb"), hex("FE FF 0061 000D 000A 0062")},
    {"CrAtTheEndStaysCr", "<p>a\r", hex("FE FF 0061 000D")},
    {"CrBeforeAnotherByteKeepsThatByte", paragraph("a\rb"), hex("FE FF 0061 000D 000A 0062")},
    {"CrBeforeATag", paragraph("a\r"), hex("FE FF 0061 000D 000A")},
    {"LoneLfIsACharacter", paragraph("a\nb"), hex("FE FF 0061 000A 0062")},
    {"GreaterThanInTextIsDropped", paragraph("a>b"), hex("FE FF 0061 0062")},
    {"ReferenceInsideATagIgnored", "<p title=\"&#65;\">x</p>", hex("FE FF 0078")},
    {"BytesAbove7FAreLatin1", paragraph("\xE9\xFF"), hex("FE FF 00E9 00FF")},
    {"ZeroByteIsDropped", paragraph(Bytes("a\0b", 3)), hex("FE FF 0061 0062")},
    {"ParagraphsAreLines", "<body><p>first line</p><p>second line</p></body>",
     hex("FE FF 0066 0069 0072 0073 0074 0020 006C 0069 006E 0065 000D 000A "
         "0073 0065 0063 006F 006E 0064 0020 006C 0069 006E 0065")},
    {"ParagraphEndBeforeSpanAndReference", "<p>a</P><p><span>&#98;</span></p>", hex("FE FF 0061 000D 000A 0062")},
    {"ParagraphBeforeAnyTextIsNoLine", "<p></p><p>a</p>", hex("FE FF 0061")},
    {"LineBreakTags", paragraph("a<br/>b<br>c<BR />d"), hex("FE FF 0061 000D 000A 0062 000D 000A 0063 000D 000A 0064")},
    {"LineBreakTagBeforeAnyText", paragraph("<br/>a"), hex("FE FF 0061")},
    {"LineBreakAfterAParagraph", "<p>a</p><p><br/>b</p>", hex("FE FF 0061 000D 000A 000D 000A 0062")},
    {"OtherTagsBreakNothing", paragraph("a</pre><bar>b<b>c"), hex("FE FF 0061 0062 0063")},
    // The first 255 characters of a reference are read.
    {"ReferenceOf255CharactersRead", paragraph("&#" + Bytes(253, '0') + "65;"), hex("FE FF 0041")},
    {"ReferenceCutAfter255Characters", paragraph("&#" + Bytes(254, '0') + "65;"), hex("FE FF 0006")},
    {"LongReferenceDroppedToItsEnd", paragraph("&#" + Bytes(5000, '7') + ";z"), hex("FE FF FFFD 007A")},
};

// The parameter chooses the member: false for the 8-bit one, true for the UTF-16BE one. encode()
// turns the same table input into the form that member reads, so the tests need no second set of
// expectations.
class RichTextExtract : public testing::TestWithParam<bool> {
 protected:
  bool wide() const { return GetParam(); }
  Bytes encode(const Bytes& eight) const { return wide() ? widened(eight) : eight; }
};
// GoogleTest puts these names into the test names, where letters, digits and underscores are
// allowed, so they hold no blank or hyphen.
std::string memberName(const testing::TestParamInfo<bool>& info) { return info.param ? "Utf16" : "EightBit"; }
INSTANTIATE_TEST_SUITE_P(Members, RichTextExtract, testing::Bool(), memberName);

TEST_P(RichTextExtract, EdgeCaseTable) {
  for (const Case& c : kEightBitCases) {
    SCOPED_TRACE(c.name);
    Extracted e = run(wide(), encode(c.in));
    // A block is expected even for the rows with an empty result. Nothing extracted shows as
    // length 0, without even a byte order mark, and not as a null pointer.
    ASSERT_TRUE(e.returned);
    EXPECT_EQ(e.length, static_cast<std::int32_t>(c.out.size()));
    EXPECT_EQ(e.text, c.out);
  }
}

TEST_P(RichTextExtract, ResetsTheLengthOfTheCallBefore) {
  // Ten bytes are the two of the mark and two for each of the four letters.
  EXPECT_EQ(run(wide(), encode(paragraph("text"))).length, 10);
  // This text has no '>' in it, so the member meets no end of a tag and extracts nothing; the
  // length must still come back as 0.
  Extracted e = run(wide(), encode("no tags"));
  EXPECT_TRUE(e.returned);
  EXPECT_EQ(e.length, 0);
}

// A CR before another byte becomes a whole line end, so the result can be
// four bytes for each byte read: nothing is cut, nothing is written past.
TEST(RichTextExtractEightBit, LongestTextOfLoneCrsComesBackWhole) {
  // The '>' ends the imagined tag and lets the text begin. With it, the 4094 CRs make 4095 bytes,
  // the most that fits the buffer beside its zero.
  Bytes text = ">" + Bytes(static_cast<std::size_t>(kRichTextBufferSize) - 2, '\r');
  Extracted e = run(false, text);
  ASSERT_TRUE(e.returned);
  Bytes expected = hex("FE FF");
  // The loop runs 4093 times, for the CRs that have another byte after them. The last CR has none
  // and stays a single unit, so the whole result is 2 + 4093 * 4 + 2 = 16376 bytes.
  for (std::size_t i = 0; i + 1 < text.size() - 1; ++i) expected += hex("000D 000A");
  expected += hex("000D");
  EXPECT_EQ(e.length, static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(e.text, expected);
}

TEST(RichTextExtractEightBit, NullTextOrNegativeLengthGivesNothing) {
  gConvertedLength = -1;
  // The length claims ten bytes, so the null pointer has to be noticed before the length is used.
  // The result is still a block to free.
  char* result = Richtext_to_text(nullptr, 10);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(gConvertedLength, 0);
  std::free(result);
  // Here the text is good and the length is not: a negative count must not be taken for a large
  // one.
  result = Richtext_to_text("<p>x", -1);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(gConvertedLength, 0);
  std::free(result);
}

// Units are read whole: a unit is mark-up only when it is the ASCII mark-up
// character itself, whatever its bytes look like.
const Case kUtf16Cases[] = {
    {"JapaneseText", utf16(u"<p>\u65E5\u672C\u8A9E</p>"), hex("FE FF 65E5 672C 8A9E")},
    {"FullWidthFormsAreCharacters", utf16(u"<p>\uFF1C\uFF41\uFF06\uFF03\uFF1B\uFF1E</p>"),
     hex("FE FF FF1C FF41 FF06 FF03 FF1B FF1E")},
    {"UnitsWithMarkupBytesAreCharacters", utf16(u"<p>\u263C\u3C00\u263E\u2326\u2323</p>"),
     hex("FE FF 263C 3C00 263E 2326 2323")},
    {"MarkupHiddenInLowBytesIsNotATag", utf16(u"\u013E<p>x\u013Cy</p>"), hex("FE FF 0078 013C 0079")},
    {"NumericReferenceToKanji", utf16(u"<p>\u65E5&#26412;</p>"), hex("FE FF 65E5 672C")},
    {"NamedReferencesUnitByUnit", utf16(u"<p>&lt;\u3042&gt;&amp;&quot;</p>"), hex("FE FF 003C 3042 003E 0026 0022")},
    {"WideDigitsAreNoDigits", utf16(u"<p>&#\uFF16\uFF15;x</p>"), hex("FE FF 0078")},
    {"ParagraphsAreLines", utf16(u"<p>\u3042</p><p>\u3044</p>"), hex("FE FF 3042 000D 000A 3044")},
    {"ZeroUnitIsDropped", utf16(u"<p>a") + hex("0000") + utf16(u"b").substr(2), hex("FE FF 0061 0062")},
    {"WideSemicolonDoesNotEndAReference", utf16(u"<p>&#65\uFF1Bx;y</p>"), hex("FE FF 0041 0079")},
    {"WideAmpersandIsNoReference", utf16(u"<p>\uFF06lt;</p>"), hex("FE FF FF06 006C 0074 003B")},
    {"CrLfUnits", utf16(u"<p>\u3042\r\n\u3044</p>"), hex("FE FF 3042 000D 000A 3044")},
    {"LoneCrUnitKeepsTheNextUnit", utf16(u"<p>\u3042\r\u3044</p>"), hex("FE FF 3042 000D 000A 3044")},
    {"LeadingLineBreakReference", utf16(u"<p>&#13;\u3042</p>"), hex("FE FF 3042")},
    {"SurrogatePairsPassAsTheyAre", utf16(u"<p>\U0001F600</p>"), hex("FE FF D83D DE00")},
    {"MarkOnly", hex("FE FF"), ""},
    {"LastOddByteIgnored", utf16(u"<p>\u3042") + "\x3E", hex("FE FF 3042")},
    {"LastOddByteAfterACrUnit", utf16(u"<p>\u3042\r") + "\x0A", hex("FE FF 3042 000D")},
    {"WithoutAMarkEveryUnitIsRead", utf16(u"<p>\u3042").substr(2), hex("FE FF 3042")},
    {"MarkInsideTextIsACharacter", utf16(u"<p>\uFEFF\u3042"), hex("FE FF FEFF 3042")},
};

// These inputs are UTF-16BE bytes already and go in without encode(). Several have no 8-bit twin:
// units above FF, an odd byte at the end, or a missing mark. After a final CR the odd byte 0A is
// half a unit, so it completes no CR LF and the CR stands alone.
TEST(RichTextExtractUtf16, EdgeCaseTable) {
  for (const Case& c : kUtf16Cases) {
    SCOPED_TRACE(c.name);
    Extracted e = run(true, c.in);
    ASSERT_TRUE(e.returned);
    EXPECT_EQ(e.length, static_cast<std::int32_t>(c.out.size()));
    EXPECT_EQ(e.text, c.out);
  }
}

// Read byte by byte, the same text would come out as the characters of its
// single bytes: the 8-bit member is not the one for it.
TEST(RichTextExtractUtf16, EightBitMemberReadsUtf16TextAsBytes) {
  // Up to the first '>' nothing is written, the mark included. Then 65 and E5 come out as two
  // characters, and the zero bytes of the closing tag's units are dropped.
  Extracted e = run(false, utf16(u"<p>\u65E5</p>"));
  EXPECT_EQ(e.text, hex("FE FF 0065 00E5"));
}

TEST(RichTextExtractUtf16, LongestTextFitsItsBlock) {
  // 4095 bytes: the mark, a '>', and lone CR units (the last odd byte is no unit).
  Bytes text = utf16(u">");
  while (text.size() + 2 <= static_cast<std::size_t>(kRichTextBufferSize) - 1) text += hex("000D");
  text += "\x01";
  // 4095 less 4 is 4091, and the division drops the odd byte, which leaves 2045 CR units.
  const std::size_t crs = (text.size() - 4) / 2;
  Extracted e = run(true, text);
  ASSERT_TRUE(e.returned);
  Bytes expected = hex("FE FF");
  // 2044 of the CRs have a unit after them and become four bytes each; the last stays at two. With
  // the mark that is 2 + 2044 * 4 + 2 = 8180 bytes, about twice the input, where the 8-bit member
  // can reach four times.
  for (std::size_t i = 0; i + 1 < crs; ++i) expected += hex("000D 000A");
  expected += hex("000D");
  EXPECT_EQ(e.text, expected);
  EXPECT_EQ(e.length, static_cast<std::int32_t>(expected.size()));
}

}  // namespace
