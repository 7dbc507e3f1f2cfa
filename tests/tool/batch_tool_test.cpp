// Batch runs, dry runs and renumbering through the quillmark command, on
// small fixture files read back with qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_json.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;
using qmtest::runTool;

// Runs the quillmark command on small PDFs built in a folder of the test's own, then checks exit
// status, messages, JSON lines and the files left behind. The batch tests compare many-file runs
// with single runs and with commands that must be refused before they write. The dry-run test
// turns the JSON report and the pair of input and saved file into maps of one type, through
// reportedDifferences and savedDifferences, and compares the two. That works only while object
// numbers survive the save, so the real run there is incremental. The renumbering test numbers a
// file, cuts a page out with deletePage and sorts the annotations it reads back with isStamp.
class ToolFolder : public qmtest::FolderTest {
 protected:
  ToolFolder() : FolderTest("batch") {}
};

// Every file of a folder with its bytes.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  // The map is keyed and sorted by bare file name, so two snapshots compare equal whatever order
  // the iterator gives, and a file added, removed or altered shows up. The listing does not
  // descend: use it on folders that hold only files.
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = qmtest::readFile(e.path());
  return files;
}

// Four jobs share fourteen inputs, and two of those must fail without costing the other twelve
// their output. Each good output must equal a single run's byte for byte, so nothing in it may
// depend on the job that made it or on its output folder.
TEST_F(ToolFolder, BatchWritesWhatSingleRunsWriteAndNamesEveryBadFile) {
  for (const char* sub : {"in", "single", "batch"}) fs::create_directories(path(sub));
  std::vector<std::string> args = {"number", "--jobs", "4", "--out-dir", path("batch")};
  std::vector<std::string> good;
  for (int i = 0; i < 12; ++i) {
    std::string name = "doc-" + std::to_string(i) + ".pdf";
    // Page counts cycle through 1 to 4, so the jobs get files of different length: i = 5 gives 1 +
    // 5 % 4 = 2 pages.
    qmtest::makePdf(path("in/" + name), qmtest::plainPages(1 + i % 4));
    good.push_back(name);
    args.push_back(path("in/" + name));
  }
  // Two ways to fail: this file exists but cannot be read as a PDF, and missing.pdf is never
  // created. Both go last in the arguments, and the summary line below names them in that order.
  qmtest::writeFile(path("in/damaged.pdf"), qmtest::unrecoverablePdfBytes());
  args.push_back(path("in/damaged.pdf"));
  args.push_back(path("in/missing.pdf"));
  qmtest::RunResult batch = runTool(args);
  // Status 1 means the batch ran and some files failed; the refused commands further down end with
  // 2.
  EXPECT_EQ(batch.status, 1) << batch.err;
  for (const std::string& name : good) {
    qmtest::RunResult single = runTool({"number", path("in/" + name), path("single/" + name)});
    ASSERT_EQ(single.status, 0) << single.err;
    ASSERT_TRUE(fs::exists(path("batch/" + name))) << name;
    EXPECT_EQ(qmtest::readFile(path("batch/" + name)), qmtest::readFile(path("single/" + name))) << name;
  }
  std::vector<std::string> expected = good;
  // The order is that of text, not numbers: doc-10.pdf and doc-11.pdf come before doc-2.pdf.
  // Comparing the whole listing also shows that the two bad inputs left nothing in the output
  // folder.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(qmtest::namesIn(path("batch")), expected);
  // The summary has a row per file and a last line naming the two bad ones.
  std::vector<std::string> lines = qmtest::messageLines(batch.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("12 of 14 files ran; failed: " + path("in/damaged.pdf") + " " + path("in/missing.pdf")),
            std::string::npos)
      << batch.err;
  // The space after the path ties the match to a row of the summary, where the path is followed by
  // a column and not by a colon.
  for (const std::string& name : good) EXPECT_NE(batch.err.find(path("in/" + name) + " "), std::string::npos) << name;
  // Without --json a batch keeps standard output empty; its report goes to standard error.
  EXPECT_EQ(batch.out, "");
}

// The order of the JSON lines must follow the arguments although two jobs run at once, and the
// unreadable file gets a line of its own instead of being left out.
TEST_F(ToolFolder, BatchJsonGivesOneObjectPerFileInInputOrder) {
  fs::create_directories(path("out"));
  std::vector<std::string> args = {"remove-tagged", "--json", "--jobs", "2", "--out-dir", path("out")};
  std::vector<qmtest::FixturePage> pages(2);
  // Three annotations per file carry the title aPage, but one of them is a /Text note. The
  // expected count of 2 therefore covers the /FreeText ones alone, one on each page.
  pages[0].annots = {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 50] /T (aPage) /Contents (x) >>",
                     "<< /Type /Annot /Subtype /Text /Rect [0 0 50 50] /T (aPage) >>"};
  pages[1].annots = {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 50] /T (aPage) /Contents (y) >>"};
  for (const char* name : {"a.pdf", "b.pdf"}) {
    qmtest::makePdf(path(name), pages);
    args.push_back(path(name));
  }
  qmtest::writeFile(path("c.pdf"), qmtest::unrecoverablePdfBytes());
  args.push_back(path("c.pdf"));
  qmtest::RunResult r = runTool(args);
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<JSON> files = qmtest::jsonLines(r.out);
  ASSERT_EQ(files.size(), 3u) << r.out;
  const char* names[] = {"a.pdf", "b.pdf", "c.pdf"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(qmtest::text(qmtest::member(files[i], "file")), path(names[i]));
    // Only c.pdf, at index 2, is bad. For it "ok" and "written" must both be false, and the error
    // text must name the file.
    bool good = i < 2;
    EXPECT_EQ(qmtest::truth(qmtest::member(files[i], "ok")), good);
    EXPECT_EQ(qmtest::truth(qmtest::member(files[i], "written")), good);
    if (good) {
      EXPECT_EQ(qmtest::integer(qmtest::member(files[i], "removed")), 2);
      EXPECT_EQ(qmtest::integer(qmtest::member(files[i], "pages")), 2);
    } else {
      EXPECT_NE(qmtest::text(qmtest::member(files[i], "error")).find("c.pdf"), std::string::npos);
    }
  }
  // The command's own line went to standard error, with the file's name.
  EXPECT_NE(r.err.find(path("a.pdf") + ": removed 2 annotations; 2 pages"), std::string::npos) << r.err;
}

// First a batch that saves over its own inputs, then two commands that must be refused with status
// 2 and leave the files alone.
TEST_F(ToolFolder, BatchReplacesEachInputAndRefusesAmbiguousNames) {
  std::vector<std::string> args = {"number", "--replace-input"};
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    qmtest::makePdf(path(name), qmtest::plainPages(2));
    args.push_back(path(name));
  }
  qmtest::RunResult r = runTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    qmtest::Readback back = qmtest::readBack(path(name));
    ASSERT_EQ(back.annots.size(), 2u);
    // Index 1 is the second page, hence "2/2". The fixture pages start without annotations, so the
    // stamp is the first entry; at() throws if no stamp was added.
    EXPECT_EQ(back.annots[1].at(0).contents, "2/2") << name;
  }
  // Exactly the three inputs remain, so the replacement may leave no temporary or backup file
  // beside them.
  EXPECT_EQ(qmtest::namesIn(dir), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"two inputs of one name into one folder",
       {"number", "--out-dir", path("out"), path("a.pdf"), path("sub/a.pdf")},
       "would be saved as"},
      {"an output that does not exist yet with --replace-input",
       {"number", "--replace-input", path("a.pdf"), path("new.pdf")},
       "new.pdf does not exist"},
  };
  // These folders are made only now because the listing above expects nothing but the three PDFs.
  // The copy in sub has to exist, so that the first case is refused for its name and not for a
  // missing input.
  fs::create_directories(path("out"));
  fs::create_directories(path("sub"));
  fs::copy_file(path("a.pdf"), path("sub/a.pdf"));
  // Taken after the numbering run, so the comparison at the end covers the refused commands only.
  std::string before = qmtest::readFile(path("a.pdf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::RunResult refused = runTool(c.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  }
  EXPECT_TRUE(fs::is_empty(path("out")));
  EXPECT_FALSE(fs::exists(path("new.pdf")));
  EXPECT_EQ(qmtest::readFile(path("a.pdf")), before);
}

// Inputs whose reports would have one name: refused before any work, naming
// both, and every file stays as it was (an older report included).
TEST_F(ToolFolder, BatchRefusesInputsThatWouldWriteOneReport) {
  fs::create_directories(path("docs"));
  fs::create_directories(path("out"));
  fs::create_directories(path("host/plug_ins/Quillmark"));
  qmtest::writeFile(path("host/plug_ins/Quillmark/ChangeFontSettings.ini"), "[global]\nout change text=1\n");
  std::vector<qmtest::FixturePage> pages(1);
  pages[0].annots = {"<< /Type /Annot /Subtype /FreeText /Rect [100 650 300 700] /Contents (Hello) /RC "
                     "(<body><p style=\"font-family:Helvetica\">Hello</p></body>) >>"};
  // The two plan files differ only in the case of the extension, so their outputs have different
  // names, but the report name drops the extension and is the same for both. This needs a file
  // system that tells case apart; elsewhere the second file would overwrite the first.
  for (const char* name : {"plan.pdf", "plan.PDF", "other.pdf"}) qmtest::makePdf(path("docs/") + name, pages);
  qmtest::writeFile(path("docs/plan_font_change_error_list.txt"), "an older report");
  // The snapshot includes the older report, so overwriting it would fail the comparisons below
  // just as a changed PDF would.
  const std::map<std::string, std::string> before = contentsOf(path("docs"));
  qmtest::RunResult r = runTool({"change-font", "--host-dir", path("host"), "--out-dir", path("out"),
                                 path("docs/other.pdf"), path("docs/plan.pdf"), path("docs/plan.PDF")});
  EXPECT_EQ(r.status, 2) << r.err;
  // The whole of standard error is compared, so no other line may appear. The inputs are quoted as
  // they were given, while the report's folder is shown resolved, which matters where the test
  // folder is reached through a symbolic link. The report belongs beside the inputs, not in the
  // --out-dir folder.
  EXPECT_EQ(r.err, "quillmark: both " + path("docs/plan.pdf") + " and " + path("docs/plan.PDF") +
                       " would write the report " + fs::weakly_canonical(path("docs")).string() +
                       "/plan_font_change_error_list.txt; run them in separate batches\n");
  EXPECT_EQ(contentsOf(path("docs")), before);
  EXPECT_TRUE(fs::is_empty(path("out")));

  // A dry run writes no report, and reports of other names do not meet.
  r = runTool({"change-font", "--host-dir", path("host"), "--dry-run", path("docs/plan.pdf"), path("docs/plan.PDF")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(contentsOf(path("docs")), before);
  // With the new stem the second report becomes plan2_font_change_error_list.txt and no longer
  // meets the first, so the same pair may run in one batch.
  fs::rename(path("docs/plan.PDF"), path("docs/plan2.PDF"));
  r = runTool({"change-font", "--host-dir", path("host"), "--out-dir", path("out"), path("docs/plan.pdf"),
               path("docs/plan2.PDF")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("docs/plan2_font_change_error_list.txt")));
}

// --- the dry run against the run itself ---

// What a run did to one page of the input, as the numbers of the objects:
// an incremental save keeps every object's number, so the saved file and
// the input can be compared object by object.
struct PageDiff {
  // When this is set, savedDifferences leaves the three lists empty, so a report matches only if
  // it lists no annotations for a deleted page.
  bool deleted = false;
  // Added annotations are matched by their text; changed and removed ones by the object number
  // they already have in the input.
  std::vector<std::string> added;  // contents of the new annotations, sorted
  std::vector<long long> changed;
  std::vector<long long> removed;
  // The vectors are compared element by element, so whoever fills a PageDiff must sort them first.
  bool operator==(const PageDiff& o) const {
    return deleted == o.deleted && added == o.added && changed == o.changed && removed == o.removed;
  }
};

// Prints the differences when the dry-run comparison fails, for example "page 1 added changed
// removed 7; ". It is found through PageDiff's namespace when a map is streamed into a gtest
// message, so it has to stay in the same namespace as that type.
std::ostream& operator<<(std::ostream& out, const std::map<int, PageDiff>& diff) {
  for (const auto& [page, d] : diff) {
    out << "page " << page << (d.deleted ? " deleted" : "") << " added";
    for (const std::string& a : d.added) out << " '" << a << "'";
    out << " changed";
    for (long long c : d.changed) out << " " << c;
    out << " removed";
    for (long long c : d.removed) out << " " << c;
    out << "; ";
  }
  return out;
}

std::vector<QPDFObjGen> annotsOf(QPDFObjectHandle page) {
  std::vector<QPDFObjGen> out;
  QPDFObjectHandle annots = page.getKey("/Annots");
  // A page without /Annots yields a null object, which is not an array, so the loop never starts.
  // Annotations written directly into the array are skipped, since they have no object number to
  // compare by.
  for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
    if (annots.getArrayItem(i).isIndirect()) out.push_back(annots.getArrayItem(i).getObjGen());
  return out;
}

// A dictionary's keys and values, values that are other objects by reference.
std::string shallow(QPDFObjectHandle dict) {
  // The map is sorted by key, so the order of the keys in the file does not count. A reference is
  // written as "7 0 R": a new /Contents shows as a change, but a new stream behind an unchanged
  // reference does not.
  std::string s;
  for (auto [key, value] : dict.getDictAsMap()) s += key + " " + value.unparse() + " ";
  return s;
}

// Pages are matched by object and not by position, so a deleted page 2 does not make pages 3 and 4
// look changed. The output must keep the input's object numbers; after a save that renumbers them
// the result means nothing. Keys are page numbers of the input, from 1.
std::map<int, PageDiff> savedDifferences(const std::string& input, const std::string& output) {
  QPDF a, b;
  a.processFile(input.c_str());
  b.processFile(output.c_str());
  std::vector<QPDFPageObjectHelper> before = QPDFPageDocumentHelper(a).getAllPages();
  std::set<QPDFObjGen> after;
  for (QPDFPageObjectHelper& p : QPDFPageDocumentHelper(b).getAllPages()) after.insert(p.getObjectHandle().getObjGen());
  std::map<int, PageDiff> diff;
  for (std::size_t i = 0; i < before.size(); ++i) {
    QPDFObjGen og = before[i].getObjectHandle().getObjGen();
    PageDiff d;
    if (!after.count(og)) {
      d.deleted = true;
    } else {
      std::vector<QPDFObjGen> was = annotsOf(before[i].getObjectHandle());
      std::vector<QPDFObjGen> is = annotsOf(b.getObject(og));
      // An annotation the input page lacked counts as added. One that both pages hold counts as
      // changed only if its own dictionary differs, so a new position in the array is no change.
      for (const QPDFObjGen& x : is)
        if (std::find(was.begin(), was.end(), x) == was.end())
          d.added.push_back(b.getObject(x).getKey("/Contents").getUTF8Value());
        else if (shallow(a.getObject(x)) != shallow(b.getObject(x)))
          d.changed.push_back(x.getObj());
      for (const QPDFObjGen& x : was)
        if (std::find(is.begin(), is.end(), x) == is.end()) d.removed.push_back(x.getObj());
    }
    std::sort(d.added.begin(), d.added.end());
    std::sort(d.changed.begin(), d.changed.end());
    std::sort(d.removed.begin(), d.removed.end());
    // Untouched pages get no entry, so a run that changes nothing gives an empty map.
    if (!(d == PageDiff())) diff[static_cast<int>(i + 1)] = d;
  }
  return diff;
}

std::map<int, PageDiff> reportedDifferences(const JSON& file) {
  std::map<int, PageDiff> diff;
  for (const JSON& page : qmtest::items(qmtest::member(file, "perPage"))) {
    PageDiff d;
    d.deleted = qmtest::truth(qmtest::member(page, "deleted"));
    for (const JSON& a : qmtest::items(qmtest::member(page, "added")))
      d.added.push_back(qmtest::text(qmtest::member(a, "contents")));
    for (const JSON& a : qmtest::items(qmtest::member(page, "changed")))
      d.changed.push_back(qmtest::integer(qmtest::member(a, "object")));
    for (const JSON& a : qmtest::items(qmtest::member(page, "removed")))
      d.removed.push_back(qmtest::integer(qmtest::member(a, "object")));
    std::sort(d.added.begin(), d.added.end());
    std::sort(d.changed.begin(), d.changed.end());
    std::sort(d.removed.begin(), d.removed.end());
    // The entry is stored even if all its lists are empty, unlike in savedDifferences. A report
    // that listed an untouched page would therefore fail the comparison.
    diff[static_cast<int>(qmtest::integer(qmtest::member(page, "page")))] = d;
  }
  return diff;
}

std::string freeText(const std::string& title, const std::string& contents, const std::string& extra = "") {
  // Title and contents go into PDF literal strings as they are, so they must not hold backslashes
  // or unbalanced parentheses. The extra text lands just before the closing brackets and can add
  // whole keys such as /RC.
  return "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 550] /T (" + title + ") /Contents (" + contents + ") " +
         extra + ">>";
}

// Each case runs the same command twice on one input, first dry and then for real, and the dry
// run's report must match what the real run did, page by page.
TEST_F(ToolFolder, DryRunReportsWhatTheRunChangesAndTouchesNothing) {
  const std::string rc = "/RC (<body><p style=\"font-family:Helvetica\">Hello</p></body>)";
  const std::string gothic = "/RC (<body><p style=\"font-family:'MS Gothic'\">Check</p></body>)";
  struct Case {
    const char* name;
    std::vector<std::string> command;
    // The pages come from a function that is called when the case runs. The change-font case
    // captures rc and gothic by reference, which holds because both outlive the loop.
    std::function<std::vector<qmtest::FixturePage>()> pages;
    bool numberFirst;  // the input is a numbered copy of the pages
  } cases[] = {
      {"number", {"number"}, [] { return qmtest::plainPages(3); }, false},
      {"number --renumber after a numbered run",
       {"number", "--renumber"},
       [] {
         std::vector<qmtest::FixturePage> p(2);
         // This note has the stamps' title but not their kind of text; the input also gets real
         // stamps from the numbering run before the comparison.
         p[1].annots = {freeText("Numbering", "Chapter 2")};
         return p;
       },
       true},
      {"remove-tagged",
       {"remove-tagged"},
       [] {
         std::vector<qmtest::FixturePage> p(2);
         // "aPage2" only begins with the title that is removed, so the note has to stay.
         p[0].annots = {freeText("aPage", "one"), freeText("aPage2", "stays")};
         p[1].annots = {freeText("aPage", "two")};
         return p;
       },
       false},
      {"delete-unannotated-pages",
       {"delete-unannotated-pages"},
       [] {
         // Pages 1 and 3 get a note, so pages 2 and 4 are the ones to be deleted.
         std::vector<qmtest::FixturePage> p(4);
         p[0].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>"};
         p[2].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>"};
         return p;
       },
       false},
      {"change-font",
       {"change-font", "--host-dir", path("host")},
       [&] {
         std::vector<qmtest::FixturePage> p(1);
         p[0].annots = {freeText("a", "Hello", rc), freeText("b", "Check", gothic)};
         return p;
       },
       false},
  };
  fs::create_directories(path("host/plug_ins/Quillmark"));
  fs::copy_file(std::string(QM_SOURCE_DIR) + "/samples/ChangeFontSettings.ini",
                path("host/plug_ins/Quillmark/ChangeFontSettings.ini"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second initializer runs after the first, so both names get the same number, in0 with
    // out0.pdf, before n moves on. The output lies outside the input folder, which keeps it out of
    // the listing of report files below.
    std::string in = path("in" + std::to_string(n)), out = path("out" + std::to_string(n++) + ".pdf");
    fs::create_directories(in);
    if (c.numberFirst) {
      qmtest::makePdf(path("plain.pdf"), c.pages());
      ASSERT_EQ(runTool({"number", path("plain.pdf"), in + "/doc.pdf"}).status, 0);
    } else {
      qmtest::makePdf(in + "/doc.pdf", c.pages());
    }
    // Taken once the input is complete. It serves twice: to show that the dry run wrote nothing
    // here, and to pick out the files the real run added.
    std::map<std::string, std::string> before = contentsOf(in);

    std::vector<std::string> dryArgs = c.command;
    for (const char* a : {"--dry-run", "--json"}) dryArgs.push_back(a);
    dryArgs.push_back(in + "/doc.pdf");
    qmtest::RunResult dry = runTool(dryArgs);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(contentsOf(in), before);
    EXPECT_NE(dry.err.find("nothing was written"), std::string::npos) << dry.err;
    std::vector<JSON> lines = qmtest::jsonLines(dry.out);
    ASSERT_EQ(lines.size(), 1u) << dry.out;
    EXPECT_TRUE(qmtest::truth(qmtest::member(lines[0], "dryRun")));
    EXPECT_FALSE(qmtest::truth(qmtest::member(lines[0], "written")));

    std::vector<std::string> realArgs = c.command;
    // The incremental save keeps the object numbers, without which savedDifferences could not pair
    // the objects of the two files.
    for (const std::string& a : {std::string("--incremental"), in + "/doc.pdf", out}) realArgs.push_back(a);
    qmtest::RunResult real = runTool(realArgs);
    ASSERT_EQ(real.status, 0) << real.err;
    std::map<int, PageDiff> saved = savedDifferences(in + "/doc.pdf", out);
    // Without this check a command that did nothing would pass, since two empty maps are equal.
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(reportedDifferences(lines[0]), saved) << "saved: " << saved;
    // The report files the dry run names are those the run wrote.
    std::vector<std::string> wrote;
    // Only names that were not there before count as reports. They come out sorted by name, and
    // the dry run must list them in that order; for commands that write no report both lists are
    // empty.
    for (const auto& [name, bytes] : contentsOf(in))
      if (!before.count(name)) wrote.push_back(in + "/" + name);
    std::vector<std::string> named;
    for (const JSON& r : qmtest::items(qmtest::member(lines[0], "reports"))) named.push_back(qmtest::text(r));
    EXPECT_EQ(named, wrote);
  }
}

TEST_F(ToolFolder, DryRunTextListsEveryPageItWouldTouch) {
  qmtest::makePdf(path("doc.pdf"), qmtest::plainPages(3));
  qmtest::RunResult r = runTool({"number", "--dry-run", path("doc.pdf"), path("out.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  // An output path is given, yet the dry run must not create it.
  EXPECT_FALSE(fs::exists(path("out.pdf")));
  // For page 2 the line sought is: page 2: add FreeText "2/3".
  for (int page = 1; page <= 3; ++page)
    EXPECT_NE(r.out.find("page " + std::to_string(page) + ": add FreeText \"" + std::to_string(page) + "/3\""),
              std::string::npos)
        << r.out;
  EXPECT_NE(r.out.find("would add 3, change 0 and remove 0 annotations, delete 0 pages"), std::string::npos) << r.out;
}

// --- renumbering ---

void deletePage(const std::string& input, int index, const std::string& output) {
  // The index counts from 0, and at() throws if it is out of range. qpdf still reads from the
  // input while it writes, so the output must be another file. The full rewrite gives objects new
  // numbers, so the result cannot be compared with the input through savedDifferences.
  QPDF q;
  q.processFile(input.c_str());
  QPDFPageDocumentHelper pages(q);
  pages.removePage(pages.getAllPages().at(static_cast<std::size_t>(index)));
  QPDFWriter w(q, output.c_str());
  w.write();
}

bool isStamp(const qmtest::AnnotInfo& a) {
  // The contents must hold a slash and nothing but digits and slashes: "1/4" passes, "Chapter 1"
  // does not. The title is compared with its case, so "numbering" fails.
  return a.subtype == "/FreeText" && a.title == "Numbering" && a.contents.find('/') != std::string::npos &&
         a.contents.find_first_not_of("0123456789/") == std::string::npos;
}

TEST_F(ToolFolder, RenumberGivesEveryPageOneRightStampAndKeepsOtherNotes) {
  std::vector<qmtest::FixturePage> pages(4);
  // Three near misses on page 1, each failing isStamp in one respect: the text, the case of the
  // title, and the subtype. Renumbering must leave all three.
  pages[0].annots = {freeText("Numbering", "Chapter 1"), freeText("numbering", "1/4"),
                     "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /T (Numbering) /Contents (1/4) >>"};
  qmtest::makePdf(path("doc.pdf"), pages);
  ASSERT_EQ(runTool({"number", path("doc.pdf"), path("numbered.pdf")}).status, 0);
  // Index 1 takes out page 2, so the stamps left read 1/4, 3/4 and 4/4 and renumbering has to turn
  // them into 1/3, 2/3 and 3/3.
  deletePage(path("numbered.pdf"), 1, path("cut.pdf"));

  // Plain numbering of a file that already has stamps still succeeds, but says on how many pages
  // it found them.
  qmtest::RunResult again = runTool({"number", path("cut.pdf"), path("twice.pdf")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("3 pages already carried a stamp"), std::string::npos) << again.err;

  for (const char* mode : {"--incremental", "--full-save"}) {
    SCOPED_TRACE(mode);
    std::string out = path(std::string("renumbered") + mode + ".pdf");
    qmtest::RunResult r = runTool({"number", "--renumber", mode, path("cut.pdf"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --renumber the old stamps are expected, so the message about pages already stamped must
    // not appear.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(qmtest::qpdfCheck(out), 0);
    qmtest::Readback back = qmtest::readBack(out);
    ASSERT_EQ(back.pageCount, 3);
    for (int i = 0; i < 3; ++i) {
      std::vector<std::string> stamps;
      for (const qmtest::AnnotInfo& a : back.annots[static_cast<std::size_t>(i)])
        if (isStamp(a)) stamps.push_back(a.contents);
      // Comparing the whole list demands exactly one stamp per page: an old one left beside the
      // new one fails as surely as a wrong number.
      EXPECT_EQ(stamps, std::vector<std::string>{std::to_string(i + 1) + "/3"}) << "page " << i + 1;
    }
    // The first page keeps what only looks like a stamp.
    std::vector<std::string> others;
    for (const qmtest::AnnotInfo& a : back.annots[0])
      if (!isStamp(a)) others.push_back(a.subtype + " " + a.title + " " + a.contents);
    EXPECT_EQ(others, (std::vector<std::string>{"/FreeText Numbering Chapter 1", "/FreeText numbering 1/4",
                                                "/Text Numbering 1/4"}));
  }
}

}  // namespace
