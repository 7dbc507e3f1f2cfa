// The two ways the host reads pages give the same files: every writing
// command in both save modes, and the contents export, on generated files of
// every cross-reference form and on the corpus of real PDFs, run once with
// the light reader of the file's bytes and pages and stamps held as records,
// and once with qpdf's page walk and stamps qpdf objects from the start
// (QM_PAGE_READER=qpdf QM_RECORDS=off); the outputs, reports, status and
// messages must match byte for byte. The generated files must be read by the
// light reader, and files it has doubts about by qpdf.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/pdf/light_pdf_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string name, path, password;
  bool light = false;  // expected to be read by the light reader
};

// Files of every form the light reader reads: pages with annotations of
// several kinds (one shared by reference, one direct), as a table, a stream
// with object streams, a hybrid, a linearized file and one with an update.
std::vector<Input> generatedInputs(const std::string& dir) {
  std::vector<qmtest::FixturePage> pages(5);
  pages[0].annots = {
      "<< /Type /Annot /Subtype /FreeText /Rect [10 10 200 60] /T (aPage) /Contents (tagged) "
      "/DA (/Helv 12 Tf 0 g) /RC (<body><p>r\\351sum\\351</p></body>) >>",
      "direct:<< /Subtype /Text /Rect [0 0 10 10] /Contents <FEFF00410042> >>"};
  pages[1].annots = {"<< /Type /Annot /Subtype /Link /Rect [1.5 .5 -3 +40.25] /Border [0 0 0] >>", "null"};
  pages[3].annots = {"<< /Type /Annot /Subtype /Square /Rect [5 5 50 50] /Contents (a\\(b\\)c\\\\) >>"};
  pages[4].cropBox = std::array<double, 4>{20, 20, 300, 400};
  pages[4].rotate = 90;
  const std::string base = dir + "/table.pdf";
  qmtest::makePdf(base, pages);
  std::vector<Input> out = {{"table", base, "", true}};
  const std::pair<const char*, qmtest::XrefForm> forms[] = {{"stream", qmtest::XrefForm::kStream},
                                                            {"hybrid", qmtest::XrefForm::kHybrid},
                                                            {"linearized", qmtest::XrefForm::kLinearized}};
  for (const auto& [name, form] : forms) {
    std::string path = dir + "/" + name + ".pdf";
    qmtest::rewriteAs(base, path, form);
    out.push_back({name, path, "", true});
  }
  std::string updated = dir + "/updated.pdf";
  fs::copy_file(base, updated);
  qmtest::appendCatalogUpdate(updated);
  out.push_back({"updated", updated, "", true});
  std::string edit = dir + "/edit.pdf";
  qmtest::makeEditFixture(edit);
  out.push_back({"edit", edit, "", true});
  // Objects whose whole value is a number or a name, in the object stream
  // of the pages, so handed to qpdf with them: each must stay an object of
  // its own, not the value the pages' /Rotate and /Type share.
  {
    qmtest::LightPdf p;
    p.loose(1, "<< /Type /Catalog /Pages 2 0 R >>");
    p.objectStream(3, {{2, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>"},
                       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots 7 0 R >>"},
                       {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>"},
                       {6, "90"},
                       {7, "[8 0 R]"},
                       {8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (x) /F 4 >>"},
                       {9, "/Page"},
                       {10, "4"}});
    p.stream(11, false);
    std::string path = dir + "/scalars.pdf";
    qmtest::writeFile(path, p.bytes);
    out.push_back({"scalars", path, "", true});
  }
  // Files the light reader leaves to qpdf: one it doubts only once it has
  // read some pages (an annotation of the last page holds the empty name,
  // which qpdf takes without a warning), a repaired one, an encrypted one.
  std::vector<qmtest::FixturePage> doubtful = pages;
  doubtful[4].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (odd) /Odd / >>"};
  std::string odd = dir + "/doubtful.pdf";
  qmtest::makePdf(odd, doubtful);
  out.push_back({"doubtful", odd, "", false});
  std::string repaired = dir + "/repaired.pdf";
  qmtest::writeFile(repaired, qmtest::recoverablePdfBytes());
  out.push_back({"repaired", repaired, "", false});
  std::string locked = dir + "/locked.pdf";
  qmtest::FixtureLock lock;
  lock.ownerPassword = "owner";
  qmtest::makeEncryptedPdf(locked, pages, lock);
  out.push_back({"encrypted", locked, "", false});
  return out;
}

struct ToolRun {
  std::string folder;
  std::vector<std::string> args;
  std::string output;   // the file it writes, empty for none
  std::string errPath;  // its standard error goes there
  int status = -1;
  std::string err;
};

struct Case {
  std::string label;
  bool sameBytes = true;  // the output is compared byte for byte
  ToolRun light, qpdf;
};

// Runs the tool for each case both ways, as many at once as there are processors.
void runAll(std::vector<Case>& cases) {
  std::vector<ToolRun*> runs;
  for (Case& c : cases) runs.insert(runs.end(), {&c.light, &c.qpdf});
  const std::size_t parallel = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::pair<pid_t, ToolRun*>> running;
  std::size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (running.size() < parallel && next < runs.size()) {
      ToolRun* r = runs[next];
      bool qpdfWay = next % 2 == 1;
      ++next;
      for (const char* name : {"QM_PAGE_READER", "QM_RECORDS"}) ::unsetenv(name);
      if (qpdfWay) {
        ::setenv("QM_PAGE_READER", "qpdf", 1);
        ::setenv("QM_RECORDS", "off", 1);
      }
      pid_t pid = qmtest::startTool(r->args, qmtest::RunOptions(), "/dev/null", r->errPath);
      for (const char* name : {"QM_PAGE_READER", "QM_RECORDS"}) ::unsetenv(name);
      running.push_back({pid, r});
    }
    int status = 0;
    pid_t done = ::wait(&status);
    for (auto it = running.begin(); it != running.end(); ++it) {
      if (it->first != done) continue;
      it->second->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      it->second->err = qmtest::readFile(it->second->errPath);
      running.erase(it);
      break;
    }
  }
}

// Messages name the run's own folder and output; that part is not the reader's doing.
std::string withoutNames(std::string text, const ToolRun& r) {
  for (const std::string* name : {&r.output, &r.folder})
    for (std::size_t at; !name->empty() && (at = text.find(*name)) != std::string::npos;)
      text.replace(at, name->size(), "NAME");
  return text;
}

TEST(PageReaders, GiveTheSameFilesAndReports) {
  // This test chooses the ways itself, also when the suite runs with one chosen.
  ::unsetenv("QM_PAGE_READER");
  ::unsetenv("QM_RECORDS");
  const std::string work = qmtest::makeTempDir("page-readers");
  std::vector<Input> inputs = generatedInputs(work);
  bool chosen = false;
  const std::string corpus = qmtest::corpusFolder(QM_DEFAULT_CORPUS_DIR, chosen);
  if (fs::is_directory(corpus)) {
    std::map<std::string, std::string> secret = qmtest::corpusPasswords(corpus);
    for (const auto& e : fs::directory_iterator(corpus))
      if (e.path().extension() == ".pdf")
        inputs.push_back({e.path().filename().string(), e.path().string(),
                          secret.count(e.path().filename().string()) ? secret[e.path().filename().string()] : ""});
  } else {
    std::printf("corpus folder %s is absent: only generated files are compared\n", corpus.c_str());
  }

  // Which reader each input gets; the generated ones are expected to get
  // the one they were made for. A full save of an encrypted file is not the
  // same twice (qpdf draws new salts and /ID each time), so only its
  // messages and status are compared; the light reader leaves such a file
  // to qpdf anyway.
  std::map<std::string, bool> encrypted;
  int lightly = 0;
  for (const Input& in : inputs) {
    host::Host h;
    host::pdf::installPdfEntries(h);
    hostapi::Document doc = nullptr;
    try {
      doc = host::pdf::openDocument(h, in.path, in.password);
    } catch (const std::exception&) {
      continue;  // the runs below say the same of it both ways
    }
    std::string reader = host::pdf::pageReader(h, doc);
    encrypted[in.name] = reader.find("encrypted") != std::string::npos;
    lightly += reader == "light" ? 1 : 0;
    std::printf("%s: pages read by %s\n", in.name.c_str(), reader.c_str());
    if (in.name.find(".pdf") == std::string::npos) {
      EXPECT_EQ(reader.rfind("light", 0) == 0, in.light) << in.name << ": " << reader;
    }
    host::pdf::closeDocument(h, doc);
  }

  std::printf("the light reader read %d of %zu files\n", lightly, inputs.size());
  const std::string hostDir = work + "/host";
  fs::create_directories(hostDir + "/plug_ins/Quillmark");
  qmtest::writeFile(hostDir + "/plug_ins/Quillmark/ChangeFontSettings.ini",
                    "[global]\ncheck font 1=Helvetica\nchange font=Arial\nadd Rect top=10\n");
  const std::vector<std::vector<std::string>> commands = {{"number", "--incremental"},
                                                          {"number", "--full-save"},
                                                          {"change-font", "--incremental", "--host-dir", hostDir},
                                                          {"change-font", "--full-save", "--host-dir", hostDir},
                                                          {"remove-tagged", "--incremental"},
                                                          {"delete-unannotated-pages", "--incremental"},
                                                          {"delete-unannotated-pages", "--full-save"},
                                                          {"export-contents"}};
  std::vector<Case> cases;
  for (const Input& in : inputs)
    for (const std::vector<std::string>& command : commands) {
      Case c;
      c.label = in.name + ": " + command[0] + (command.size() > 1 ? " " + command[1] : "");
      c.sameBytes = !encrypted[in.name] || command[0] == "export-contents";
      // Both read one input (an update's /ID may come from its path); the
      // export writes beside its input, so each way has its own copy.
      bool writes = command[0] != "export-contents";
      std::string folder = work + "/" + std::to_string(cases.size());
      for (ToolRun* r : {&c.light, &c.qpdf}) {
        r->folder = writes ? folder : folder + (r == &c.light ? "l" : "q");
        fs::create_directories(r->folder);
        std::string input = r->folder + "/in.pdf";
        if (!fs::exists(input)) fs::copy_file(in.path, input);
        r->args = {command[0], input};
        r->errPath = r->folder + (r == &c.light ? "/l.err" : "/q.err");
        if (writes)
          r->args.push_back(r->output = r->folder + (r == &c.light ? "/l.pdf" : "/q.pdf"));
        else
          r->output = r->folder + "/in_annot_contens.txt";
        r->args.insert(r->args.end(), command.begin() + 1, command.end());
        if (!in.password.empty()) r->args.insert(r->args.end(), {"--password", in.password});
      }
      cases.push_back(std::move(c));
    }
  runAll(cases);

  int compared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_LT(c.light.status, 128) << c.light.err;
    EXPECT_EQ(c.light.status, c.qpdf.status) << c.light.err << "\n---\n" << c.qpdf.err;
    EXPECT_EQ(withoutNames(c.light.err, c.light), withoutNames(c.qpdf.err, c.qpdf));
    bool written = fs::exists(c.light.output);
    ASSERT_EQ(written, fs::exists(c.qpdf.output));
    if (!written || !c.sameBytes) continue;
    EXPECT_TRUE(withoutNames(qmtest::readFile(c.light.output), c.light) ==
                withoutNames(qmtest::readFile(c.qpdf.output), c.qpdf))
        << "the files differ";
    ++compared;
  }
  // Most cases write something: a table that compares nothing passes nothing.
  EXPECT_GT(compared, static_cast<int>(cases.size()) / 2);
  fs::remove_all(work);
}

}  // namespace
