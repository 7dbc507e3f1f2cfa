// The light reader on hand-made files: every form of cross-reference section,
// updates, object streams and the object syntax, and each thing it must
// refuse rather than guess at.
#include "host/pdf/light_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/pdf/light_pdf_builder.h"

namespace {

using host::pdf::light::File;
using host::pdf::light::Ref;
using host::pdf::light::Value;
using host::pdf::light::XrefEntry;
using qmtest::LightPdf;

// A value as text: names and strings show their decoded bytes.
std::string show(const Value& v) {
  // Reals carry a "real:" prefix so that a real and an integer with the same digits cannot pass
  // for each other. Arrays and dictionaries recurse, so one string comparison checks a whole value
  // tree, including the kind of every element.
  switch (v.kind) {
    case Value::kNull: return "null";
    case Value::kBool: return v.boolean ? "true" : "false";
    case Value::kInteger: return std::to_string(v.integer);
    case Value::kReal: return "real:" + v.text;
    case Value::kName: return "/" + v.text;
    case Value::kString: return "(" + v.text + ")";
    case Value::kRef: return std::to_string(v.ref.id) + " " + std::to_string(v.ref.gen) + " R";
    case Value::kArray: {
      std::string s = "[";
      // The string holds just "[" before the first element, so the size test puts a space only
      // between elements. It relies on no value showing as empty text; even an empty string shows
      // as "()".
      for (const auto& i : v.items) s += (s.size() > 1 ? " " : "") + show(i);
      return s + "]";
    }
    case Value::kDict: {
      std::string s = "<<";
      // Entries are written in the order they are stored, not sorted, which is what lets
      // DictionaryKeepsKeyOrder notice a reordering.
      for (const auto& [k, i] : v.entries) s += " /" + k + " " + show(i);
      return s + " >>";
    }
  }
  // Reached only for a kind outside the cases above; without it control would run off the end of a
  // function that must return a string.
  return "?";
}

// Names object 2 as the root of the page tree, so a fixture that uses this catalog has to put its
// tree there.
const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kTwoKids = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
const char* kAnnotatedPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>";
const char* kAnnot = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) >>";

// Catalog 1, page tree 2, pages 3 and 4, annotation 5, all loose.
void looseDocument(LightPdf& pdf, const char* tree = kTwoKids, const char* page3 = kPage) {
  // The numbers run from 1 to 5 without a gap. WrongObjectHeader depends on that: together with
  // entry 0 they form one table subsection headed "0 6".
  pdf.loose(1, kCatalog);
  pdf.loose(2, tree);
  pdf.loose(3, page3);
  pdf.loose(4, kAnnotatedPage);
  pdf.loose(5, kAnnot);
}
// The same with the tree, pages and annotation in object stream 6.
void packedDocument(LightPdf& pdf) {
  pdf.loose(1, kCatalog);
  // The position in this list is the object's index within the stream: object 2 has index 0,
  // object 3 index 1, and so on. The catalog stays loose.
  pdf.objectStream(6, {{2, kTwoKids}, {3, kPage}, {4, kAnnotatedPage}, {5, kAnnot}});
}

// One file and what the reader must make of it. Because an empty page list stands for a refusal, a
// file that reads successfully with zero pages cannot be expressed here.
struct FileCase {
  const char* name;
  std::function<std::string()> make;
  std::vector<int> pages;  // empty: a doubt is expected
  const char* why;         // part of the reason, for a doubt
};

// Each case adds its objects first and then writes a section with table(), stream() or hybrid(). A
// later section lists only what was added since the previous one, as TableWithoutSubsection shows,
// so updates are made by repeating the two steps on the same builder.
const FileCase kFileCases[] = {
    {"Table", [] { LightPdf p; looseDocument(p); p.table(); return p.bytes; }, {3, 4}, ""},
    {"StreamWithPredictor", [] { LightPdf p; packedDocument(p); p.stream(7, true); return p.bytes; }, {3, 4}, ""},
    {"StreamWithoutPredictor", [] { LightPdf p; packedDocument(p); p.stream(7, false); return p.bytes; }, {3, 4}, ""},
    {"Hybrid", [] { LightPdf p; packedDocument(p); p.hybrid(7); return p.bytes; }, {3, 4}, ""},
    {"UpdateWithPrev",
     [] {
       LightPdf p;
       looseDocument(p);
       p.table();
       // The update reorders the pages and adds a third.
       p.loose(2, "<< /Type /Pages /Kids [4 0 R 6 0 R 3 0 R] /Count 3 >>");
       p.loose(6, kPage);
       // The second table lists objects 2 and 6 only. Pages 3 and 4 must be found through /Prev,
       // while the newer object 2 decides the order: 4, 6, 3.
       p.table();
       return p.bytes;
     },
     {4, 6, 3}, ""},
    {"StreamUpdateOfTable",
     [] {
       LightPdf p;
       looseDocument(p);
       p.table();
       // Object 2 is loose in the old table and packed in the new section. The newer entry must
       // win across the two forms, leaving page 4 alone although object 3 is still in the file.
       p.objectStream(7, {{2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"}});
       p.stream(8, true);
       return p.bytes;
     },
     {4}, ""},
    {"NestedTree",
     [] {
       LightPdf p;
       p.loose(1, kCatalog);
       p.loose(2, "<< /Type /Pages /Kids [6 0 R 4 0 R] /Count 2 >>");
       // /Count counts leaf pages, not kids: this node adds 1 and page 4 adds 1, giving the root's
       // 2. The walk goes depth first, so page 3 comes before page 4.
       p.loose(6, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>");
       p.loose(3, kPage);
       p.loose(4, kAnnotatedPage);
       p.loose(5, kAnnot);
       p.table();
       return p.bytes;
     },
     {3, 4}, ""},
    {"PagesInManyObjectStreams",
     [] {
       // More object streams than the reader keeps decoded at once, met in
       // an order that makes it decode some again.
       LightPdf p;
       p.loose(1, kCatalog);
       std::string kids;
       // Even steps count up from 3 and odd steps count down from 14: i = 0, 1, 2, 3 gives 3, 14,
       // 4, 13. As page 3 + i lives in stream 101 + i, the walk jumps between streams at opposite
       // ends of the file.
       for (int i = 0; i < 12; ++i) kids += std::to_string(i % 2 ? 14 - i / 2 : 3 + i / 2) + " 0 R ";
       p.objectStream(100, {{2, "<< /Type /Pages /Kids [" + kids + "] /Count 12 >>"}});
       for (int i = 0; i < 12; ++i) p.objectStream(101 + i, {{3 + i, kPage}, {20 + i, "null"}});
       p.stream(120, true);
       return p.bytes;
     },
     {3, 14, 4, 13, 5, 12, 6, 11, 7, 10, 8, 9}, ""},
    {"LoopInPrev",
     [] {
       LightPdf p;
       looseDocument(p);
       p.table();
       // Gives the second table an entry of its own; without it the file would be refused for
       // having no subsection before the loop is met. It must come before setPrev, which takes the
       // current end of the bytes as the place where the next section starts.
       p.loose(6, "null");
       p.setPrev(static_cast<std::int64_t>(p.bytes.size()));  // the section points at itself
       p.table();
       return p.bytes;
     },
     {}, "loop"},
    {"PrevOutsideFile",
     [] { LightPdf p; looseDocument(p); p.setPrev(1 << 30); p.table(); return p.bytes; }, {}, "outside the file"},
    {"StartXrefOff",
     [] { LightPdf p; looseDocument(p); auto at = p.table(); p.pointStartXrefAt(at + 1); return p.bytes; },
     {}, "does not point at a cross-reference section"},
    {"StartXrefTooFarFromEnd",
     [] { LightPdf p; looseDocument(p); p.table(); p.bytes += "%" + std::string(1100, 'x') + "\n"; return p.bytes; },
     {}, "startxref"},
    {"WrongObjectHeader",
     [] {
       LightPdf p;
       looseDocument(p);
       // Object 3's entry points at object 4.
       std::size_t four = p.bytes.find("4 0 obj");
       p.loose(3, kPage);
       p.table();
       // The subsection header "0 6\n" takes 4 bytes and each entry 20, so object 3, the fourth
       // entry after 0, 1 and 2, starts 64 bytes past the header's start.
       std::size_t entry = p.bytes.find("0 6\n") + 4 + 3 * 20;
       char offset[11];
       std::snprintf(offset, sizeof offset, "%010zu", four);
       // Exactly ten digits replace ten digits, so nothing moves and the wrong offset is the only
       // damage. The buffer's eleventh byte is for the terminating NUL.
       p.bytes.replace(entry, 10, offset);
       return p.bytes;
     },
     {}, "header"},
    {"EncryptedTrailer",
     [] { LightPdf p; looseDocument(p); p.loose(6, "<< /Filter /Standard >>"); p.table("/Root 1 0 R /Encrypt 6 0 R"); return p.bytes; },
     {}, "encrypted"},
    {"SharedPage",
     [] { LightPdf p; looseDocument(p, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>"); p.table(); return p.bytes; },
     {}, "twice"},
    {"PageTreeLoop",
     [] { LightPdf p; looseDocument(p, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>"); p.table(); return p.bytes; },
     {}, "twice"},
    {"PageWithoutType",
     [] { LightPdf p; looseDocument(p, kTwoKids, "<< /Parent 2 0 R /MediaBox [0 0 612 792] >>"); p.table(); return p.bytes; },
     {}, "/Type"},
    {"CountDisagrees",
     [] { LightPdf p; looseDocument(p, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"); p.table(); return p.bytes; },
     {}, "/Count"},
    {"KidIsDirect",
     [] { LightPdf p; looseDocument(p, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] /Count 2 >>"); p.table(); return p.bytes; },
     {}, "references"},
    {"SizeNotOnePastHighest",
     [] { LightPdf p; looseDocument(p); p.setSize(9); p.table(); return p.bytes; }, {}, "/Size"},
    {"MalformedTableEntry",
     [] {
       LightPdf p;
       looseDocument(p);
       p.table();
       // An entry ending in a lone LF: 19 bytes.
       std::size_t entry = p.bytes.find(" 00000 n\r\n");
       // The match starts at the space after the offset, and eight characters later comes the CR.
       // Removing it leaves the section's start where startxref says, because the change lies
       // behind that point.
       p.bytes.erase(entry + 8, 1);
       return p.bytes;
     },
     {}, "malformed entry"},
    {"TableWithoutSubsection",
     [] { LightPdf p; looseDocument(p); p.table(); p.table(); return p.bytes; }, {}, "no subsection"},
    {"UnknownFilterInXrefStream",
     [] {
       LightPdf p;
       packedDocument(p);
       p.stream(7, false);
       // The cross-reference stream is written last, so searching from the end finds its filter
       // and not the one of object stream 6.
       std::size_t at = p.bytes.rfind("/Filter /FlateDecode");
       // Two trailing spaces bring the new text to the same 20 bytes, so no offset or stream
       // position shifts.
       p.bytes.replace(at, 20, "/Filter /LZWDecode  ");
       return p.bytes;
     },
     {}, "filter"},
    {"ObjectStreamEntryWithWrongIndex",
     [] {
       LightPdf p;
       packedDocument(p);
       // Must come before stream(), which writes the entries out. Object 3 really sits at index 1.
       p.setIndex(3, 0);  // index 0 holds object 2
       p.stream(7, false);
       return p.bytes;
     },
     {}, "object stream"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class LightFileCases : public ::testing::TestWithParam<FileCase> {};

TEST_P(LightFileCases, ReadsPagesOrGivesTheReason) {
  const FileCase& c = GetParam();
  std::string bytes = c.make();
  std::string why;
  auto file = File::open(bytes, why);
  std::vector<Ref> pages;
  std::vector<Value> dictionaries;
  // The short circuit keeps readPages from running on a null file, and leaves in `why` the reason
  // given by whichever step failed.
  bool read = file && host::pdf::light::readPages(*file, pages, dictionaries, why);
  if (c.pages.empty()) {
    EXPECT_FALSE(read);
    // A refusal must not hand back a partial list, even when some pages were read before the doubt
    // arose, as with SharedPage.
    EXPECT_TRUE(pages.empty() && dictionaries.empty());
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    return;
  }
  ASSERT_TRUE(read) << why;
  std::vector<int> ids;
  for (const auto& r : pages) ids.push_back(r.id);
  EXPECT_EQ(ids, c.pages);
  // Fatal, because the two vectors are parallel: dictionary i belongs to page i.
  ASSERT_EQ(dictionaries.size(), pages.size());
  // Every page's annotations read as well.
  for (const auto& page : dictionaries) {
    EXPECT_EQ(show(*page.get("Type")), "/Page");
    if (const Value* annots = page.get("Annots"))
      for (const auto& a : annots->items) {
        Value annot;
        ASSERT_TRUE(file->object(a.ref, annot, why)) << why;
        EXPECT_EQ(show(*annot.get("Contents")), "(note)");
      }
  }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, LightFileCases, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds three sections, a table, a second table and a stream, in which objects 3, 4 and 5 each
// change after the first. Every expectation below tells the newest state from an older one.
TEST(LightFile, ViewKeepsTheNewestEntryAndTheNewestTrailer) {
  LightPdf p;
  looseDocument(p);
  p.table("/Root 1 0 R /Info 5 0 R");
  p.free(5);
  p.loose(3, kPage);
  p.table();
  p.objectStream(6, {{4, kPage}});
  std::int64_t last = p.stream(7, true, "/Root 1 0 R");
  std::string why;
  auto file = File::open(p.bytes, why);
  ASSERT_TRUE(file) << why;
  EXPECT_TRUE(file->newestIsStream());
  EXPECT_EQ(file->lastXref(), last);
  // One past the highest number, 7, which is the cross-reference stream itself; entry(8) below is
  // therefore null.
  EXPECT_EQ(file->entryLimit(), 8);
  // /Info stands only in the oldest trailer, so finding it here would mean that trailers are
  // merged.
  EXPECT_EQ(file->trailer().get("Info"), nullptr);
  ASSERT_NE(file->entry(4), nullptr);
  EXPECT_EQ(file->entry(4)->type, XrefEntry::kInStream);
  // For an object in a stream, `offset` holds the number of the containing stream, here 6, and not
  // a byte position.
  EXPECT_EQ(file->entry(4)->offset, 6);
  EXPECT_EQ(file->entry(5)->type, XrefEntry::kFree);
  EXPECT_EQ(file->entry(3)->type, XrefEntry::kLoose);
  EXPECT_EQ(file->entry(8), nullptr);
  Value v;
  EXPECT_FALSE(file->object(Ref{5, 0}, v, why));
  EXPECT_NE(why.find("free"), std::string::npos) << why;
  EXPECT_FALSE(file->object(Ref{3, 1}, v, why));
  EXPECT_NE(why.find("generation"), std::string::npos) << why;
  ASSERT_TRUE(file->object(Ref{4, 0}, v, why)) << why;
  // The older object 4 had /Annots, so its absence proves that the packed version was read.
  EXPECT_EQ(v.get("Annots"), nullptr);
  // Object 6 is itself a stream, which object() refuses to return as a value.
  EXPECT_FALSE(file->object(Ref{6, 0}, v, why));
  EXPECT_NE(why.find("stream"), std::string::npos) << why;
}

// One object's text read back through a file that holds it, loose and in an
// object stream.
struct SyntaxCase {
  const char* name;
  // A std::string rather than a char pointer, so that NulEndsAName can carry a NUL with its length
  // given explicitly.
  std::string text;
  const char* shown;  // nullptr: a doubt
};

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Some results worth tracing: in StringEscapes, \101 is octal for A and \7 ends at the x, giving
// the byte 7. In HexStrings, <414> gets a 0 for its missing digit and reads as 41 40, "A@". In
// StringLineEndsReadAsLF, CR LF is one line end but LF CR is two. "NESTED64" is a marker that the
// test swaps for the nested text.
const SyntaxCase kSyntaxCases[] = {
    {"Keywords", "[null true false]", "[null true false]"},
    {"Integers", "[0 -5 +3 123456789012345678]", "[0 -5 3 123456789012345678]"},
    {"IntegerOfNineteenDigits", "1234567890123456789", nullptr},
    {"RealsKeepTheirText", "[.5 -.5 1. +3.25 -0.0]", "[real:.5 real:-.5 real:1. real:+3.25 real:-0.0]"},
    {"BareSignOrDot", "[- .]", nullptr},
    {"NumberRunningIntoAWord", "12ab", nullptr},
    {"NameEscapes", "/A#20B#2fC", "/A B/C"},
    {"NameWithNulEscape", "/A#00", nullptr},
    {"NameWithBadEscape", "/A#zz", nullptr},
    {"EmptyName", "[/ 1]", nullptr},
    {"StringEscapes", "(a\\n\\r\\t\\b\\f\\(\\)\\\\\\101\\7x)", "(a\n\r\t\b\f()\\A\ax)"},
    {"StringNestedParentheses", "(a(b(c))d)", "(a(b(c))d)"},
    {"StringLineEndsReadAsLF", "(a\rb\r\nc\n\rd)", "(a\nb\nc\n\nd)"},
    {"StringContinuation", "(a\\\rb\\\r\nc\\\nd)", "(abcd)"},
    {"StringUnknownEscape", "(a\\qb)", nullptr},
    {"StringNotClosed", "(a(b)", nullptr},
    {"HexStrings", "[<41 42\n43> <414> <>]", "[(ABC) (A@) ()]"},
    {"HexStringWithNonHex", "<41G2>", nullptr},
    {"References", "[1 0 R 12 3 R 4 5]", "[1 0 R 12 3 R 4 5]"},
    {"ReferenceAtTopLevel", "3 0 R", nullptr},
    {"ReferenceToObjectZero", "[0 0 R]", nullptr},
    {"SignedReference", "[+1 0 R]", nullptr},
    {"DictionaryKeepsKeyOrder", "<< /Z 1 /A [2] /M << /X null >> >>", "<< /Z 1 /A [2] /M << /X null >> >>"},
    {"DictionaryDuplicateKey", "<< /A 1 /A 2 >>", nullptr},
    {"DictionaryKeyWithoutValue", "<< /A 1 /B >>", nullptr},
    {"DictionaryKeyNotAName", "<< (A) 1 >>", nullptr},
    {"VerticalTabEndsAName", "[/A\v1]", nullptr},
    {"NulEndsAName", std::string("[/B\0 1]", 7), nullptr},
    {"Comments", "[1 % a comment\n 2]", "[1 2]"},
    {"UnknownKeyword", "[1 foo]", nullptr},
    {"NestingOf64", nested(64), "NESTED64"},
    {"NestingOf65", nested(65), nullptr},
    {"GarbageBeforeEndobj", "1 2", nullptr},
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class LightSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(LightSyntax, ReadsLooseAndPacked) {
  const SyntaxCase& c = GetParam();
  // The same text must give the same result on both paths, since a loose object is ended by endobj
  // and a packed one is not.
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "in an object stream" : "loose");
    LightPdf p;
    looseDocument(p);
    if (packed) {
      p.objectStream(6, {{8, c.text}});
      // Packed objects need a cross-reference stream here, as a plain table has no entry form for
      // them.
      p.stream(7, false);
    } else {
      p.loose(8, c.text);
      p.table();
    }
    std::string why;
    auto file = File::open(p.bytes, why);
    ASSERT_TRUE(file) << why;
    Value v;
    bool read = file->object(Ref{8, 0}, v, why);
    if (!c.shown) {
      EXPECT_FALSE(read) << show(v);
      EXPECT_FALSE(why.empty());
    } else {
      ASSERT_TRUE(read) << why;
      EXPECT_EQ(show(v), std::string(c.shown) == "NESTED64" ? nested(64) : c.shown);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Values, LightSyntax, ::testing::ValuesIn(kSyntaxCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LightFile, FindsTheLastStartXref) {
  struct Case {
    std::string bytes;
    bool found;
    std::int64_t offset;
  };
  // The body is 109 bytes long, so offsets 10 and 42 fall inside the file and 9999 falls outside.
  // The second case also checks that the last keyword wins over an earlier one.
  std::string body = "%PDF-1.4\n" + std::string(100, ' ');
  const Case cases[] = {
      {body + "startxref\n10\n%%EOF\n", true, 10},
      {body + "startxref 5\nstartxref\r\n  42\n%%EOF", true, 42},
      {body + "startxref\n9999\n%%EOF\n", false, 0},
      {body + "%%EOF\n", false, 0},
      {body + "startxref\n10\n%%EOF\n" + std::string(5000, ' '), false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t offset = -1;
    std::string why;
    EXPECT_EQ(host::pdf::light::findStartXref(c.bytes, offset, why), c.found) << why;
    // On failure nothing is required of `offset`, so it is compared only when one was found.
    if (c.found) {
      EXPECT_EQ(offset, c.offset);
    }
  }
  // Given only the end of a longer file, offsets count in the whole file.
  std::int64_t offset = -1;
  std::string why;
  EXPECT_TRUE(host::pdf::light::findStartXref("startxref\n5000\n%%EOF\n", 10000, offset, why)) << why;
  EXPECT_EQ(offset, 5000);
  // The limit is exclusive: an offset equal to the file size points past the last byte.
  EXPECT_FALSE(host::pdf::light::findStartXref("startxref\n10000\n%%EOF\n", 10000, offset, why));
}

}  // namespace
