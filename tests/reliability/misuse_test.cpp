// Misuse the host records: handles used after their object is gone, and a
// host that ends with misuse nobody read fails the test that caused it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/pdf/documents.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

using hostapi::EntryId;
using qmtest::entry;
using qmtest::raisedCode;

// Every test gets its own folder with a two-page in.pdf. Hosts are local to the test bodies, so
// they are gone before TearDown removes the folder.
class Misuse : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("misuse");
    qmtest::makePdf(dir + "/in.pdf", qmtest::plainPages(2));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

// Each case misuses one kind of handle once; the host raises a bad handle
// (never crashes) and records exactly that misuse.
TEST_F(Misuse, HandlesUsedAfterTheirObjectIsGoneAreRecorded) {
  // `misuse` is a plain function pointer, so the lambdas cannot capture and get the host, document
  // and folder as arguments. `recorded` is the complete text of the note, not a part of it.
  struct Case {
    const char* name;
    std::string recorded;
    void (*misuse)(host::Host& h, hostapi::Document doc, const std::string& dir);
  };
  const Case cases[] = {
      {"ReleasedPage", "a page used after it was released",
       [](host::Host& h, hostapi::Document doc, const std::string&) {
         hostapi::Page page = nullptr;
         // A raised code of 0 means the call went through. The preparing calls are checked for it,
         // so the bad handle can only come from the last call.
         EXPECT_EQ(raisedCode(h, [&] { page = entry<EntryId::PDModel_acquirePage>(h)(doc, 1); }), 0);
         EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); }), 0);
         EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_annotCount>(h)(page); }), host::kErrBadHandle);
       }},
      {"PageOfAClosedDocument", "a stale page handle (its document was closed)",
       [](host::Host& h, hostapi::Document doc, const std::string&) {
         hostapi::Page page = nullptr;
         EXPECT_EQ(raisedCode(h, [&] { page = entry<EntryId::PDModel_acquirePage>(h)(doc, 0); }), 0);
         // The page is deliberately not released: its handle has to outlive the document. The view
         // showing the document is closed first.
         h.views().close();
         host::pdf::closeDocument(h, doc);
         EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_annotCount>(h)(page); }), host::kErrBadHandle);
       }},
      {"ClosedDocument", "a stale document handle (the document was closed)",
       [](host::Host& h, hostapi::Document doc, const std::string&) {
         h.views().close();
         host::pdf::closeDocument(h, doc);
         EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_pageCount>(h)(doc); }), host::kErrBadHandle);
       }},
      {"FileWrittenAfterClose", "a file handle used after it was closed",
       [](host::Host& h, hostapi::Document, const std::string& dir) {
         // Drive C is mapped to the test's folder, so the report is created there and goes away
         // with it.
         h.files().mapDrive('C', dir);
         // Declared outside the lambda so that the closed handle is still at hand for the late
         // write.
         hostapi::File file = nullptr;
         hostapi::Path path = nullptr;
         EXPECT_EQ(raisedCode(h,
                              [&] {
                                hostapi::Atom cstring = entry<EntryId::Core_atomFromString>(h)("Cstring");
                                path = entry<EntryId::AcroSupport_createPath>(h)(nullptr, cstring, "C:\\report.txt",
                                                                                 nullptr);
                                entry<EntryId::AcroSupport_fileOpen>(h)(
                                    nullptr, path, hostapi::kFileModeWrite | hostapi::kFileModeCreate, &file);
                                entry<EntryId::AcroSupport_fileClose>(h)(file);
                                // The path is released properly, which leaves the file as the only
                                // handle used too late.
                                entry<EntryId::AcroSupport_releasePath>(h)(nullptr, path);
                              }),
                   0);
         // Tells a failed open from a stale handle: writing to a null file would not be the misuse
         // meant here.
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::AcroSupport_fileWrite>(h)(file, "x", 1); }), host::kErrBadHandle);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so its record starts empty and no closed document carries over.
    host::Host h;
    host::pdf::installPdfEntries(h);
    hostapi::Document doc = host::pdf::openDocument(h, dir + "/in.pdf");
    h.views().open(doc, 2, 0);
    c.misuse(h, doc, dir);
    // Compares the whole list, so a missing note, a second one or a different wording fails.
    EXPECT_EQ(h.misuse().seen(), std::vector<std::string>{c.recorded});
    // Emptied before the host is destroyed at the end of this pass, so its end has no misuse left
    // to report.
    h.misuse().clear();
  }
}

// A host that ends with misuse no check read fails the running test.
TEST_F(Misuse, UnreadMisuseFailsTheTest) {
  // The host lives and ends inside this statement because the failure comes from its destruction.
  // The macro passes only if exactly one non-fatal failure containing the text is raised, and
  // keeps that failure from counting against this test.
  EXPECT_NONFATAL_FAILURE(
      {
        host::Host h;
        h.misuse().note("a test misuse");
      },
      "a test misuse");
}

}  // namespace
