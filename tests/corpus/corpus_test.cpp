// The numbering command over the corpus of real PDFs.
//
// The corpus folder is $QM_CORPUS_DIR, or else the shared corpus beside the
// checkout (QM_DEFAULT_CORPUS_DIR, compiled in). It holds the PDFs and a
// manifest.tsv whose ninth column gives a file's password. A clone with no
// shared corpus beside it skips the test; a QM_CORPUS_DIR that names no
// folder fails it, so a mistyped path is not taken for a pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tool/linked_plugin.h"

namespace {

namespace fs = std::filesystem;

// Every file of the corpus of real PDFs either is refused with a clean code
// or is numbered: one more annotation on every page, the pages kept, nothing
// held, and a file qpdf reads.
TEST(NumberingCorpus, EveryFileIsNumberedOrRefusedCleanly) {
  bool explicitlyChosen = false;
  const std::string corpus = qmtest::corpusFolder(QM_DEFAULT_CORPUS_DIR, explicitlyChosen);
  if (!fs::is_directory(corpus)) {
    if (explicitlyChosen) FAIL() << "QM_CORPUS_DIR=" << corpus << " is not a folder";
    GTEST_SKIP() << "corpus folder " << corpus << " is absent; set QM_CORPUS_DIR=/path/to/corpus to run it";
  }
  std::map<std::string, std::string> passwords = qmtest::corpusPasswords(corpus);
  std::string out = qmtest::makeTempDir("corpus");
  int numbered = 0, refused = 0;
  for (const auto& file : fs::directory_iterator(corpus)) {
    if (file.path().extension() != ".pdf") continue;
    std::string name = file.path().filename().string();
    SCOPED_TRACE(name);
    std::string password = passwords.count(name) ? passwords[name] : "";
    host::Host h;
    host::pdf::installPdfEntries(h);
    hostapi::Document doc = nullptr;
    try {
      doc = host::pdf::openDocument(h, file.path().string(), password);
    } catch (const host::HostError& e) {
      EXPECT_TRUE(e.code() == host::kErrDamaged || e.code() == host::kErrNotPdf || e.code() == host::kErrPassword)
          << e.code() << " " << e.what();
      ++refused;
      continue;
    }
    std::int32_t pages = host::pdf::pageCount(h, doc);
    h.views().open(doc, pages, pages > 0 ? 0 : -1);
    ASSERT_TRUE(h.loadStatic(tool::linkedPlugin()).ok());
    ASSERT_TRUE(h.chooseMenuItem("ADBE:set"));
    EXPECT_EQ(h.lastCommand().stopCode, 0);
    EXPECT_TRUE(h.notes().shown().empty()) << h.notes().shown().front();
    h.views().close();
    h.shutdown();
    qmtest::expectNothingHeld(h);
    std::string saved = out + "/" + name;
    try {
      host::pdf::saveDocument(h, doc, saved);
    } catch (const host::HostError& e) {
      ADD_FAILURE() << "not saved: " << e.what();
      continue;
    }
    qmtest::Readback before = qmtest::readBack(file.path().string(), password);
    qmtest::Readback after = qmtest::readBack(saved, password);
    ASSERT_EQ(after.pageCount, pages);
    ASSERT_EQ(before.pageCount, pages);
    for (std::int32_t i = 0; i < pages; ++i) {
      const auto& added = after.annots[static_cast<std::size_t>(i)];
      ASSERT_EQ(added.size(), before.annots[static_cast<std::size_t>(i)].size() + 1) << "page " << i + 1;
      EXPECT_EQ(added.back().contents, std::to_string(i + 1) + "/" + std::to_string(pages));
      EXPECT_TRUE(added.back().hasAppearance);
    }
    fs::remove(saved);
    ++numbered;
  }
  fs::remove_all(out);
  EXPECT_GT(numbered, 50);
  EXPECT_GT(refused, 0);  // the corpus holds files that cannot be opened at all
}

}  // namespace
