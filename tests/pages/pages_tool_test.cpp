// quillmark remove-tagged, delete-unannotated-pages and open-dialog on real files:
// what the saved file holds (read back with qpdf), the one line of what
// changed, and entries of /Annots that are no annotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "plugin/pages/pages.h"
#include "host/pdf/documents.h"
#include "tests/pages/page_host.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using qmtest::FixturePage;
using qmtest::runTool;

// Tests here share a folder of their own, through path() and folder(). They go through runTool, so
// exit status, standard output and standard error are checked along with the file written.
class PageCommands : public qmtest::FolderTest {
 protected:
  PageCommands() : FolderTest("pagecmd") {}
};

// Both the FreeText subtype and the exact title make this a target of remove-tagged. For page
// deletion it is an annotation like another and keeps its page.
const char kTagged[] = "<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 40] /DA (/Helv 12 Tf 0 g) /T (aPage) >>";
// Survives remove-tagged because subtype and title both differ, and is enough to keep its page in
// delete-unannotated-pages.
const char kNote[] = "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /T (keep) >>";
// An annotation that does not count as content: a page with nothing but this is deleted like a
// bare one.
const char kLink[] = "<< /Type /Annot /Subtype /Link /Rect [72 72 200 90] >>";

TEST_F(PageCommands, RemoveTaggedWritesTheDocumentWithoutThemAndSaysWhatWent) {
  FixturePage page;
  page.annots = {kNote, kTagged, kTagged};
  // Pages 1 and 3 lose two each and the bare page none, so the count is 2 + 0 + 2 = 4. The two
  // tagged entries sit side by side, which would expose a removal that skips the neighbour of what
  // it just took out.
  qmtest::makePdf(path("in.pdf"), {page, FixturePage(), page});
  std::string before = qmtest::readFile(path("in.pdf"));
  qmtest::RunResult r = runTool({"remove-tagged", path("in.pdf"), path("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 4 annotations; 3 pages\n");
  // The plug-in's messages go to standard error, which leaves standard output with the single
  // result line.
  EXPECT_EQ(r.err, std::string(kLegalNotice) + "\nProcessing ended.\n");
  EXPECT_EQ(qmtest::qpdfCheck(path("out.pdf")), 0);
  EXPECT_EQ(qmtest::annotationList(path("out.pdf")),
            (std::vector<std::vector<std::string>>{{"/Text keep"}, {}, {"/Text keep"}}));
  EXPECT_EQ(qmtest::readFile(path("in.pdf")), before);
}

TEST_F(PageCommands, DeleteUnannotatedPagesKeepsThePagesWithContentInOrder) {
  FixturePage withNote, withLink;
  withNote.annots = {kNote};
  withLink.annots = {kLink};
  // Pages 1 and 5 hold only a link and page 3 nothing, so those three go and 2 and 4 stay.
  qmtest::makePdf(path("doc.pdf"), {withLink, withNote, FixturePage(), withNote, withLink});
  qmtest::RunResult r = runTool({"delete-unannotated-pages", "--replace-input", path("doc.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 3 pages; 2 pages left\n");
  EXPECT_EQ(qmtest::fixturePageNumbers(path("doc.pdf")), (std::vector<int>{2, 4}));
  // The page list alone cannot show this: a page dropped from the tree could still have its
  // content stream in the file.
  for (int gone : {1, 3, 5})
    EXPECT_FALSE(qmtest::fileMentions(path("doc.pdf"), "(Fixture page " + std::to_string(gone) + ")"));
  // No working or backup file may remain beside the replaced input.
  EXPECT_EQ(folder(), std::vector<std::string>{"doc.pdf"});

  // Nothing with content: the document stays whole, and the line says so.
  qmtest::makePdf(path("links.pdf"), {withLink, FixturePage()});
  // Both pages qualify for deletion here, yet the result is 0 deleted, status 0 and an output file
  // with both pages.
  r = runTool({"delete-unannotated-pages", path("links.pdf"), path("same.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 0 pages; 2 pages left\n");
  EXPECT_NE(r.err.find("Not Annots"), std::string::npos) << r.err;
  EXPECT_EQ(qmtest::fixturePageNumbers(path("same.pdf")), (std::vector<int>{1, 2}));

  // An update: one note that the earlier revision still holds them.
  qmtest::makePdf(path("doc.pdf"), {withLink, withNote, FixturePage(), withNote, withLink});
  // The input is built again above because the first run replaced it with its two-page result.
  r = runTool({"delete-unannotated-pages", "--incremental", path("doc.pdf"), path("update.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 3 pages; 2 pages left\n");
  EXPECT_NE(r.err.find("quillmark: note: the 3 deleted pages are still in the file's earlier revision; --full-save "
                       "removes deleted pages for good (a signed document cannot have both: a full save voids its "
                       "signature)\n"),
            std::string::npos)
      << r.err;
  // Reading back follows the newest revision, so it gives 2 and 4 although the deleted pages' data
  // is still in the file.
  EXPECT_EQ(qmtest::fixturePageNumbers(path("update.pdf")), (std::vector<int>{2, 4}));
  EXPECT_EQ(qmtest::qpdfCheck(path("update.pdf")), 0);
}

// The name says what goes: pages with text but no annotation too. Its help
// says so first and points at --dry-run; the old name is gone.
TEST_F(PageCommands, DeleteUnannotatedPagesSaysWhatGoesAndTheOldNameIsGone) {
  qmtest::RunResult help = runTool({"help", "delete-unannotated-pages"});
  EXPECT_EQ(help.status, 0) << help.err;
  std::string first = help.out.substr(0, help.out.find('\n'));
  EXPECT_NE(first.find("pages full of text included"), std::string::npos) << first;
  EXPECT_NE(first.find("--dry-run"), std::string::npos) << first;
  // No in.pdf exists in this test; the status and message must come from the command name alone.
  qmtest::RunResult old = runTool({"delete-empty-pages", path("in.pdf"), path("out.pdf")});
  EXPECT_EQ(old.status, 2);
  EXPECT_NE(old.err.find("unknown command 'delete-empty-pages'"), std::string::npos) << old.err;
}

// Null and dangling entries of /Annots stop neither command: both skip them.
// Page deletion is refused where the permissions forbid assembling or
// modifying the document, unless the owner password opened it; the host's
// entry refuses it too.
TEST_F(PageCommands, DeletionNeedsThePermissionsOrTheOwnerPassword) {
  struct Case {
    const char* name;
    qmtest::FixtureLock lock;
    const char* password;
    bool deletes;
  };
  // The first and third rows have the same lock and differ only in the password, so the owner
  // password alone accounts for the different result. Fields a row leaves out keep the defaults of
  // FixtureLock, which the last row relies on to permit deletion.
  const Case cases[] = {
      {"AssemblyForbidden", {.userPassword = "user", .ownerPassword = "owner", .mayAssemble = false}, "user", false},
      {"Rc4ModifyingForbidden",
       {.userPassword = "", .ownerPassword = "owner", .rc4 = true, .mayModifyOther = false},
       "",
       false},
      {"OwnerPassword", {.userPassword = "user", .ownerPassword = "owner", .mayAssemble = false}, "owner", true},
      {"Allowed", {.userPassword = "user", .ownerPassword = "owner"}, "user", true},
  };
  FixturePage note;
  note.annots = {kNote};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::makeEncryptedPdf(path("locked.pdf"), {note, FixturePage()}, c.lock);
    std::vector<std::string> args = {"delete-unannotated-pages", path("locked.pdf"), path("out.pdf")};
    // The option goes right after the command name, ahead of the two paths. With an empty user
    // password it is left out, and the file has to open without one.
    if (*c.password != '\0') args.insert(args.begin() + 1, {"--password", c.password});
    qmtest::RunResult r = runTool(args);
    if (c.deletes) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "deleted 1 page; 1 page left\n");
      // Clears the path for the next case, since a refused one asserts that out.pdf does not
      // exist.
      fs::remove(path("out.pdf"));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("its permissions forbid assembling or modifying it"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.pdf")));
    // A fresh host without the plug-in or the tool, so the refusal below can only come from the
    // host's own entry.
    host::Host h;
    host::pdf::installPdfEntries(h);
    hostapi::Document doc = host::pdf::openDocument(h, path("locked.pdf"), c.password);
    EXPECT_NE(qmtest::raisedCode(h, [&] { qmtest::entry<hostapi::EntryId::PDModel_deletePages>(h)(doc, 1, 1, nullptr, nullptr); }), 0);
    // The refused call must leave the document as it was, with both pages.
    EXPECT_EQ(host::pdf::pageCount(h, doc), 2);
    host::pdf::closeDocument(h, doc);
  }
}

TEST_F(PageCommands, EntriesThatAreNoAnnotationStopNoCommand) {
  FixturePage withNote, withNull;
  withNote.annots = {kNote};
  // A null, a reference to an object the file does not define, then a real target: the command has
  // to get past the first two and still count just 1 removed.
  withNull.annots = {"null", "999 0 R", kTagged};
  qmtest::makePdf(path("in.pdf"), {withNote, FixturePage(), withNull});
  qmtest::RunResult r = runTool({"remove-tagged", path("in.pdf"), path("removed.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 1 annotation; 3 pages\n");
  EXPECT_EQ(qmtest::annotationList(path("removed.pdf")),
            (std::vector<std::vector<std::string>>{{"/Text keep"}, {}, {}}));
  // Starts again from in.pdf, not removed.pdf, so page 3 still has its tagged annotation and
  // stays. Only page 2 goes, leaving 1 and 3.
  r = runTool({"delete-unannotated-pages", path("in.pdf"), path("deleted.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 1 page; 2 pages left\n");
  EXPECT_EQ(qmtest::fixturePageNumbers(path("deleted.pdf")), (std::vector<int>{1, 3}));
}

TEST_F(PageCommands, OpenDialogPrintsThePathChosenOrSaysItWasCancelled) {
  // The answer stands in for the user's choice and is printed as given; no such file is made here.
  qmtest::RunResult r = runTool({"open-dialog", "--answer", "/C/Docs/plan.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/C/Docs/plan.pdf\n");
  EXPECT_EQ(r.err, "");
  // The word cancel is taken as a cancellation, not as a path. Standard output stays empty, so a
  // caller reading it gets no path.
  r = runTool({"open-dialog", "--answer", "cancel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quillmark: the dialog was cancelled: no file was chosen\n");
  // Without an answer the status is 2, as for an unknown command, which keeps it apart from the 1
  // of a cancelled dialog.
  r = runTool({"open-dialog"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
