// The numbering command and the tagged removal over the corpus of real PDFs.
//
// The corpus folder is $QM_CORPUS_DIR, or else the shared corpus beside the
// checkout (QM_DEFAULT_CORPUS_DIR, compiled in). It holds the PDFs and a
// manifest.tsv whose ninth column gives a file's password. A clone with no
// shared corpus beside it skips the test; a QM_CORPUS_DIR that names no
// folder fails it, so a mistyped path is not taken for a pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "plugin/pages/pages.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tool/linked_plugin.h"

namespace {

namespace fs = std::filesystem;

// One corpus file, opened in a host with the plug-in loaded and its first
// page shown.
struct CorpusFile {
  std::string name, path, password, saved;
  host::Host& h;
  hostapi::Document doc;
  std::int32_t pages;
};

struct CorpusCounts {
  int treated = 0, refused = 0;
};

// Opens every PDF of the corpus in turn: a file the host refuses must be
// refused with a clean code; every other one goes to treat, which runs a
// command, shuts the host down and says whether the file counts as treated.
// False when the corpus is absent (the test is skipped or failed).
bool forEachCorpusFile(CorpusCounts& counts, const std::function<bool(CorpusFile&)>& treat) {
  bool explicitlyChosen = false;
  const std::string corpus = qmtest::corpusFolder(QM_DEFAULT_CORPUS_DIR, explicitlyChosen);
  if (!fs::is_directory(corpus)) {
    if (explicitlyChosen) ADD_FAILURE() << "QM_CORPUS_DIR=" << corpus << " is not a folder";
    return false;
  }
  std::map<std::string, std::string> passwords = qmtest::corpusPasswords(corpus);
  std::string out = qmtest::makeTempDir("corpus");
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
      ++counts.refused;
      continue;
    }
    std::int32_t pages = host::pdf::pageCount(h, doc);
    h.views().open(doc, pages, pages > 0 ? 0 : -1);
    if (!h.loadStatic(tool::linkedPlugin()).ok()) {
      ADD_FAILURE() << "the plug-in did not load";
      break;
    }
    CorpusFile f{name, file.path().string(), password, out + "/" + name, h, doc, pages};
    if (treat(f)) ++counts.treated;
    fs::remove(f.saved);
  }
  fs::remove_all(out);
  return true;
}

// Saves a treated file: false, with a failure, when the host cannot.
bool saveTreated(CorpusFile& f) {
  try {
    host::pdf::saveDocument(f.h, f.doc, f.saved);
  } catch (const host::HostError& e) {
    ADD_FAILURE() << "not saved: " << e.what();
    return false;
  }
  return true;
}

// Ends the host's run (nothing may stay held), saves the treated file and
// reads the input and the saved file back: false when there is no saved file.
bool finishAndReadBack(CorpusFile& f, qmtest::Readback& before, qmtest::Readback& after) {
  f.h.views().close();
  f.h.shutdown();
  qmtest::expectNothingHeld(f.h);
  if (!saveTreated(f)) return false;
  before = qmtest::readBack(f.path, f.password);
  after = qmtest::readBack(f.saved, f.password);
  return true;
}

const char kAbsent[] = "corpus folder absent; set QM_CORPUS_DIR=/path/to/corpus to run it";

// Every file of the corpus of real PDFs either is refused with a clean code
// or is numbered: one more annotation on every page, the pages kept, nothing
// held, and a file qpdf reads.
TEST(NumberingCorpus, EveryFileIsNumberedOrRefusedCleanly) {
  CorpusCounts counts;
  auto treat = [](CorpusFile& f) {
    EXPECT_TRUE(f.h.chooseMenuItem("ADBE:set"));
    EXPECT_EQ(f.h.lastCommand().stopCode, 0);
    EXPECT_TRUE(f.h.notes().shown().empty()) << f.h.notes().shown().front();
    qmtest::Readback before, after;
    if (!finishAndReadBack(f, before, after)) return false;
    EXPECT_EQ(after.pageCount, f.pages);
    EXPECT_EQ(before.pageCount, f.pages);
    if (after.pageCount != f.pages || before.pageCount != f.pages) return false;
    for (std::int32_t i = 0; i < f.pages; ++i) {
      const auto& added = after.annots[static_cast<std::size_t>(i)];
      EXPECT_EQ(added.size(), before.annots[static_cast<std::size_t>(i)].size() + 1) << "page " << i + 1;
      if (added.empty()) continue;
      EXPECT_EQ(added.back().contents, std::to_string(i + 1) + "/" + std::to_string(f.pages));
      EXPECT_TRUE(added.back().hasAppearance);
    }
    return true;
  };
  if (!forEachCorpusFile(counts, treat)) GTEST_SKIP() << kAbsent;
  EXPECT_GT(counts.treated, 50);
  EXPECT_GT(counts.refused, 0);  // the corpus holds files that cannot be opened at all
}

// Every file of the corpus either is refused with a clean code or loses
// exactly its FreeText annotations titled "aPage": the command ends normally
// whatever its pages' /Annots hold, nothing is held, and qpdf reads the file.
TEST(RemovalCorpus, EveryFileLosesItsTaggedFreeTextOrIsRefusedCleanly) {
  CorpusCounts counts;
  auto treat = [](CorpusFile& f) {
    if (f.pages == 0) return false;  // refused before any page is read
    const host::CommandOutcome& outcome = f.h.runCommand(&Delete_apage_freetext, nullptr);
    EXPECT_FALSE(outcome.stopped()) << outcome.stopDetail;
    EXPECT_EQ(f.h.notes().shown(), (std::vector<std::string>{kLegalNotice, "Processing ended."}));
    qmtest::Readback before, after;
    if (!finishAndReadBack(f, before, after)) return false;
    EXPECT_EQ(after.pageCount, f.pages);
    if (after.pageCount != f.pages) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(f.pages); ++i) {
      std::vector<std::string> kept, left;
      for (const auto& a : before.annots[i])
        if (!(a.subtype == "/FreeText" && a.title == "aPage")) kept.push_back(a.subtype + " " + a.title);
      for (const auto& a : after.annots[i]) left.push_back(a.subtype + " " + a.title);
      EXPECT_EQ(left, kept) << "page " << i + 1;
    }
    return true;
  };
  if (!forEachCorpusFile(counts, treat)) GTEST_SKIP() << kAbsent;
  EXPECT_GT(counts.treated, 50);
}

}  // namespace
