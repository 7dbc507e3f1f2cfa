// Full saves: the /ID made from the bytes written, read back with qpdf.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using hostapi::EntryId;
using qmtest::entry;

// The two strings of a trailer's /ID as raw bytes, not hex digits. Both are empty when the file
// has no /ID array of two elements.
struct Identifier {
  std::string first, second;
};

// Reads the /ID from the saved file with a fresh QPDF, so it tells what is on disk and not what
// the host holds. An absent key comes back as a null object, which is no array, so a file without
// an /ID gives two empty strings instead of an error.
Identifier identifierOf(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle id = q.getTrailer().getKey("/ID");
  if (!id.isArray() || id.getArrayNItems() != 2) return {};
  return {id.getArrayItem(0).getStringValue(), id.getArrayItem(1).getStringValue()};
}

// Gives an empty string when there is no /Info dictionary or its /Title is no string: without a
// dictionary, title is info itself, which then fails the isString test. Two files without a title
// therefore compare equal.
std::string infoTitle(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle info = q.getTrailer().getKey("/Info");
  QPDFObjectHandle title = info.isDictionary() ? info.getKey("/Title") : info;
  return title.isString() ? title.getStringValue() : std::string();
}

// The inputs, each made in `dir` as `name`.
enum class Input { kNoIdentifier, kPlaceholder, kOwnIdentifier, kXrefStream, kQuotingTrailer, kQuotingXrefStream };
struct IdentifierCase {
  // Also the suffix of the test's name, so it has to be unique and made of letters and digits, as
  // googletest asks.
  const char* name;
  Input input;
  bool keepsFirst;  // the first element is the document's own
};
const IdentifierCase kIdentifierCases[] = {
    {"NoIdentifier", Input::kNoIdentifier, false},
    // Written with qpdf's fixed placeholder as its own identifier.
    {"PlaceholderOfItsOwn", Input::kPlaceholder, true},
    {"OwnIdentifier", Input::kOwnIdentifier, true},
    // Saved with object streams and a cross-reference stream, which holds the /ID.
    {"CrossReferenceStream", Input::kXrefStream, true},
    // A trailer longer than a block whose /Info, written in it, has a title
    // that quotes an /ID the way the writer writes it, placeholder and all.
    {"LongTrailerQuotingAnIdentifier", Input::kQuotingTrailer, true},
    {"LongCrossReferenceStreamQuotingAnIdentifier", Input::kQuotingXrefStream, true},
};

// Each case gets a host and a directory of its own, so no open document or saved file carries over
// from one input to the next.
class FullSaveIdentifier : public testing::TestWithParam<IdentifierCase> {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("fullsave");
    host::pdf::installPdfEntries(h);
  }
  void TearDown() override {
    // Fails when a page acquired in the test was not released by its end.
    EXPECT_EQ(h.counts().heldPages, 0);
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Inputs made in two steps go through target + ".plain", because qpdf still reads from its
  // source while it writes: source and target have to be different files.
  void makeInput(Input input, const std::string& target) {
    switch (input) {
      case Input::kNoIdentifier:
        // Given as raw objects because QPDFWriter puts an /ID into the files it writes, and this
        // input has to be without one.
        qmtest::writeFile(target, qmtest::rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
        break;
      case Input::kPlaceholder:
        qmtest::makePdf(target, qmtest::plainPages(2));
        break;
      case Input::kOwnIdentifier: {
        qmtest::makePdf(target + ".plain", qmtest::plainPages(2));
        QPDF q;
        q.processFile((target + ".plain").c_str());
        QPDFWriter w(q, target.c_str());
        // Takes the new identifier from a digest of the content instead of the time and file name,
        // so the input is the same on every run. It has to be set before write().
        w.setDeterministicID(true);
        w.write();
        break;
      }
      case Input::kXrefStream:
        qmtest::makePdf(target + ".plain", qmtest::plainPages(2));
        qmtest::rewriteAs(target + ".plain", target, qmtest::XrefForm::kStream);
        break;
      case Input::kQuotingTrailer:
      case Input::kQuotingXrefStream: {
        qmtest::makePdf(target + ".plain", qmtest::plainPages(2));
        QPDF q;
        q.processFile((target + ".plain").c_str());
        std::string id = q.getTrailer().getKey("/ID").unparse();
        std::string title;
        // One copy is 21 characters plus the identifier, so 100 copies give over 2,100 bytes of
        // title, with the text "/ID" in it 100 times before or after the real key.
        for (int i = 0; i < 100; ++i) title += "a title quoting /ID " + id + " ";
        // The title passes through newString and unparse so that brackets and delimiters in the
        // quoted identifier are escaped and parse() sees a single string. The parsed dictionary is
        // a direct object, which is why the writer puts it into the trailer itself instead of
        // giving it an object number.
        q.getTrailer().replaceKey("/Info", QPDFObjectHandle::parse("<< /Title " +
                                                                   QPDFObjectHandle::newString(title).unparse() + " >>"));
        QPDFWriter w(q, target.c_str());
        w.setStaticID(true);
        // Objects inside object streams can be located only through a cross-reference stream, so
        // this setting also turns the trailer into the dictionary of such a stream.
        if (input == Input::kQuotingXrefStream) w.setObjectStreamMode(qpdf_o_generate);
        w.write();
        break;
      }
    }
  }

  // Opens the input, stamps its first page with `text` and saves it in full.
  void stampAndSave(const std::string& input, const std::string& text, const std::string& out) {
    // The input is opened anew for each output, so a second save in the same test does not build
    // on the stamps of the first.
    hostapi::Document doc = host::pdf::openDocument(h, input);
    qmtest::raisedCode(h, [&] {
      hostapi::Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, 0);
      hostapi::FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(190), hostapi::fixedFromInt(60),
                              hostapi::fixedFromInt(165)};
      hostapi::Annot a = entry<EntryId::PDModel_addNewAnnot>(h)(page, -2, h.atoms().atom("FreeText"), &rect);
      entry<EntryId::PDModel_annotSetContents>(h)(a, text.c_str(), static_cast<std::int32_t>(text.size()));
      entry<EntryId::PDModel_releasePage>(h)(page);
    });
    host::pdf::SaveOptions full;
    full.mode = host::pdf::SaveMode::kFull;
    host::pdf::saveDocument(h, doc, out, full);
    host::pdf::closeDocument(h, doc);
  }

  host::Host h;
  std::string dir;
};

// The same document and run give the same bytes; another run another /ID;
// the first element stays the document's own when it has one.
TEST_P(FullSaveIdentifier, SameRunSameBytesAnotherRunAnotherIdentifier) {
  const IdentifierCase& c = GetParam();
  makeInput(c.input, path("in.pdf"));
  Identifier before = identifierOf(path("in.pdf"));
  stampAndSave(path("in.pdf"), "1/2", path("a.pdf"));
  stampAndSave(path("in.pdf"), "1/2", path("b.pdf"));
  stampAndSave(path("in.pdf"), "2/2", path("c.pdf"));

  // The compared bytes include the /ID, and the two files differ in name and moment of saving, so
  // an identifier drawn from either would fail here.
  EXPECT_EQ(qmtest::readFile(path("a.pdf")), qmtest::readFile(path("b.pdf")));
  for (const char* name : {"a.pdf", "c.pdf"}) EXPECT_EQ(qmtest::qpdfCheck(path(name)), 0) << name;
  EXPECT_EQ(qmtest::otherReadersProblems(path("a.pdf")), "");

  Identifier a = identifierOf(path("a.pdf")), other = identifierOf(path("c.pdf"));
  // A missing /ID reads as an empty string, which would pass the comparison with the placeholder
  // below; the length check ends the test before that.
  ASSERT_EQ(a.second.size(), 16u);
  EXPECT_NE(a.second, other.second);
  // Never the writer's placeholder (the fixtures' own identifiers are it).
  qmtest::makePdf(path("placeholder.pdf"), qmtest::plainPages(1));
  EXPECT_NE(a.second, identifierOf(path("placeholder.pdf")).second);
  if (c.keepsFirst) {
    EXPECT_EQ(a.first, before.first);
    EXPECT_EQ(other.first, before.first);
  } else {
    // With no earlier identifier to keep, both elements are the new one.
    EXPECT_EQ(a.first, a.second);
    EXPECT_EQ(other.first, other.second);
  }
  if (c.input == Input::kXrefStream || c.input == Input::kQuotingXrefStream) {
    // The dictionary of a cross-reference stream is plain text even when its data is compressed,
    // so a search of the raw bytes finds it.
    EXPECT_NE(qmtest::readFile(path("a.pdf")).find("/Type /XRef"), std::string::npos);
  }
  // Had the save written its identifier over a quoted one in the title instead of the real /ID,
  // the title would differ here.
  EXPECT_EQ(infoTitle(path("a.pdf")), infoTitle(path("in.pdf")));
}

INSTANTIATE_TEST_SUITE_P(Inputs, FullSaveIdentifier, testing::ValuesIn(kIdentifierCases),
                         [](const testing::TestParamInfo<IdentifierCase>& info) { return info.param.name; });

// Stamps on every page of files whose pages' content streams are each
// page's own, shared by two pages, or named by the catalog as well (which
// the writer then writes before the pages): held as records or as qpdf
// objects, the full save writes the same bytes, every stamp in its place.
struct ContentsCase {
  const char* name;
  const char* catalogExtra;  // more of the catalog
  int secondContents;        // the object the second page's /Contents names
};
// Objects 6, 7 and 8 are the content streams. The three pages name 6, 7, 8 in the first and last
// case and 6, 6, 8 in the shared one, where no page names 7.
const ContentsCase kContentsCases[] = {
    {"OwnStreams", "", 7},
    {"SharedByTwoPages", "", 6},
    {"NamedByTheCatalogToo", " /Extra 7 0 R", 7},
};

// The variable is set before the host exists and removed after the document is closed, so opening,
// stamping and saving all run in the same way.
std::string savedWithStamps(const std::string& input, const std::string& out, bool records) {
  qmtest::setEnvironment("QM_RECORDS", records ? nullptr : "off");
  host::Host h;
  host::pdf::installPdfEntries(h);
  hostapi::Document doc = host::pdf::openDocument(h, input);
  std::int32_t pages = host::pdf::pageCount(h, doc);
  EXPECT_EQ(qmtest::raisedCode(h, [&] {
              for (std::int32_t i = 0; i < pages; ++i) {
                hostapi::Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, i);
                hostapi::FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(190),
                                        hostapi::fixedFromInt(60), hostapi::fixedFromInt(165)};
                hostapi::Annot a = entry<EntryId::PDModel_addNewAnnot>(h)(page, -2, h.atoms().atom("FreeText"), &rect);
                // Page index 0 of 3 gets "1/3", the last "3/3"; the test reads these texts back to
                // tell that each stamp is on its own page.
                std::string text = std::to_string(i + 1) + "/" + std::to_string(pages);
                entry<EntryId::PDModel_annotSetContents>(h)(a, text.c_str(), static_cast<std::int32_t>(text.size()));
                entry<EntryId::PDModel_releasePage>(h)(page);
              }
            }),
            0);
  host::pdf::saveDocument(h, doc, out);
  host::pdf::closeDocument(h, doc);
  ::unsetenv("QM_RECORDS");
  return qmtest::readFile(out);
}

TEST(FullSaveStamps, EveryStampWrittenWhateverNamesItsPageContents) {
  qmtest::SavedEnvironment ways({"QM_RECORDS"});
  const std::string dir = qmtest::makeTempDir("fullsave-stamps");
  for (const ContentsCase& c : kContentsCases) {
    SCOPED_TRACE(c.name);
    // The length 8 is "0 0 m S" with its line feed, 7 + 1; the second line feed only separates the
    // data from endstream.
    const std::string stream = "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream";
    const std::string input = dir + "/" + c.name + ".pdf";
    // The strings become objects 1 to 8 in this order, and the references inside them count on it:
    // adding one in the middle means renumbering. The pages inherit their /MediaBox from object 2.
    qmtest::writeFile(input, qmtest::rawPdf({
                                 std::string("<< /Type /Catalog /Pages 2 0 R") + c.catalogExtra + " >>",
                                 "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(c.secondContents) +
                                     " 0 R >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
                                 stream,
                                 stream,
                                 stream,
                             }));
    std::string held = savedWithStamps(input, dir + "/held.pdf", true);
    std::string objects = savedWithStamps(input, dir + "/objects.pdf", false);
    // Compared as a bool so that a failure does not print two whole files.
    EXPECT_TRUE(held == objects) << "the saved files differ";
    EXPECT_EQ(qmtest::qpdfCheck(dir + "/held.pdf"), 0);
    qmtest::Readback r = qmtest::readBack(dir + "/held.pdf");
    EXPECT_EQ(r.pageCount, 3);
    for (int i = 0; i < r.pageCount; ++i) {
      EXPECT_EQ(r.annots[static_cast<std::size_t>(i)].size(), 1u) << "page " << i + 1;
      // Keeps the checks below from indexing an empty list, while the remaining pages are still
      // checked.
      if (r.annots[static_cast<std::size_t>(i)].size() != 1) continue;
      EXPECT_EQ(r.annots[static_cast<std::size_t>(i)][0].contents, std::to_string(i + 1) + "/3");
      EXPECT_TRUE(r.annots[static_cast<std::size_t>(i)][0].hasAppearance);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
