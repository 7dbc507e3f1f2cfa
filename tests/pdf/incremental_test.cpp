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
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tool/linked_plugin.h"

namespace {

namespace fs = std::filesystem;

// Rewrites a fixture with qpdf's writer set up by `setup`.
void rewrite(const std::string& in, const std::string& out, const std::function<void(QPDFWriter&)>& setup) {
  QPDF q;
  q.processFile(in.c_str());
  QPDFWriter w(q, out.c_str());
  w.setStaticID(true);
  setup(w);
  w.write();
}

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
  update += "xref\n" + std::to_string(size) + " 1\n" + entry + "trailer\n<< /Size " + std::to_string(size + 1) +
            " /Root " + root.unparse() + " /Info " + std::to_string(size) + " 0 R /Prev " + std::to_string(prev) +
            " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  qmtest::writeFile(path, bytes + update);
}

// What other readers see of a file: per page, each annotation's subtype and
// contents, as pikepdf reads the newest revision; mutool and pdftoppm must
// read and draw it without an error. Empty when a reader is missing.
std::string otherReaders(const std::string& path, std::string& problem) {
  auto run = [](const std::string& command, std::string& out) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  if (run("mutool draw -o /dev/null '" + path + "'", out) != 0 || out.find("error") != std::string::npos)
    problem += "mutool: " + out;
  out.clear();
  if (run("pdftoppm -r 10 -png '" + path + "' '" + path + ".render'", out) != 0 || !out.empty())
    problem += "pdftoppm: " + out;
  out.clear();
  std::string script =
      "import pikepdf\n"
      "with pikepdf.open('" +
      path +
      "') as pdf:\n"
      "    for i, page in enumerate(pdf.pages):\n"
      "        for a in page.obj.get('/Annots', []):\n"
      "            print(i, a.get('/Subtype'), a.get('/Contents'))\n";
  if (run("/usr/bin/python3 -c \"" + script + "\"", out) != 0) problem += "pikepdf: " + out;
  return out;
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

TEST_P(Incremental, AppendsAnUpdateThatReadsLikeAFullSave) {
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
  std::string problemIncremental, problemFull;
  EXPECT_EQ(otherReaders(incremental, problemIncremental), otherReaders(full, problemFull));
  EXPECT_EQ(problemIncremental, "");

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
     [](const std::string& plain, const std::string& out) {
       rewrite(plain, out, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
     }},
    {"Linearized",
     [](const std::string& plain, const std::string& out) {
       rewrite(plain, out, [](QPDFWriter& w) { w.setLinearization(true); });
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

}  // namespace
