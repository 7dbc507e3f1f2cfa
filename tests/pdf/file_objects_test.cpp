// The low-level reads of annotations a document opened for few annotations
// serves from the file's bytes answer what qpdf's objects answer, and a
// write through any handle they gave reaches the document: the same
// answers and the same saved bytes as the qpdf page reader's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/page_annots.h"
#include "host/pdf/registry.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using hostapi::Annot;
using hostapi::CosObj;
using hostapi::EntryId;
using hostapi::Page;
using qmtest::entry;
using qmtest::raisedCode;

const char* const kKeys[] = {"Subtype", "Contents", "RC", "Rect", "BS", "P", "F", "Missing"};

struct Seen {
  std::vector<std::string> answers;
  std::vector<std::string> files;
  bool readFromFile = false;
};

// What the entries say of one value: its type, and its bytes or number.
std::string describe(host::Host& h, CosObj v) {
  std::string out = "type " + std::to_string(entry<EntryId::Cos_objType>(h)(v));
  if (v.gen != host::pdf::kKeptGen) out += " object " + std::to_string(v.id) + " " + std::to_string(v.gen);
  if (entry<EntryId::Cos_objType>(h)(v) == hostapi::kCosString) {
    std::int32_t length = 0;
    const char* bytes = entry<EntryId::Cos_stringValue>(h)(v, &length);
    out += " [" + std::string(bytes, static_cast<std::size_t>(length)) + "]";
  }
  return out;
}

Seen run(const std::string& input, const std::string& dir, bool light) {
  // Pages held as records leave their annotations in the file.
  ::unsetenv("QM_RECORDS");
  qmtest::setEnvironment("QM_PAGE_READER", light ? nullptr : "qpdf");
  host::Host h;
  host::pdf::installPdfEntries(h);
  fs::create_directories(dir);
  hostapi::Document doc = host::pdf::openDocument(h, input, "", true);
  Seen seen;
  auto note = [&](const std::string& what, std::int32_t code) {
    seen.answers.push_back(what + " -> " + std::to_string(code));
  };
  auto readAll = [&] {
    const std::int32_t pages = entry<EntryId::PDModel_pageCount>(h)(doc);
    for (std::int32_t p = 0; p < pages; ++p)
      note("page " + std::to_string(p), raisedCode(h, [&] {
             Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, p);
             const std::int32_t n = entry<EntryId::PDModel_annotCount>(h)(page);
             for (std::int32_t i = 0; i < n; ++i) {
               Annot a = entry<EntryId::PDModel_annotAt>(h)(page, i);
               bool valid = entry<EntryId::PDModel_annotIsValid>(h)(a) != 0;
               seen.answers.push_back("valid " + std::to_string(valid));
               if (!valid) continue;
               CosObj obj = entry<EntryId::PDModel_annotObject>(h)(a);
               seen.answers.push_back(describe(h, obj));
               for (const char* key : kKeys)
                 seen.answers.push_back(key + (" " + describe(h, entry<EntryId::Cos_dictGet>(h)(obj, h.atoms().atom(key)))));
             }
             entry<EntryId::PDModel_releasePage>(h)(page);
           }));
  };
  auto save = [&](host::pdf::SaveMode mode) {
    host::pdf::SaveOptions options;
    options.mode = mode;
    std::string out = dir + "/out" + std::to_string(seen.files.size()) + ".pdf";
    note("save", raisedCode(h, [&] { host::pdf::saveDocument(h, doc, out, options); }));
    seen.files.push_back(qmtest::readFile(out));
  };

  readAll();
  seen.readFromFile = host::pdf::registry(h).current(h).fileObjects != nullptr;
  // Writes through handles the reads gave: into the annotation, and into a
  // direct dictionary under one of its keys.
  // A handle given before the write still gives the value it was given for.
  CosObj before{};
  note("write", raisedCode(h, [&] {
         Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, 0);
         CosObj obj = entry<EntryId::PDModel_annotObject>(h)(entry<EntryId::PDModel_annotAt>(h)(page, 0));
         before = entry<EntryId::Cos_dictGet>(h)(obj, h.atoms().atom("Contents"));
         CosObj text = entry<EntryId::Cos_newString>(h)(entry<EntryId::PDModel_docCosDoc>(h)(doc), 0, "changed", 7);
         entry<EntryId::Cos_dictPut>(h)(obj, h.atoms().atom("Contents"), text);
         CosObj border = entry<EntryId::Cos_dictGet>(h)(obj, h.atoms().atom("BS"));
         entry<EntryId::Cos_dictPut>(h)(border, h.atoms().atom("W"), text);
         entry<EntryId::PDModel_releasePage>(h)(page);
       }));
  note("before", raisedCode(h, [&] { seen.answers.push_back("before " + describe(h, before)); }));
  readAll();
  save(host::pdf::SaveMode::kIncremental);
  save(host::pdf::SaveMode::kFull);
  host::pdf::closeDocument(h, doc);
  ::unsetenv("QM_PAGE_READER");
  return seen;
}

TEST(FileObjects, ReadsAndWritesGiveWhatQpdfObjectsGive) {
  qmtest::SavedEnvironment ways({"QM_PAGE_READER", "QM_RECORDS"});
  const std::string dir = qmtest::makeTempDir("file-objects");
  std::vector<qmtest::FixturePage> pages(2);
  pages[0].annots = {
      "<< /Type /Annot /Subtype /FreeText /Rect [0 0 9.5 9] /Contents (note) /RC (<p>rich</p>) /BS << /W 1 >> /F 4 "
      ">>",
      "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /Contents null >>", "null"};
  pages[1].annots = {"<< /Type /Annot /Subtype /Text /Rect [1 1 2 2] /Contents <FEFF00E9> >>"};
  // Each annotation names its page; the last one's rich text is a stream.
  const std::string table = dir + "/table.pdf", stream = dir + "/stream.pdf";
  qmtest::makePdf(dir + "/plain.pdf", pages);
  {
    QPDF q;
    q.processFile((dir + "/plain.pdf").c_str());
    for (QPDFObjectHandle page : q.getAllPages()) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
        if (annots.getArrayItem(i).isDictionary()) annots.getArrayItem(i).replaceKey("/P", page);
      if (annots.isArray() && annots.getArrayNItems() == 1)
        annots.getArrayItem(0).replaceKey("/RC", QPDFObjectHandle::newStream(&q, "<p>streamed</p>"));
    }
    QPDFWriter w(q, table.c_str());
    w.setStaticID(true);
    w.write();
  }
  qmtest::rewriteAs(table, stream, qmtest::XrefForm::kStream);
  for (const std::string& input : {table, stream}) {
    SCOPED_TRACE(input);
    Seen qpdf = run(input, dir + "/qpdf", false);
    Seen light = run(input, dir + "/light", true);
    EXPECT_FALSE(qpdf.readFromFile);
    // Pages packed in object streams are no records: qpdf has their annotations.
    EXPECT_EQ(light.readFromFile, input == table);
    EXPECT_EQ(light.answers, qpdf.answers);
    ASSERT_EQ(light.files.size(), qpdf.files.size());
    // The update prints what changed as it stands (a full save may pack it).
    EXPECT_NE(light.files[0].find("changed"), std::string::npos) << "the update lacks the write";
    for (std::size_t i = 0; i < light.files.size(); ++i) {
      EXPECT_TRUE(light.files[i] == qpdf.files[i]) << "saved file " << i << " differs";
    }
  }
  fs::remove_all(dir);
}

}  // namespace

// The file cut short after the document's reads of its objects mapped it,
// and after another mapping of it came and went: a read of an annotation
// in the part cut off raises or answers, and the run goes on.
TEST(FileObjects, AFileCutShortWhileMappedDoesNotEndTheRun) {
  qmtest::SavedEnvironment ways({"QM_PAGE_READER", "QM_RECORDS"});
  ::unsetenv("QM_PAGE_READER");
  ::unsetenv("QM_RECORDS");
  const std::string dir = qmtest::makeTempDir("file-objects-cut");
  std::vector<qmtest::FixturePage> pages(40);
  const std::string padding(3000, 'x');
  for (auto& p : pages) p.annots = {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 9 9] /Contents (" + padding + ") >>"};
  const std::string path = dir + "/cut.pdf";
  qmtest::makePdf(path, pages);
  host::Host h;
  host::pdf::installPdfEntries(h);
  hostapi::Document doc = host::pdf::openDocument(h, path, "", true);
  auto annotOn = [&](std::int32_t p, bool& valid) {
    return raisedCode(h, [&] {
      Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, p);
      Annot a = entry<EntryId::PDModel_annotAt>(h)(page, 0);
      entry<EntryId::PDModel_releasePage>(h)(page);
      valid = entry<EntryId::PDModel_annotIsValid>(h)(a) != 0;
    });
  };
  bool valid = false;
  ASSERT_EQ(annotOn(0, valid), 0);
  EXPECT_TRUE(valid);
  ASSERT_NE(host::pdf::registry(h).current(h).fileObjects, nullptr);
  // A listing maps the file again for its own reads, and lets it go.
  EXPECT_EQ(host::pdf::listAnnotations(h, doc, false).size(), pages.size());
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fs::file_size(path) / 2)), 0);
  // Whatever qpdf still has of the file answers; the mapping's lost pages
  // read as zeros, which the light reader doubts.
  std::int32_t code = annotOn(39, valid);
  EXPECT_TRUE(code == 0 || code == host::kErrDamaged) << code;
  host::pdf::closeDocument(h, doc);
  EXPECT_EQ(h.counts().heldPages, 0);
  fs::remove_all(dir);
}

// Each command's reads map the file for that command only: many documents
// read that way one after the other still leave the light reader room to
// map the next one at open.
TEST(FileObjects, ACommandsReadsLetTheFileGoAtItsEnd) {
  qmtest::SavedEnvironment ways({"QM_PAGE_READER", "QM_RECORDS"});
  ::unsetenv("QM_PAGE_READER");
  ::unsetenv("QM_RECORDS");
  const std::string dir = qmtest::makeTempDir("file-objects-many");
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 9 9] /Contents (one) >>"};
  const std::string path = dir + "/one.pdf";
  qmtest::makePdf(path, pages);
  host::Host h;
  host::pdf::installPdfEntries(h);
  std::vector<hostapi::Document> docs;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    hostapi::Document doc = host::pdf::openDocument(h, path, "", true);
    docs.push_back(doc);
    ASSERT_TRUE(host::pdf::registry(h).current(h).pagesReadLightly);
    bool valid = false;
    auto read = [&] {
      Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, 0);
      Annot a = entry<EntryId::PDModel_annotAt>(h)(page, 0);
      entry<EntryId::PDModel_releasePage>(h)(page);
      valid = entry<EntryId::PDModel_annotIsValid>(h)(a) != 0;
    };
    ASSERT_EQ(h.runProtected([](void* c) { (*static_cast<decltype(read)*>(c))(); }, &read, host::Phase::kCommand,
                             false),
              0);
    EXPECT_TRUE(valid);
  }
  for (hostapi::Document doc : docs) host::pdf::closeDocument(h, doc);
  fs::remove_all(dir);
}

// A value read from one document's file stays that document's value when
// another document becomes the one annotations and objects refer to.
TEST(FileObjects, AValueStaysItsDocumentsAfterAnotherOpens) {
  qmtest::SavedEnvironment ways({"QM_PAGE_READER", "QM_RECORDS"});
  ::unsetenv("QM_PAGE_READER");
  ::unsetenv("QM_RECORDS");
  const std::string dir = qmtest::makeTempDir("file-objects-two");
  for (const char* text : {"one", "two"}) {
    std::vector<qmtest::FixturePage> pages(1);
    pages[0].annots = {std::string("<< /Type /Annot /Subtype /FreeText /Rect [0 0 9 9] /Contents (") + text + ") >>"};
    qmtest::makePdf(dir + "/" + text + ".pdf", pages);
  }
  host::Host h;
  host::pdf::installPdfEntries(h);
  hostapi::Document first = host::pdf::openDocument(h, dir + "/one.pdf", "", true);
  CosObj contents{};
  ASSERT_EQ(raisedCode(h, [&] {
              Page page = entry<EntryId::PDModel_acquirePage>(h)(first, 0);
              CosObj obj = entry<EntryId::PDModel_annotObject>(h)(entry<EntryId::PDModel_annotAt>(h)(page, 0));
              entry<EntryId::PDModel_releasePage>(h)(page);
              contents = entry<EntryId::Cos_dictGet>(h)(obj, h.atoms().atom("Contents"));
            }),
            0);
  ASSERT_NE(host::pdf::registry(h).current(h).fileObjects, nullptr);
  hostapi::Document second = host::pdf::openDocument(h, dir + "/two.pdf", "", true);
  std::string text;
  EXPECT_EQ(raisedCode(h, [&] {
              std::int32_t length = 0;
              const char* bytes = entry<EntryId::Cos_stringValue>(h)(contents, &length);
              text.assign(bytes, static_cast<std::size_t>(length));
            }),
            0);
  EXPECT_EQ(text, "one");
  host::pdf::closeDocument(h, second);
  host::pdf::closeDocument(h, first);
  fs::remove_all(dir);
}
