// The incremental save: the input is a byte-for-byte prefix of the output,
// qpdf reads the newest revision cleanly, and it holds the same pages and
// annotations as a full save of the same run. Inputs of every kind a writer
// meets: a cross-reference table, a stream with object streams, a chain of
// earlier updates, bytes after the end marker, a linearized file.
#include "host/pdf/incremental.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <algorithm>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tool/linked_plugin.h"

namespace {

namespace fs = std::filesystem;

// Appends an update by hand that gives the document a new /Info object: the
// file then has one more revision.
void appendRevision(const std::string& path, int revision) {
  QPDF q;
  q.processFile(path.c_str());
  int size = static_cast<int>(q.getTrailer().getKey("/Size").getIntValue());
  QPDFObjectHandle root = q.getTrailer().getKey("/Root");
  std::string bytes = qmtest::readFile(path);
  // The startxref of the newest section.
  std::size_t at = bytes.rfind("startxref");
  long long prev = std::stoll(bytes.substr(at + 9));
  std::string update =
      "\n" + std::to_string(size) + " 0 obj\n<< /Producer (revision " + std::to_string(revision) + ") >>\nendobj\n";
  long long objectAt = static_cast<long long>(bytes.size()) + 1;
  long long xrefAt = static_cast<long long>(bytes.size() + update.size());
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", objectAt);
  update += "xref\n0 1\n0000000000 65535 f\r\n" + std::to_string(size) + " 1\n" + entry + "trailer\n<< /Size " + std::to_string(size + 1) +
            " /Root " + root.unparse() + " /Info " + std::to_string(size) + " 0 R /Prev " + std::to_string(prev) +
            " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  qmtest::writeFile(path, bytes + update);
}

struct Input {
  const char* name;
  std::function<void(const std::string& plain, const std::string& out)> make;
};

class Incremental : public testing::TestWithParam<Input> {
 protected:
  void SetUp() override { dir = qmtest::makeTempDir("incremental"); }
  void TearDown() override { fs::remove_all(dir); }

  // Opens the file in a host, numbers it, and saves it incrementally to
  // `incremental` and in full to `full`.
  void numberAndSave(const std::string& input, const std::string& incremental, const std::string& full) {
    host::Host h;
    host::pdf::installPdfEntries(h);
    hostapi::Document doc = host::pdf::openDocument(h, input);
    h.views().open(doc, host::pdf::pageCount(h, doc), 0);
    ASSERT_TRUE(h.loadStatic(tool::linkedPlugin()).ok());
    ASSERT_TRUE(h.chooseMenuItem("ADBE:set"));
    ASSERT_FALSE(h.lastCommand().stopped()) << h.lastCommand().stopDetail;
    h.views().close();
    h.shutdown();
    host::pdf::SaveOptions options;
    options.mode = host::pdf::SaveMode::kIncremental;
    host::pdf::saveDocument(h, doc, incremental, options);
    if (!full.empty()) host::pdf::saveDocument(h, doc, full);
  }
  std::string dir;
};

TEST_P(Incremental, UpdateReadsLikeFull) {
  std::string plain = dir + "/plain.pdf", input = dir + "/in.pdf";
  qmtest::FixturePage note;
  note.annots = {"<< /Subtype /Text /Rect [300 300 320 320] /Contents (a note) >>"};
  qmtest::makePdf(plain, {note, qmtest::FixturePage(), qmtest::FixturePage()});
  GetParam().make(plain, input);
  ASSERT_EQ(qmtest::qpdfCheck(input), 0);
  std::string before = qmtest::readFile(input);

  std::string incremental = dir + "/incremental.pdf", full = dir + "/full.pdf";
  numberAndSave(input, incremental, full);
  std::string after = qmtest::readFile(incremental);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input is not a prefix of the output";
  EXPECT_EQ(qmtest::qpdfCheck(incremental), 0);

  qmtest::Readback a = qmtest::readBack(incremental), b = qmtest::readBack(full);
  ASSERT_EQ(a.pageCount, 3);
  ASSERT_EQ(a.pageCount, b.pageCount);
  for (int p = 0; p < a.pageCount; ++p) {
    SCOPED_TRACE(p);
    const auto &x = a.annots[static_cast<std::size_t>(p)], &y = b.annots[static_cast<std::size_t>(p)];
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(x[i].subtype, y[i].subtype);
      EXPECT_EQ(x[i].contents, y[i].contents);
      EXPECT_EQ(x[i].title, y[i].title);
      EXPECT_EQ(x[i].rect, y[i].rect);
      EXPECT_EQ(x[i].appearanceContent, y[i].appearanceContent);
    }
    EXPECT_EQ(x.back().contents, std::to_string(p + 1) + "/3");
  }
  EXPECT_EQ(qmtest::documentText(incremental), qmtest::documentText(full));
  EXPECT_EQ(qmtest::otherReadersProblems(incremental), "");

  // A second incremental save on top reads too, with both stamps.
  std::string again = dir + "/again.pdf";
  numberAndSave(incremental, again, "");
  std::string twice = qmtest::readFile(again);
  EXPECT_EQ(twice.compare(0, after.size(), after), 0);
  EXPECT_EQ(qmtest::qpdfCheck(again), 0);
  qmtest::Readback c = qmtest::readBack(again);
  EXPECT_EQ(c.annots[1].size(), 2u);
}

const Input kInputs[] = {
    {"CrossReferenceTable", [](const std::string& plain, const std::string& out) { fs::copy_file(plain, out); }},
    {"CrossReferenceStreamAndObjectStreams",
     [](const std::string& plain, const std::string& out) { qmtest::rewriteAs(plain, out, qmtest::XrefForm::kStream); }},
    {"Hybrid",
     [](const std::string& plain, const std::string& out) { qmtest::rewriteAs(plain, out, qmtest::XrefForm::kHybrid); }},
    {"Linearized",
     [](const std::string& plain, const std::string& out) {
       qmtest::rewriteAs(plain, out, qmtest::XrefForm::kLinearized);
     }},
    {"ChainOfThreeRevisions",
     [](const std::string& plain, const std::string& out) {
       fs::copy_file(plain, out);
       appendRevision(out, 2);
       appendRevision(out, 3);
     }},
    {"TrailingBytesAfterTheEnd",
     [](const std::string& plain, const std::string& out) {
       fs::copy_file(plain, out);
       std::string bytes = qmtest::readFile(out) + "\r\n\r\n% written by a tool that appends a note";
       qmtest::writeFile(out, bytes);
     }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Incremental, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// Every writing command, saved incrementally and in full from the same
// input: the update follows the input's bytes, every reader reads it
// cleanly, and it shows the same document as the full save, object by
// object. What the command removed is a free entry with the next
// generation, and nothing else is.
struct Form {
  const char* name;
  qmtest::XrefForm form;
};
const Form kForms[] = {{"Table", qmtest::XrefForm::kTable},
                       {"Stream", qmtest::XrefForm::kStream},
                       {"Hybrid", qmtest::XrefForm::kHybrid},
                       {"Linearized", qmtest::XrefForm::kLinearized}};
const char* const kWritingCommands[] = {"number", "change-font", "remove-tagged", "delete-unannotated-pages"};

// The page and annotation objects of a file's newest revision.
std::set<int> pagesAndAnnotations(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  std::set<int> out;
  for (QPDFObjectHandle page : q.getAllPages()) {
    out.insert(page.getObjectID());
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isArray())
      for (const QPDFObjectHandle& a : annots.getArrayAsVector())
        if (a.isIndirect()) out.insert(a.getObjectID());
  }
  return out;
}

class IncrementalAgainstFull : public testing::TestWithParam<std::tuple<Form, const char*>> {
 protected:
  void SetUp() override { dir = qmtest::makeTempDir("against-full"); }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_P(IncrementalAgainstFull, MatchesFullAndFreesEntries) {
  const auto& [form, command] = GetParam();
  std::string plain = dir + "/plain.pdf", input = dir + "/in.pdf";
  qmtest::makeEditFixture(plain);
  qmtest::rewriteAs(plain, input, form.form);
  ASSERT_EQ(qmtest::qpdfCheck(input), 0);
  std::string incremental = dir + "/incremental.pdf", full = dir + "/full.pdf";
  for (const auto& [mode, out] : {std::pair{"--incremental", incremental}, std::pair{"--full-save", full}}) {
    std::vector<std::string> args = {command, mode, input, out};
    if (std::string(command) == "change-font") args.insert(args.begin() + 1, {"--host-dir", dir});
    qmtest::RunResult r = qmtest::runTool(args);
    ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
  }
  std::string before = qmtest::readFile(input), after = qmtest::readFile(incremental);
  ASSERT_GT(after.size(), before.size()) << "the command changed nothing";
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input is not a prefix of the output";
  EXPECT_EQ(qmtest::qpdfCheck(incremental), 0);
  EXPECT_EQ(qmtest::otherReadersProblems(incremental), "");
  EXPECT_EQ(qmtest::documentText(incremental), qmtest::documentText(full));

  std::set<int> removed = pagesAndAnnotations(input);
  for (int kept : pagesAndAnnotations(incremental)) removed.erase(kept);
  std::map<int, int> generations = qmtest::generationsInUse(input);
  std::set<int> freed;
  for (const auto& [number, entry] : qmtest::newestSection(incremental)) {
    if (!entry.free || number == 0) continue;
    freed.insert(number);
    ASSERT_TRUE(generations.count(number)) << "object " << number << " was not in use";
    EXPECT_EQ(entry.gen, generations[number] + 1) << "object " << number;
  }
  for (int number : removed) EXPECT_TRUE(freed.count(number)) << "object " << number << " is not freed";
  if (std::string(command) == "remove-tagged" || std::string(command) == "delete-unannotated-pages") {
    EXPECT_FALSE(removed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IncrementalAgainstFull, testing::Combine(testing::ValuesIn(kForms), testing::ValuesIn(kWritingCommands)),
    [](const testing::TestParamInfo<std::tuple<Form, const char*>>& info) {
      // The command by its first word, so that the name fits a line of ctest.
      std::string command = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + "_" + command.substr(0, command.find('-'));
    });

}  // namespace
