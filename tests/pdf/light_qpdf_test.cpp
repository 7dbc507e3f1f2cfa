// The light reader's values made qpdf objects are the objects qpdf reads
// from the same bytes; and on every fixture and generated document both read
// the same pages, page dictionaries and annotations, and every other object
// the light reader reads.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/pdf/light_file.h"
#include "host/pdf/light_qpdf.h"
#include "tests/pdf/light_agreement.h"
#include "tests/pdf/light_pdf_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

using host::pdf::light::File;
using host::pdf::light::Ref;
using host::pdf::light::Value;
using qmtest::LightPdf;

// One row of the conversion table. Both strings are C strings, so a zero byte in a case has to be
// spelled as a PDF escape such as \000 within the text; a real one would cut the case short.
struct ConvertCase {
  const char* name;
  const char* text;
  // The expected text for both readers, in qpdf's own spelling: keys sorted, keys with null values
  // dropped, and names and strings written qpdf's way.
  const char* unparsed;  // what qpdf makes of it
};

// Each text becomes the whole body of object 4 in a file that has no object 99 and whose object 3
// has generation 0. A key naming the missing object disappears, while an array keeps such a
// reference, since dropping it would shift the later elements. In names, #41 turns into the plain
// letter A but #20 stays escaped.
const ConvertCase kConvertCases[] = {
    {"MissingReferenceInDictionary", "<< /A 99 0 R /B 1 >>", "<< /B 1 >>"},
    {"MissingReferenceInArray", "[99 0 R 3 0 R]", "[ 99 0 R 3 0 R ]"},
    {"Reals", "[.5 -.5 1. +3 +3.25 -0.0 1.50 007.10]", "[ .5 -.5 1. 3 +3.25 -0.0 1.50 007.10 ]"},
    {"NamesWithEscapes", "[/A#20B /A#2fC /#41 /a#5bb /x#80y]", "[ /A#20B /A#2fC /A /a#5bb /x#80y ]"},
    {"StringsWithLineEnds", "[(a\rb) (a\r\nb) (a\n\rb) (a\\\rb)]", "[ (a\\nb) (a\\nb) (a\\n\\nb) (ab) ]"},
    {"StringsHexAndBinary", "[<414243> <00ff> (\\000) (caf\\351)]", "[ (ABC) <00ff> <00> <636166e9> ]"},
    {"DictionaryKeyWithNullValue", "<< /A null /B 2 >>", "<< /B 2 >>"},
    {"DictionaryKeysSorted", "<< /Z 1 /A << /Y true /B false >> >>", "<< /A << /B false /Y true >> /Z 1 >>"},
    {"ReferenceToWrongGeneration", "[3 1 R]", "[ 3 1 R ]"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConvertCase; without it a failing case would be shown as raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class LightToQpdf : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(LightToQpdf, MakesTheObjectQpdfReads) {
  const ConvertCase& c = GetParam();
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "in an object stream" : "loose");
    // Declared before the QPDF object so that it outlives it: processMemoryFile keeps using this
    // buffer and does not copy it. The key goes into the page dictionary, so object 4 is
    // reachable.
    std::string bytes = qmtest::oneObjectFile(c.text, packed, "/X 4 0 R");
    QPDF q;
    // This silences only the printing; warnings are still collected, which the anyWarnings check
    // below depends on.
    q.setSuppressWarnings(true);
    q.processMemoryFile("case", bytes.data(), bytes.size());
    std::string why;
    auto file = File::open(bytes, why);
    ASSERT_TRUE(file) << why;
    Value v;
    ASSERT_TRUE(file->object(Ref{4, 0}, v, why)) << why;
    // Converted first, as where qpdf has not read the object itself.
    std::string mine = host::pdf::light::toQpdf(q, v).unparse();
    // The handle is an indirect object, for which plain unparse would give just "4 0 R". This is
    // also the point where qpdf reads object 4 from the bytes, so the warning check has to come
    // after it.
    std::string theirs = q.getObject(4, 0).unparseResolved();
    ASSERT_FALSE(q.anyWarnings());
    EXPECT_EQ(mine, theirs);
    // The literal catches a change that moves both readers alike, which the comparison above would
    // let through.
    EXPECT_EQ(mine, c.unparsed);
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Values, LightToQpdf, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The outcome of a comparison as one line for a failure message.
std::string describe(const std::string& file, const qmtest::LightAgreement& a) {
  // Indexed by the outcome's numeric value, so the order must follow that enumeration; the corpus
  // test's counts rely on the same numbering.
  static const char* const kOutcomes[] = {"agree", "light reader doubts", "qpdf repairs", "DISAGREE"};
  return file + ": " + kOutcomes[a.outcome] + (a.detail.empty() ? "" : " (" + a.detail + ")");
}

class LightAgreesWithQpdf : public qmtest::FolderTest {
 protected:
  LightAgreesWithQpdf() : FolderTest("light-agreement") {}
  // Every file must read alike in both, and be read by both.
  void expectAgreement(const std::string& name) {
    auto a = qmtest::compareLightWithQpdf(qmtest::readFile(path(name)), 1 << 20);
    EXPECT_EQ(a.outcome, qmtest::LightAgreement::kAgree) << describe(name, a);
    // Agreement over no objects at all would otherwise pass.
    EXPECT_GT(a.objects, 0) << name;
  }
};

TEST_F(LightAgreesWithQpdf, OnFixturesInEveryCrossReferenceForm) {
  std::vector<qmtest::FixturePage> pages = qmtest::plainPages(3);
  pages[0].annots = {"<< /Subtype /Text /Rect [0 0 10 10] /Contents (a\\(b\\)) >>", "null",
                     "direct:<< /Subtype /Square /Rect [1 1 2 2] >>"};
  pages[1].cropBox = std::array<double, 4>{10, 10, 300.5, 400};
  pages[2].annots = {"<< /Subtype /FreeText /Rect [0 0 .5 -1.] /DA (/Helv 12 Tf) /T (\\376\\377\\000A) >>"};
  qmtest::makePdf(path("plain.pdf"), pages);
  qmtest::makeEditFixture(path("edit.pdf"));
  std::vector<std::string> names = {"plain.pdf", "edit.pdf"};
  const std::pair<qmtest::XrefForm, const char*> forms[] = {{qmtest::XrefForm::kTable, "table"},
                                                            {qmtest::XrefForm::kStream, "stream"},
                                                            {qmtest::XrefForm::kHybrid, "hybrid"},
                                                            {qmtest::XrefForm::kLinearized, "linearized"}};
  // Two base files in four forms, each with and without an appended update, give 16 files, 18 with
  // the bases themselves: plain.pdf leads to plain-table.pdf, plain-table-updated.pdf and so on.
  for (const char* base : {"plain", "edit"})
    for (const auto& [form, tag] : forms) {
      std::string name = std::string(base) + "-" + tag + ".pdf";
      qmtest::rewriteAs(path(std::string(base) + ".pdf"), path(name), form);
      names.push_back(name);
      std::string updated = std::string(base) + "-" + tag + "-updated.pdf";
      std::filesystem::copy_file(path(name), path(updated));
      qmtest::appendCatalogUpdate(path(updated));
      names.push_back(updated);
    }
  for (const auto& name : names) expectAgreement(name);
}

TEST_F(LightAgreesWithQpdf, OnHandMadeSections) {
  // Adds the objects but ends no section; the caller does that. Packed, only the catalog and
  // object stream 7 are loose, so the caller's cross-reference stream takes number 8. Page 3
  // reaches its annotations through array object 6, page 4 through a direct array.
  auto document = [](LightPdf& p, bool packed) {
    p.loose(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::vector<std::pair<int, std::string>> objects = {
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 6 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>"},
        {5, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (a\rb) /NM /x#20y >>"},
        {6, "[5 0 R]"}};
    if (packed) {
      p.objectStream(7, objects);
    } else {
      for (const auto& [id, text] : objects) p.loose(id, text);
    }
  };
  LightPdf table, stream, predicted, hybrid, update;
  document(table, false);
  table.table();
  document(stream, true);
  stream.stream(8, false);
  document(predicted, true);
  predicted.stream(8, true);
  document(hybrid, true);
  // The table lists 1, 7 and 8 as in use and 2 to 6 as free; those five are found only through the
  // stream that /XRefStm names.
  hybrid.hybrid(8);
  document(update, false);
  update.table();
  // The second section swaps the page order and moves object 5 from loose into an object stream.
  // Its /Index comes out as 2 1 5 1 8 2, so objects 1, 3, 4 and 6 must be found through /Prev in
  // the older table.
  update.loose(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 >>");
  update.objectStream(8, {{5, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] >>"}});
  update.stream(9, true);
  const std::pair<const char*, const LightPdf*> files[] = {
      {"table.pdf", &table}, {"stream.pdf", &stream}, {"predicted.pdf", &predicted},
      {"hybrid.pdf", &hybrid}, {"update.pdf", &update}};
  for (const auto& [name, pdf] : files) {
    qmtest::writeFile(path(name), pdf->bytes);
    expectAgreement(name);
  }
}

TEST_F(LightAgreesWithQpdf, OnGeneratedDocuments) {
  const char* const kOptions[] = {"", "--annots", "--annots --freetext", "--xref-stream",
                                  "--annots --freetext --xref-stream", "--flat --annots --xref-stream"};
  int i = 0;
  for (const char* options : kOptions) {
    std::string name = "generated-" + std::to_string(i++) + ".pdf";
    // The options stand outside the quotes so that the shell splits them into separate arguments,
    // and an empty string adds none.
    std::string make = "/usr/bin/python3 '" + std::string(QM_SOURCE_DIR) + "/bench/make_pages.py' 50 '" + path(name) +
                       "' " + options;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    SCOPED_TRACE(options);
    expectAgreement(name);
  }
}

// Real files: none may read differently, and the light reader reads the
// pages of none that qpdf repairs; how many each reader takes is printed,
// not asserted, as the corpus may change.
TEST(LightAgreesWithQpdfOnCorpus, NoFileReadsDifferently) {
  bool chosen = false;
  const std::string corpus = qmtest::corpusFolder(QM_DEFAULT_CORPUS_DIR, chosen);
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int counts[4] = {};
  int files = 0;

  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // The match is case-sensitive, and subfolders are not entered.
    if (entry.path().extension() != ".pdf") continue;
    ++files;
    auto a = qmtest::compareLightWithQpdf(qmtest::readFile(entry.path().string()), 1 << 20);
    ++counts[a.outcome];
    EXPECT_FALSE(a.lightReadsPages && a.qpdfRepairsPages)
        << entry.path().filename().string() << ": the light reader reads the pages of a file qpdf repairs ("
        << a.detail << ")";
    if (std::getenv("QM_LIGHT_VERBOSE"))
      std::printf("%s%s\n", describe(entry.path().filename().string(), a).c_str(),
                  a.lightReadsPages ? ", the light reader reads its pages" : "");
    EXPECT_NE(a.outcome, qmtest::LightAgreement::kDisagree) << describe(entry.path().filename().string(), a);
  }
  // A corpus folder without a single PDF fails here instead of passing with nothing compared.
  EXPECT_GT(files, 0);
  // Disagreements are left out of the line because each has already failed the test, so the three
  // counts add up to the file total only when there are none.
  std::printf("corpus: %d files; %d agree, %d the light reader doubts, %d qpdf repairs\n", files, counts[0],
              counts[1], counts[2]);
}

}  // namespace
