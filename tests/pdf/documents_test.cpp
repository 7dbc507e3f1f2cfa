// The host's document layer: opening files, pages and their boxes,
// annotations and low-level objects, and saving, read back with qpdf directly.
#include "host/pdf/documents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/core/host.h"
#include "host/pdf/output.h"
#include "host/pdf/revisions.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;
using hostapi::Annot;
using hostapi::CosObj;
using hostapi::Document;
using hostapi::EntryId;
using hostapi::FixedRect;
using hostapi::Page;
using qmtest::entry;
using qmtest::raisedCode;

// Opens with "user" (its rights restricted) or "owner"; "" opens nothing.
const qmtest::FixtureLock kLocked{
    .userPassword = "user", .ownerPassword = "owner", .aes128 = true, .mayModifyAnnotations = false};

// Fixture that gives its test a fresh host and a scratch folder. Tests reach the document layer in
// two ways: through the host::pdf functions, which throw host::HostError, and through the numbered
// entries, whose raised codes come back as integers. TearDown adds two checks to whatever the test
// body checks: no page may still be held, and the host may have noted no misuse. A new test that
// acquires a page therefore has to release it, even where the page is not its subject.
class Documents : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("pdf");
    // Until this has run, the entries that call() and entry<> look up in h are not there to be
    // used.
    host::pdf::installPdfEntries(h);
  }
  void TearDown() override {
    EXPECT_EQ(h.counts().heldPages, 0);
    // A test that provokes misuse on purpose has to compare the list and clear it itself, as the
    // page-handle test does. front() is reached only for a list with something in it, since on an
    // empty vector it is undefined.
    EXPECT_TRUE(h.misuse().seen().empty()) << (h.misuse().seen().empty() ? "" : h.misuse().seen().front());
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The fixture is written into the scratch folder and opened from that same path, so path(name)
  // is the document's source file. The failed-save test relies on this when it saves over
  // "in.pdf".
  Document open(const std::string& name, const std::vector<qmtest::FixturePage>& pages) {
    qmtest::makePdf(path(name), pages);
    return host::pdf::openDocument(h, path(name));
  }
  // The entry's result, or the code it raised in *code.
  template <EntryId Id, class... A>
  auto call(std::int32_t* code, A... args) {
    // Value-initialised, so a call that raises returns zero, a null handle or an empty struct
    // instead of garbage. The variable also means that entries returning void cannot go through
    // call(); tests run those inside raisedCode directly.
    typename std::invoke_result<typename hostapi::EntrySignature<Id>::type, A...>::type result{};
    *code = raisedCode(h, [&] { result = entry<Id>(h)(args...); });
    // *code holds the outcome of the latest call alone: the next call() overwrites it, so a code
    // has to be checked before another entry is called with the same variable.
    return result;
  }

  // The members are destroyed after TearDown has run, so the folder is removed while the host and
  // its open documents still exist.
  host::Host h;
  std::string dir;
};

// A table of paths and passwords that must not open, with the code expected for each. The codes
// separate three stages: the path cannot be opened as a file, the bytes are not a usable PDF, and
// the PDF is sound but its password is missing or wrong.
TEST_F(Documents, OpenFailuresHaveTheirCodes) {
  qmtest::writeFile(path("text.pdf"), "Just some words, not a document.\n");
  qmtest::writeFile(path("dead.pdf"), qmtest::unrecoverablePdfBytes());
  qmtest::makeEncryptedPdf(path("locked.pdf"), qmtest::plainPages(1), kLocked);
  // Mode 0600 lets the test's own user read the FIFO, so a refusal does not come from its
  // permissions. Nothing opens it for writing, so an ordinary blocking open for reading would hang
  // the test. The ASSERT matters: without the FIFO, the case would pass as just another missing
  // file.
  ASSERT_EQ(::mkfifo(path("fifo.pdf").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string file, password;
    std::int32_t code;
  } cases[] = {
      {"missing", path("missing.pdf"), "", host::kErrFileOpen},
      {"folder", dir, "", host::kErrFileOpen},
      {"FIFO without a writer (must not block)", path("fifo.pdf"), "", host::kErrFileOpen},
      {"device", "/dev/zero", "", host::kErrFileOpen},
      {"not a PDF", path("text.pdf"), "", host::kErrNotPdf},
      {"beyond repair", path("dead.pdf"), "", host::kErrDamaged},
      {"password needed", path("locked.pdf"), "", host::kErrPassword},
      {"wrong password", path("locked.pdf"), "bar", host::kErrPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      host::pdf::openDocument(h, c.file, c.password);
      // ADD_FAILURE is not fatal, so the remaining cases still run. An exception of another type
      // is not caught here and fails the whole test.
      ADD_FAILURE() << "opened";
    } catch (const host::HostError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      // Messages have to stay on one line, whatever text from below they include.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

TEST_F(Documents, EncryptedDocumentsAreProtected) {
  std::int32_t code = 0;
  Document plain = open("plain.pdf", qmtest::plainPages(1));
  EXPECT_EQ(call<EntryId::PDModel_docIsProtected>(&code, plain), 0u);
  // The same passwords and rights as kLocked with only the cipher changed, so a difference between
  // the AES-128 and AES-256 cases comes from the cipher.
  qmtest::FixtureLock aes256 = kLocked;
  aes256.aes128 = false;
  // Only an owner password, and few rights: it opens without a password, and is still protected.
  const qmtest::FixtureLock ownerOnly{.userPassword = "",
                                      .ownerPassword = "owner",
                                      .mayModifyAnnotations = false,
                                      .mayModifyOther = false,
                                      .mayExtract = false,
                                      .mayAssemble = false};
  struct Case {
    const char* name;
    qmtest::FixtureLock lock;
    std::string password;
  } cases[] = {
      {"AES-128, user password", kLocked, "user"},
      {"AES-128, owner password", kLocked, "owner"},
      {"AES-256, user password", aes256, "user"},
      {"owner password only, none given", ownerOnly, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives the files the names locked1.pdf to locked4.pdf. Documents from earlier
    // turns are not closed, so a shared name would overwrite the source of a document the host
    // still has.
    std::string file = path("locked" + std::to_string(++n) + ".pdf");
    qmtest::makeEncryptedPdf(file, qmtest::plainPages(2), c.lock);
    Document doc = host::pdf::openDocument(h, file, c.password);
    EXPECT_EQ(host::pdf::pageCount(h, doc), 2);
    // The contract tested is zero or not zero; the test does not fix which non-zero value stands
    // for protected.
    EXPECT_NE(call<EntryId::PDModel_docIsProtected>(&code, doc), 0u);
    EXPECT_EQ(code, 0);
  }
}

TEST_F(Documents, RepairedFileOpensAndEachWarningIsHandedOutOnce) {
  qmtest::writeFile(path("repairable.pdf"), qmtest::recoverablePdfBytes());
  Document doc = host::pdf::openDocument(h, path("repairable.pdf"));
  EXPECT_EQ(host::pdf::pageCount(h, doc), 1);
  std::vector<std::string> first = host::pdf::takeWarnings(h, doc);
  // Fatal, because front() on the next line needs at least one warning.
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.front().find("damaged"), std::string::npos) << first.front();
  // Saving works through the document again and may bring up new warnings. The loop below allows
  // those, but none whose text was already handed out by the first takeWarnings.
  host::pdf::saveDocument(h, doc, path("saved.pdf"));
  for (const std::string& w : host::pdf::takeWarnings(h, doc))
    EXPECT_EQ(std::count(first.begin(), first.end(), w), 0) << "again: " << w;
  EXPECT_EQ(qmtest::qpdfCheck(path("saved.pdf")), 0);
  // Without its header it is still a PDF qpdf repairs, not a file to refuse.
  qmtest::writeFile(path("headless.pdf"), "%comment\n" + qmtest::recoverablePdfBytes().substr(9));
  // The comment line that replaces the header is nine bytes long with its newline, as many as
  // substr(9) drops, so the bytes after it keep their offsets and only the header is wrong.
  EXPECT_EQ(host::pdf::pageCount(h, host::pdf::openDocument(h, path("headless.pdf"))), 1);
}

// A page-tree kid that is not a dictionary (a string, an array, a number, a
// reference to nothing) leaves the tree, with one warning: both saves then
// pass qpdf's check, the counts say how many pages there are, and the file
// still takes an update.
TEST_F(Documents, PageTreeKidsThatAreNoPagesAreDropped) {
  // The objects are numbered from 1 in the order of the list. Node 2 holds pages 3 and 5, node 4,
  // a string and an array; node 4 holds page 6, a reference to the absent object 99 and the number
  // 7. Three pages are real and four kids are not, while the file claims /Count 5 and, in the
  // nested node, /Count 3.
  const char* page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  qmtest::writeFile(path("kids.pdf"),
                    qmtest::rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R (text) 4 0 R [1 2] 5 0 R] /Count 5 >>", page,
                                    "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 99 0 R 7] /Count 3 >>", page,
                                    "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>"}));
  Document doc = host::pdf::openDocument(h, path("kids.pdf"));
  EXPECT_EQ(host::pdf::pageCount(h, doc), 3);
  std::vector<std::string> warnings = host::pdf::takeWarnings(h, doc);
  // One warning sums up the four bad kids, although they sit in two different nodes of the tree.
  ASSERT_EQ(warnings.size(), 1u) << warnings.front();
  EXPECT_NE(warnings[0].find("4 entries that are not pages"), std::string::npos) << warnings[0];
  std::string why;
  EXPECT_TRUE(host::pdf::canSaveIncrementally(h, doc, why)) << why;
  host::pdf::saveDocument(h, doc, path("full.pdf"));
  // The second save appends to the source where the first writes the file anew. Both start from
  // the same repaired tree, so the loop can hold them to the same expectations.
  host::pdf::SaveOptions update;
  update.mode = host::pdf::SaveMode::kIncremental;
  host::pdf::saveDocument(h, doc, path("update.pdf"), update);
  for (const char* saved : {"full.pdf", "update.pdf"}) {
    SCOPED_TRACE(saved);
    EXPECT_EQ(qmtest::qpdfCheck(path(saved)), 0);
    EXPECT_EQ(qmtest::readBack(path(saved)).pageCount, 3);
    QPDF q;
    q.processFile(path(saved).c_str());
    // The counts are read from the raw dictionaries, because a page count obtained by walking the
    // tree would hide a stale /Count.
    EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 3);
    // With the string gone, the kids of the root are 3, 4 and 5, so item 1 is the nested node. It
    // keeps page 6 alone, hence a count of 1 where the file said 3.
    EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(1).getKey("/Count").getIntValue(), 1);
  }
  EXPECT_EQ(qmtest::documentText(path("full.pdf")), qmtest::documentText(path("update.pdf")));
}

TEST_F(Documents, PagesAreHeldUntilReleasedAndCheckedByHandle) {
  Document doc = open("three.pdf", qmtest::plainPages(3));
  std::int32_t code = 0;
  EXPECT_EQ(call<EntryId::PDModel_pageCount>(&code, doc), 3);
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 2);
  Page again = call<EntryId::PDModel_acquirePage>(&code, doc, 2);
  // Acquiring a page twice gives the same handle but counts as two holds, so it takes two releases
  // to let the page go.
  EXPECT_EQ(page, again);
  EXPECT_EQ(h.counts().heldPages, 2);
  EXPECT_EQ(call<EntryId::PDModel_pageDocument>(&code, page), doc);
  // Page indexes run from 0 to 2 here; the count itself and -1 are the nearest values outside on
  // either side.
  call<EntryId::PDModel_acquirePage>(&code, doc, 3);
  EXPECT_EQ(code, host::kErrBadPageIndex);
  call<EntryId::PDModel_acquirePage>(&code, doc, -1);
  EXPECT_EQ(code, host::kErrBadPageIndex);
  call<EntryId::PDModel_pageCount>(&code, reinterpret_cast<Document>(99));
  EXPECT_EQ(code, host::kErrBadHandle);

  // The second release is still a proper one, as it ends the second hold. The later third release
  // is the first one without a hold behind it.
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); }), 0);
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); }), 0);
  EXPECT_EQ(h.counts().heldPages, 0);
  // A page that is not held any more is a bad handle, not a crash.
  call<EntryId::PDModel_annotCount>(&code, page);
  EXPECT_EQ(code, host::kErrBadHandle);
  call<EntryId::PDModel_annotCount>(&code, reinterpret_cast<Page>(12345));
  EXPECT_EQ(code, host::kErrBadHandle);
  // Releasing once more is misuse the host notes, as is using the released page above.
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); }), 0);
  // The whole list is compared, so it also shows what is not noted as misuse: the made-up handles
  // 99 and 12345 and the two bad page indexes raise codes but leave no entry here.
  ASSERT_EQ(h.misuse().seen(), (std::vector<std::string>{"a page used after it was released",
                                                         "PDModel.releasePage of a page that is not held"}));
  // Without this, TearDown would report the misuse provoked above as a failure.
  h.misuse().clear();
}

// Four pages with the box each must report: a media box with a fraction, a crop box inside the
// default media box, the same crop box with its corners swapped, and a media box that extends
// below zero.
TEST_F(Documents, PageBoxIsTheCropBoxNormalisedOrTheMediaBox) {
  qmtest::FixturePage media;
  media.mediaBox = {0, 0, 595.5, 842};
  qmtest::FixturePage crop;
  crop.cropBox = std::array<double, 4>{100, 200, 500, 700};
  qmtest::FixturePage reversed;
  reversed.cropBox = std::array<double, 4>{500, 700, 100, 200};
  qmtest::FixturePage negative;
  negative.mediaBox = {-300, -400, 300, 400};
  Document doc = open("boxes.pdf", {media, crop, reversed, negative});
  // A PDF box lists x0 y0 x1 y1, a FixedRect left, top, right, bottom, so [100 200 500 700]
  // becomes {100, 700, 500, 200}. Fixed values have 16 fraction bits: 595.5 * 65536 is 39026688,
  // with the half kept exactly.
  const FixedRect expected[] = {
      {0, hostapi::fixedFromInt(842), static_cast<hostapi::Fixed>(595.5 * 65536), 0},
      {hostapi::fixedFromInt(100), hostapi::fixedFromInt(700), hostapi::fixedFromInt(500), hostapi::fixedFromInt(200)},
      {hostapi::fixedFromInt(100), hostapi::fixedFromInt(700), hostapi::fixedFromInt(500), hostapi::fixedFromInt(200)},
      {hostapi::fixedFromInt(-300), hostapi::fixedFromInt(400), hostapi::fixedFromInt(300),
       hostapi::fixedFromInt(-400)},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::int32_t code = 0;
    Page page = call<EntryId::PDModel_acquirePage>(&code, doc, i);
    FixedRect box{};
    EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_pageBox>(h)(page, &box); }), 0);
    EXPECT_EQ(box.left, expected[i].left);
    EXPECT_EQ(box.top, expected[i].top);
    EXPECT_EQ(box.right, expected[i].right);
    EXPECT_EQ(box.bottom, expected[i].bottom);
    // Released inside the loop, since the handle is lost at the end of the turn and TearDown
    // counts the holds.
    raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); });
  }
}

// Writes `out`: two pages without boxes of their own under a node of their
// own under the root, then `edit` (of the root, the node and the pages).
void writeTree(
    const std::string& dir, const std::string& out,
    const std::function<void(QPDF&, QPDFObjectHandle, QPDFObjectHandle, std::vector<QPDFObjectHandle>&)>& edit) {
  qmtest::makePdf(dir + "/flat.pdf", qmtest::plainPages(2));
  QPDF q;
  q.processFile((dir + "/flat.pdf").c_str());
  QPDFObjectHandle root = q.getRoot().getKey("/Pages");
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  QPDFObjectHandle node = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 2 >>"));
  node.replaceKey("/Parent", root);
  node.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
  for (QPDFObjectHandle& page : pages) {
    page.removeKey("/MediaBox");
    page.replaceKey("/Parent", node);
  }
  root.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{node}));
  edit(q, root, node, pages);
  QPDFWriter w(q, out.c_str());
  w.write();
}

std::vector<hostapi::Fixed> boxOf(host::Host& h, Document doc, int index) {
  Page page = nullptr;
  FixedRect box{};
  EXPECT_EQ(raisedCode(h,
                       [&] {
                         page = entry<EntryId::PDModel_acquirePage>(h)(doc, index);
                         entry<EntryId::PDModel_pageBox>(h)(page, &box);
                         entry<EntryId::PDModel_releasePage>(h)(page);
                       }),
            0);
  return {box.left, box.top, box.right, box.bottom};
}

std::vector<hostapi::Fixed> points(int left, int top, int right, int bottom) {
  return {hostapi::fixedFromInt(left), hostapi::fixedFromInt(top), hostapi::fixedFromInt(right),
          hostapi::fixedFromInt(bottom)};
}

// The boxes come from the nearest node up the page tree that has them, and
// are read again after an entry changes the root.
TEST_F(Documents, PageBoxIsInheritedFromThePageTree) {
  writeTree(dir, path("inherited.pdf"), [](QPDF&, QPDFObjectHandle root, QPDFObjectHandle, auto&) {
    root.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 300 400]"));
    root.replaceKey("/CropBox", QPDFObjectHandle::parse("[20 30 280 390]"));
  });
  QPDF written;
  written.processFile(path("inherited.pdf").c_str());
  QPDFObjGen rootId = written.getRoot().getKey("/Pages").getObjGen();
  Document doc = host::pdf::openDocument(h, path("inherited.pdf"));
  EXPECT_EQ(boxOf(h, doc, 0), points(20, 390, 280, 30));
  // The root's crop box becomes its media box: the other page shows the whole media box.
  CosObj root{static_cast<std::uint32_t>(rootId.getObj()), static_cast<std::uint32_t>(rootId.getGen())};
  EXPECT_EQ(raisedCode(h,
                       [&] {
                         CosObj media = entry<EntryId::Cos_dictGet>(h)(root, h.atoms().atom("MediaBox"));
                         entry<EntryId::Cos_dictPut>(h)(root, h.atoms().atom("CropBox"), media);
                       }),
            0);
  EXPECT_EQ(boxOf(h, doc, 1), points(0, 400, 300, 0));
}

// What counts as a node's box on the way up: not a null, nor a reference to
// a null or to nothing; a box by reference does; the page's own box comes
// first; a loop of parents ends without a box.
TEST_F(Documents, PageBoxPassesOverNullBoxesOnTheWayUp) {
  struct Case {
    const char* name;
    std::string root, node, page, extra;  // what they hold besides the tree; object 6
    std::vector<hostapi::Fixed> box;      // of the second page
    std::string nodeParent = "2 0 R";
  } cases[] = {
      {"a null media box", "/MediaBox [0 0 300 400]", "/MediaBox null", "", "null", points(0, 400, 300, 0)},
      {"a media box by reference", "/MediaBox [0 0 300 400]", "/MediaBox 6 0 R", "", "[0 0 200 100]",
       points(0, 100, 200, 0)},
      {"a reference to a null", "/CropBox [10 10 50 60]", "/CropBox 6 0 R", "", "null", points(10, 60, 50, 10)},
      {"a reference to nothing", "/CropBox [10 10 50 60]", "/CropBox 9 0 R", "", "null", points(10, 60, 50, 10)},
      {"the page's own crop box", "", "/MediaBox [0 0 100 100] /CropBox [0 0 90 90]", "/CropBox [10 20 50 70]", "null",
       points(10, 70, 50, 20)},
      {"no box anywhere", "", "", "", "null", points(0, 792, 612, 0)},
      {"a loop of parents", "/MediaBox [0 0 300 400]", "", "", "null", points(0, 792, 612, 0), "3 0 R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".pdf");
    qmtest::writeFile(
        file,
        qmtest::rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 " + c.root + " >>",
                        "<< /Type /Pages /Parent " + c.nodeParent + " /Kids [4 0 R 5 0 R] /Count 2 " + c.node + " >>",
                        "<< /Type /Page /Parent 3 0 R >>", "<< /Type /Page /Parent 3 0 R " + c.page + " >>", c.extra}));
    Document doc = host::pdf::openDocument(h, file);
    EXPECT_EQ(boxOf(h, doc, 1), c.box);
    host::pdf::closeDocument(h, doc);
  }
}

TEST_F(Documents, BrokenAnnotsEntriesAreAnnotationsThatAreNotValid) {
  qmtest::FixturePage fixture;
  // The first three entries are a null, a reference to an object that does not exist, and a
  // number. The last two are proper annotations, one placed in the array by reference and one
  // written directly into it.
  fixture.annots = {"null", "99 0 R", "42", "<< /Subtype /Text /Rect [0 0 10 10] /Contents (indirect) >>",
                    "direct:<< /Subtype /Square /Rect [0 0 5 5] /Contents (direct) >>"};
  Document doc = open("annots.pdf", {fixture});
  std::int32_t code = 0;
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 0);
  // The broken entries are counted too, so index i means the i-th entry of /Annots and the good
  // annotations stay at 3 and 4.
  ASSERT_EQ(call<EntryId::PDModel_annotCount>(&code, page), 5);
  const bool valid[] = {false, false, false, true, true};
  const char* subtypes[] = {nullptr, nullptr, nullptr, "Text", "Square"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Annot a = call<EntryId::PDModel_annotAt>(&code, page, i);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(call<EntryId::PDModel_annotIsValid>(&code, a) != 0, valid[i]);
    if (valid[i]) {
      EXPECT_EQ(call<EntryId::PDModel_annotSubtype>(&code, a), h.atoms().atom(subtypes[i]));
      // A null buffer of size 0 asks for the length alone: "indirect" has 8 bytes and "direct" has
      // 6.
      EXPECT_EQ(call<EntryId::PDModel_annotGetContents>(&code, a, nullptr, 0), i == 3 ? 8 : 6);
    } else {
      // annotAt hands out a handle for a broken entry without raising, so this is where the
      // refusal has to come: reading its subtype and setting its contents both raise.
      call<EntryId::PDModel_annotSubtype>(&code, a);
      EXPECT_EQ(code, host::kErrBadAnnot);
      EXPECT_NE(raisedCode(h, [&] { entry<EntryId::PDModel_annotSetContents>(h)(a, "x", 1); }), 0);
    }
  }
  call<EntryId::PDModel_annotAt>(&code, page, 5);
  EXPECT_EQ(code, host::kErrBadParameter);
  // Handles that were never given out are not valid either.
  EXPECT_EQ(call<EntryId::PDModel_annotIsValid>(&code, Annot{0, 0}), 0);
  EXPECT_EQ(call<EntryId::PDModel_annotIsValid>(&code, Annot{100000, 0}), 0);
  // This generation does not fit a signed 32-bit integer, so a narrowing conversion would turn it
  // negative. The answer must still be a plain "not valid".
  EXPECT_EQ(call<EntryId::PDModel_annotIsValid>(&code, Annot{1, 0x80000000u}), 0);
  raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); });
}

// Contents, title and rectangle are set and read back through the entries. Text getters return the
// full length of the text even when the buffer is too small for it, so a caller can tell that
// something was cut.
TEST_F(Documents, AnnotationFieldsRoundTripAndCutToTheBuffer) {
  Document doc = open("one.pdf", qmtest::plainPages(1));
  std::int32_t code = 0;
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 0);
  FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(782), hostapi::fixedFromInt(60),
                 hostapi::fixedFromInt(757)};
  Annot a = call<EntryId::PDModel_addNewAnnot>(&code, page, -2, h.atoms().atom("FreeText"), &rect);
  ASSERT_EQ(code, 0);
  const char bytes[] = "a\0b/c";  // contents are bytes, not C text
  EXPECT_EQ(raisedCode(h,
                       [&] {
                         entry<EntryId::PDModel_annotSetContents>(h)(a, bytes, 5);
                         entry<EntryId::PDModel_annotSetTitle>(h)(a, "Numbering", 9);
                       }),
            0);
  char small[4];
  // The buffer of 4 takes three bytes and a terminating zero, and the result is still 5. memcmp is
  // used because the text has a zero byte of its own, at which a C string comparison would stop.
  EXPECT_EQ(call<EntryId::PDModel_annotGetContents>(&code, a, small, 4), 5);
  EXPECT_EQ(std::memcmp(small, "a\0b\0", 4), 0);
  char title[6];
  // Six bytes hold "Numbe" and the terminator, while the returned 9 is the length of "Numbering".
  EXPECT_EQ(call<EntryId::PDModel_annotGetTitle>(&code, a, title, 6), 9);
  EXPECT_STREQ(title, "Numbe");
  // A fractional rectangle comes back as it went in, normalised.
  FixedRect odd{0x000A8000, 0x00010001, 0x00050000, 0x00640004};
  FixedRect back{};
  EXPECT_EQ(raisedCode(h,
                       [&] {
                         entry<EntryId::PDModel_annotSetRect>(h)(a, &odd);
                         entry<EntryId::PDModel_annotGetRect>(h)(a, &back);
                       }),
            0);
  // In odd, left is 10.5 and right is 5, top is 1 + 1/65536 and bottom is 100 + 4/65536, so both
  // pairs have to be swapped. The tiny fractions show that no low bit is lost when the rectangle
  // is stored and read again.
  EXPECT_EQ(back.left, 0x00050000);
  EXPECT_EQ(back.right, 0x000A8000);
  EXPECT_EQ(back.bottom, 0x00010001);
  EXPECT_EQ(back.top, 0x00640004);
  // Adding before the first and in the middle, and refusing other indexes.
  Annot first = call<EntryId::PDModel_addNewAnnot>(&code, page, -1, h.atoms().atom("Square"), &rect);
  EXPECT_EQ(call<EntryId::PDModel_annotCount>(&code, page), 2);
  EXPECT_EQ(call<EntryId::PDModel_annotAt>(&code, page, 0).id, first.id);
  // The index names the annotation to add after, and -1 stands for before the first. With two
  // annotations, 0 and 1 are the ones to add after, so 2 is refused.
  call<EntryId::PDModel_addNewAnnot>(&code, page, 2, h.atoms().atom("Square"), &rect);
  EXPECT_EQ(code, host::kErrBadParameter);
  raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); });
}

// Removals hold the page's annotations aside while they go on; every other
// entry, and the save, sees the page as the removals left it, and removals
// after an addition go on from there.
// Titles and contents the plug-in sets are 8-bit texts in the host's code
// page (or UTF-16BE): each becomes a PDF text string, in PDFDocEncoding where
// every character fits, else UTF-16BE; the rich text follows the characters.
TEST_F(Documents, PlugInTextsAreReadInTheHostsCodePage) {
  struct Case {
    const char* name;
    int codePage;
    std::string text, stored;
  };
  const Case cases[] = {
      {"Latin1InWestern", 1252, "ge\xE4ndert", "ge\xE4ndert"},
      {"EuroSignInWestern", 1252, "\x80 5", "\xA0 5"},  // where PDFDocEncoding has the euro sign
      {"JapaneseIsUtf16", 932, "\x95\xCF\x8D\x58", "\xFE\xFF\x59\x09\x66\xF4"},
      {"AsciiInJapanese", 932, "done", "done"},
      {"Utf8", 65001, "ge\xC3\xA4ndert", "ge\xE4ndert"},
      {"Utf16AsItStands", 932, "\xFE\xFF\x30\x42", "\xFE\xFF\x30\x42"},
      {"NoCharacterInTheCodePage", 932, "\x81", "\xFE\xFF\xFF\xFD"},
  };
  Document doc = open("one.pdf", {qmtest::FixturePage{{0, 0, 612, 792},
                                                      {},
                                                      0,
                                                      {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 9 9] "
                                                       "/RC (<p><span style=\"font-family:Helv\">x</span></p>) >>"}}});
  std::int32_t code = 0;
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 0);
  Annot a = call<EntryId::PDModel_annotAt>(&code, page, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.controls.codePage = c.codePage;
    const auto length = static_cast<std::int32_t>(c.text.size());
    EXPECT_EQ(raisedCode(h,
                         [&] {
                           entry<EntryId::PDModel_annotSetTitle>(h)(a, c.text.data(), length);
                           entry<EntryId::PDModel_annotSetContents>(h)(a, c.text.data(), length);
                         }),
              0);
    char title[64] = {}, contents[64] = {};
    EXPECT_EQ(call<EntryId::PDModel_annotGetTitle>(&code, a, title, 64), static_cast<std::int32_t>(c.stored.size()));
    EXPECT_EQ(std::string(title, c.stored.size()), c.stored);
    call<EntryId::PDModel_annotGetContents>(&code, a, contents, 64);
    EXPECT_EQ(std::string(contents, c.stored.size()), c.stored);
  }
  // The rich text holds the characters: U+FFFD as a reference in 8-bit rich text.
  std::int32_t length = 0;
  CosObj rc = call<EntryId::Cos_dictGet>(&code, call<EntryId::PDModel_annotObject>(&code, a), h.atoms().atom("RC"));
  const char* bytes = call<EntryId::Cos_stringValue>(&code, rc, &length);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(length)),
            "<p><span style=\"font-family:Helv\">&#65533;</span></p></body>");
  raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); });
}

TEST_F(Documents, RemovalsBetweenOtherEntriesSeeOneListOfAnnotations) {
  qmtest::FixturePage p;
  for (const char* t : {"a", "b", "c", "d"})
    p.annots.push_back(std::string("<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /T (") + t + ") >>");
  Document doc = open("four.pdf", {p});
  std::int32_t code = 0;
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 0);
  Annot c = call<EntryId::PDModel_annotAt>(&code, page, 2);
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_removeAnnot>(h)(page, 1); }), 0);
  EXPECT_EQ(call<EntryId::PDModel_annotCount>(&code, page), 3);
  EXPECT_EQ(call<EntryId::PDModel_annotAt>(&code, page, 1).id, c.id);
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_removeAnnot>(h)(page, 3); }), host::kErrBadParameter);
  FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(50), hostapi::fixedFromInt(60),
                 hostapi::fixedFromInt(20)};
  call<EntryId::PDModel_addNewAnnot>(&code, page, 0, h.atoms().atom("Square"), &rect);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(call<EntryId::PDModel_annotCount>(&code, page), 4);
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_removeAnnot>(h)(page, 0); }), 0);
  EXPECT_EQ(call<EntryId::PDModel_annotCount>(&code, page), 3);
  // Saved while the page is still held: the save sees the removals too.
  host::pdf::saveDocument(h, doc, path("held.pdf"));
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); }), 0);
  host::pdf::saveDocument(h, doc, path("released.pdf"));
  for (const char* file : {"held.pdf", "released.pdf"}) {
    SCOPED_TRACE(file);
    qmtest::Readback r = qmtest::readBack(path(file));
    std::vector<std::string> kept;
    for (const qmtest::AnnotInfo& a : r.annots.at(0)) kept.push_back(a.subtype + " " + a.title);
    EXPECT_EQ(kept, (std::vector<std::string>{"/Square ", "/Text c", "/Text d"}));
  }
}

// Annotations made with equal rectangles may share values the host never
// changes in place; a change to one annotation never moves another, in this
// document or in one that a later host opens.
TEST_F(Documents, AnnotationsKeepTheirOwnRectanglesWhenOneChanges) {
  Document doc = open("two.pdf", qmtest::plainPages(2));
  std::int32_t code = 0;
  FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(782), hostapi::fixedFromInt(60),
                 hostapi::fixedFromInt(757)};
  Annot annots[2];
  for (int i = 0; i < 2; ++i) {
    Page page = call<EntryId::PDModel_acquirePage>(&code, doc, i);
    annots[i] = call<EntryId::PDModel_addNewAnnot>(&code, page, -2, h.atoms().atom("FreeText"), &rect);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); }), 0);
  }
  // Grow the first; then put the second's rectangle into the first and grow that again.
  FixedRect grown = rect;
  grown.top += hostapi::fixedFromInt(20);
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_annotSetRect>(h)(annots[0], &grown); }), 0);
  hostapi::Atom rectKey = h.atoms().atom("Rect");
  // An annotation's id and generation also name its dictionary, so the low-level entries can be
  // used on it directly.
  CosObj first{annots[0].id, annots[0].gen}, second{annots[1].id, annots[1].gen};
  EXPECT_EQ(raisedCode(h,
                       [&] {
                         CosObj value = entry<EntryId::Cos_dictGet>(h)(second, rectKey);
                         entry<EntryId::Cos_dictPut>(h)(first, rectKey, value);
                       }),
            0);
  // After the put, the first annotation has the value that came from the second. Growing it in
  // place would move the second annotation too, so setting the rectangle has to give the first one
  // a value of its own.
  EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_annotSetRect>(h)(annots[0], &grown); }), 0);
  FixedRect back[2]{};
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(raisedCode(h, [&] { entry<EntryId::PDModel_annotGetRect>(h)(annots[i], &back[i]); }), 0);
  EXPECT_EQ(back[0].top, grown.top);
  EXPECT_EQ(back[1].top, rect.top);
  host::pdf::saveDocument(h, doc, path("out.pdf"));
  qmtest::Readback r = qmtest::readBack(path("out.pdf"));
  // The rectangle in the file is x0 y0 x1 y1. The first top is 782 + 20 = 802, while the second
  // annotation keeps 782; the other sides are equal.
  EXPECT_EQ(r.annots[0][0].rect, (std::vector<double>{10, 757, 60, 802}));
  EXPECT_EQ(r.annots[1][0].rect, (std::vector<double>{10, 757, 60, 782}));
}

TEST_F(Documents, LowLevelObjectsReadAndWriteTheAnnotationDictionary) {
  qmtest::FixturePage fixture;
  fixture.annots = {"<< /Subtype /FreeText /Rect [0 0 10 10] /RC (<p>rich</p>) /Border [0 0 1] >>"};
  Document doc = open("cos.pdf", {fixture});
  std::int32_t code = 0;
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 0);
  Annot a = call<EntryId::PDModel_annotAt>(&code, page, 0);
  CosObj dict = call<EntryId::PDModel_annotObject>(&code, a);
  EXPECT_EQ(call<EntryId::Cos_objType>(&code, dict), hostapi::kCosDict);
  // Within one command: read a string, write a new one, read it back.
  std::string before, after;
  std::int32_t types[3] = {};
  EXPECT_EQ(
      raisedCode(
          h,
          [&] {
            // The objects fetched here are used within this one lambda, because an object such as
            // /Border is no longer good once its command has ended, which is checked further down.
            CosObj rc = entry<EntryId::Cos_dictGet>(h)(dict, h.atoms().atom("RC"));
            types[0] = entry<EntryId::Cos_objType>(h)(rc);
            std::int32_t length = 0;
            const char* bytes = entry<EntryId::Cos_stringValue>(h)(rc, &length);
            before.assign(bytes, static_cast<std::size_t>(length));
            types[1] = entry<EntryId::Cos_objType>(h)(entry<EntryId::Cos_dictGet>(h)(dict, h.atoms().atom("Border")));
            // A key that is not there gives a null object and does not raise, so callers test its
            // type. The code 0 expected of the whole lambda depends on that.
            types[2] = entry<EntryId::Cos_objType>(h)(entry<EntryId::Cos_dictGet>(h)(dict, h.atoms().atom("Missing")));
            hostapi::CosDoc store = entry<EntryId::PDModel_docCosDoc>(h)(doc);
            // The length is passed explicitly: "<p>new</p>" has 10 bytes. The new string belongs
            // to no dictionary until Cos_dictPut stores it under /RC.
            CosObj fresh = entry<EntryId::Cos_newString>(h)(store, 0, "<p>new</p>", 10);
            entry<EntryId::Cos_dictPut>(h)(dict, h.atoms().atom("RC"), fresh);
            bytes =
                entry<EntryId::Cos_stringValue>(h)(entry<EntryId::Cos_dictGet>(h)(dict, h.atoms().atom("RC")), &length);
            after.assign(bytes, static_cast<std::size_t>(length));
          }),
      0);
  EXPECT_EQ(before, "<p>rich</p>");
  EXPECT_EQ(after, "<p>new</p>");
  EXPECT_EQ(types[0], hostapi::kCosString);
  EXPECT_EQ(types[1], hostapi::kCosArray);
  EXPECT_EQ(types[2], hostapi::kCosNull);
  // Wrong types raise; so does a kept object after its command ended.
  CosObj kept{};
  raisedCode(h, [&] { kept = entry<EntryId::Cos_dictGet>(h)(dict, h.atoms().atom("Border")); });
  // The command is ended by hand, which makes the kept /Border object stale.
  h.documentLayer()->commandEnded();
  call<EntryId::Cos_objType>(&code, kept);
  EXPECT_EQ(code, host::kErrBadHandle);
  std::int32_t length = 0;
  // dict also comes from before the command ended, yet it raises a wrong type and not a bad
  // handle: the annotation's own dictionary stays usable where the array inside it does not.
  call<EntryId::Cos_stringValue>(&code, dict, &length);
  EXPECT_EQ(code, host::kErrWrongType);
  CosObj rc{};
  raisedCode(h, [&] { rc = entry<EntryId::Cos_dictGet>(h)(dict, h.atoms().atom("RC")); });
  call<EntryId::Cos_dictGet>(&code, rc, h.atoms().atom("RC"));
  EXPECT_EQ(code, host::kErrWrongType);
  raisedCode(h, [&] { entry<EntryId::PDModel_releasePage>(h)(page); });

  host::pdf::saveDocument(h, doc, path("cos-saved.pdf"));
  qmtest::Readback r = qmtest::readBack(path("cos-saved.pdf"));
  ASSERT_EQ(r.annots.at(0).size(), 1u);
  // Its rich text changed, so the host redrew it, as a real host does.
  EXPECT_TRUE(r.annots[0][0].hasAppearance);
}

TEST_F(Documents, SavedFreeTextHasAnAppearanceQpdfAccepts) {
  Document doc = open("two.pdf", qmtest::plainPages(2));
  std::int32_t code = 0;
  // The annotation goes on the second page, so the check that page 0 has none shows it was not put
  // on the wrong page.
  Page page = call<EntryId::PDModel_acquirePage>(&code, doc, 1);
  FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(782), hostapi::fixedFromInt(60),
                 hostapi::fixedFromInt(757)};
  Annot a = call<EntryId::PDModel_addNewAnnot>(&code, page, -2, h.atoms().atom("FreeText"), &rect);
  raisedCode(h, [&] {
    entry<EntryId::PDModel_annotSetContents>(h)(a, "12345/12345", 11);
    entry<EntryId::PDModel_releasePage>(h)(page);
  });
  host::pdf::saveDocument(h, doc, path("saved.pdf"));
  EXPECT_EQ(qmtest::qpdfCheck(path("saved.pdf")), 0);
  qmtest::Readback r = qmtest::readBack(path("saved.pdf"));
  EXPECT_EQ(r.pageCount, 2);
  EXPECT_TRUE(r.annots[0].empty());
  ASSERT_EQ(r.annots[1].size(), 1u);
  const qmtest::AnnotInfo& info = r.annots[1][0];
  EXPECT_EQ(info.subtype, "/FreeText");
  EXPECT_EQ(info.rect, (std::vector<double>{10, 757, 60, 782}));
  ASSERT_TRUE(info.hasAppearance);
  // The text is searched for as the operand of the Tj operator that draws it. At Helvetica's usual
  // widths, ten digits of 0.556 and a slash of 0.278 take about 70 points at size 12, more than
  // the 50 between 10 and 60.
  EXPECT_NE(info.appearanceContent.find("(12345/12345) Tj"), std::string::npos) << info.appearanceContent;
  // Eleven characters do not fit 50 points at 12: the size comes down.
  EXPECT_EQ(info.appearanceContent.find("/Helv 12 Tf"), std::string::npos) << info.appearanceContent;
}

// Damaged files (found by the document fuzz target) that qpdf rebuilds: one
// read in the clear though its trailer still names an encryption dictionary
// (a full save leaves the key out), one whose trailer names a broken catalog
// (the save is refused, the target not written), one whose saved page tree
// qpdf's page walk refuses (refused too). Either way no save reports
// success with a file that does not open again.
TEST_F(Documents, AFullSaveOfARepairedFileOpensAgainOrIsRefused) {
  const struct {
    const char* file;
    bool saves;
  } kRepaired[] = {{"trailer-names-unused-encryption.pdf", true},
                   {"trailer-names-broken-catalog.pdf", false},
                   {"repaired-page-tree-saved-with-a-loop.pdf", false}};
  for (const auto& c : kRepaired) {
    SCOPED_TRACE(c.file);
    const std::string input = std::string(QM_SOURCE_DIR) + "/fuzz/corpus/document/" + c.file;
    fs::remove(path("out.pdf"));
    qmtest::RunResult r = qmtest::runTool({"number", "--full-save", input, path("out.pdf")});
    EXPECT_EQ(r.status == 0, c.saves) << r.err;
    if (r.status != 0) {
      EXPECT_FALSE(fs::exists(path("out.pdf")));
      continue;
    }
    QPDF q;
    q.setSuppressWarnings(true);
    EXPECT_NO_THROW(q.processFile(path("out.pdf").c_str()));
    EXPECT_FALSE(q.isEncrypted());
  }
}

// A full save of an encrypted file is read back with the password that
// opened it. qpdf reads a key length that is no whole number of bytes as
// another than the one its writer then writes: that file would not open, and
// the save is refused with the target not written.
TEST_F(Documents, AFullSaveOfAnEncryptedFileOpensAgainWithItsPasswordOrIsRefused) {
  qmtest::FixtureLock lock;
  lock.userPassword = "user";
  lock.ownerPassword = "owner";
  lock.rc4 = true;
  qmtest::makeEncryptedPdf(path("locked.pdf"), qmtest::plainPages(2), lock);
  std::string bytes = qmtest::readFile(path("locked.pdf"));
  std::size_t dict = bytes.find("/Filter /Standard");
  ASSERT_NE(dict, std::string::npos);
  std::size_t start = bytes.rfind(" obj", dict), length = bytes.find("/Length 128", start);
  ASSERT_LT(length, bytes.find("endobj", dict));
  qmtest::writeFile(path("odd.pdf"), bytes.replace(length, 11, "/Length 123"));
  for (const char* file : {"locked.pdf", "odd.pdf"}) {
    SCOPED_TRACE(file);
    bool odd = std::string(file) == "odd.pdf";
    fs::remove(path("out.pdf"));
    qmtest::RunResult r =
        qmtest::runTool({"number", "--full-save", "--password", "owner", path(file), path("out.pdf")});
    if (odd) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("would not open again"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(path("out.pdf")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    QPDF q;
    q.setSuppressWarnings(true);
    EXPECT_NO_THROW(q.processFile(path("out.pdf").c_str(), "user"));
    EXPECT_TRUE(q.isEncrypted());
  }
}

// An annotation two pages list, written to and then left on the page that
// stays when the other is deleted: the deletion first takes it for freed,
// then finds it still used; the write stays in the update, as in a full save.
TEST_F(Documents, AWriteToAnAnnotationAPageThatStaysListsSurvivesADeletion) {
  qmtest::writeFile(
      path("shared.pdf"),
      qmtest::rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>",
                      "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (old) >>"}));
  host::pdf::SaveOptions update;
  update.mode = host::pdf::SaveMode::kIncremental;
  for (const auto& [saved, options] :
       {std::pair{"update.pdf", update}, std::pair{"full.pdf", host::pdf::SaveOptions()}}) {
    SCOPED_TRACE(saved);
    Document doc = host::pdf::openDocument(h, path("shared.pdf"));
    EXPECT_EQ(raisedCode(h,
                         [&] {
                           Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, 1);
                           Annot a = entry<EntryId::PDModel_annotAt>(h)(page, 0);
                           entry<EntryId::PDModel_annotSetContents>(h)(a, "new", 3);
                           entry<EntryId::PDModel_releasePage>(h)(page);
                           entry<EntryId::PDModel_deletePages>(h)(doc, 0, 0, nullptr, nullptr);
                         }),
              0);
    host::pdf::saveDocument(h, doc, path(saved), options);
    host::pdf::closeDocument(h, doc);
    EXPECT_EQ(qmtest::qpdfCheck(path(saved)), 0);
    qmtest::Readback r = qmtest::readBack(path(saved));
    ASSERT_EQ(r.pageCount, 1);
    ASSERT_EQ(r.annots[0].size(), 1u);
    EXPECT_EQ(r.annots[0][0].contents, "new");
  }
}

TEST_F(Documents, FailedSaveLeavesTheTargetAndNoTemporaryFile) {
  Document doc = open("in.pdf", qmtest::plainPages(2));
  qmtest::writeFile(path("target.pdf"), "the old target");
  qmtest::writeFile(path("file"), "a file, not a folder");
  // The source is kept byte for byte, to show after the failures that no attempt wrote to it.
  std::string input = qmtest::readFile(path("in.pdf"));
  host::pdf::SaveOptions diskFull, plain, replace;
  // Makes the write fail after 100 bytes, so the save breaks off when part of the output has
  // already been produced.
  diskFull.failWriteAfter = 100;
  replace.replaceSource = true;
  struct Case {
    const char* name;
    std::string target;
    host::pdf::SaveOptions options;
    std::int32_t code;
  } cases[] = {
      {"disk full", path("target.pdf"), diskFull, host::kErrWriteFailed},
      {"missing folder", path("no/such/target.pdf"), plain, host::kErrFileOpen},
      {"file as folder", path("file/target.pdf"), plain, host::kErrFileOpen},
      {"its own file", path("in.pdf"), plain, host::kErrBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      host::pdf::saveDocument(h, doc, c.target, c.options);
      ADD_FAILURE() << "saved";
    } catch (const host::HostError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
  // The disk-full case is the one that matters here: it aimed at an existing file, whose old
  // content has to survive the broken write.
  EXPECT_EQ(qmtest::readFile(path("target.pdf")), "the old target");
  EXPECT_EQ(qmtest::readFile(path("in.pdf")), input);
  int entries = 0;
  // A name that starts with a dot counts as 100, so one hidden leftover pushes the sum far past 3
  // and cannot be made up for by a file that has gone missing.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename().string()[0] == '.' ? 100 : 1;
  EXPECT_EQ(entries, 3);  // in.pdf, target.pdf, file: no temporary file stayed
  // Asked to, it saves over its own file.
  host::pdf::saveDocument(h, doc, path("in.pdf"), replace);
  EXPECT_EQ(qmtest::readBack(path("in.pdf")).pageCount, 2);
}

// Whether annotations may change: the owner password always allows it, the
// user password only where the permissions do.
TEST_F(Documents, AnnotationsMayChangeByPasswordAndPermissions) {
  qmtest::makeEncryptedPdf(path("locked.pdf"), qmtest::plainPages(1), kLocked);
  // This local hides the fixture's open() for the rest of the test, which is why the last check
  // has to write this->open.
  qmtest::FixtureLock open = kLocked;
  open.mayModifyAnnotations = true;
  qmtest::makeEncryptedPdf(path("open.pdf"), qmtest::plainPages(1), open);
  EXPECT_FALSE(host::pdf::annotationsMayChange(h, host::pdf::openDocument(h, path("locked.pdf"), "user")));
  EXPECT_TRUE(host::pdf::annotationsMayChange(h, host::pdf::openDocument(h, path("locked.pdf"), "owner")));
  EXPECT_TRUE(host::pdf::annotationsMayChange(h, host::pdf::openDocument(h, path("open.pdf"), "user")));
  EXPECT_TRUE(host::pdf::annotationsMayChange(h, this->open("plain.pdf", qmtest::plainPages(1))));
}

// Where the file system has no unnamed files: the named temporary file goes
// when the save fails, and when SIGINT, SIGTERM or SIGHUP ends the process in
// the middle of the write; the process still dies of the signal.
TEST_F(Documents, NamedTemporaryFileGoesOnFailureAndOnSignals) {
  // The document has 4000 pages so that writing it takes long enough to be interrupted, and so
  // that the temporary file grows past the 100000 bytes the loop below waits for.
  std::string make = "python3 '" + std::string(QM_SOURCE_DIR) + "/bench/make_pages.py' 4000 '" + path("big.pdf") + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  qmtest::writeFile(path("target.pdf"), "the old target");
  Document doc = host::pdf::openDocument(h, path("big.pdf"));
  host::pdf::SaveOptions named;
  named.namedTemporary = true;
  host::pdf::SaveOptions full = named;
  // First the failure without a signal: the write breaks off after 1000 bytes, and the folder must
  // then hold the two known names and nothing else.
  full.failWriteAfter = 1000;
  EXPECT_THROW(host::pdf::saveDocument(h, doc, path("target.pdf"), full), host::HostError);
  const std::vector<std::string> names = {"big.pdf", "target.pdf"};
  EXPECT_EQ(qmtest::namesIn(dir), names);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // The child inherits the open document and does the saving, so the signal ends the child while
    // the test goes on. The handlers are installed after the fork, in the child alone.
    pid_t child = ::fork();
    if (child == 0) {
      host::pdf::removeUnfinishedSaveOnSignals();
      try {
        // The child leaves through _exit on both paths, so it never returns into the test, where
        // TearDown would delete the folder the parent is still using. If the save ends before the
        // signal comes, the exit shows up in the status check below.
        host::pdf::saveDocument(h, doc, path("target.pdf"), named);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    // Signalled once the temporary file holds some of the document.
    bool seen = false;
    // Polls up to 20000 times with a pause of 100 microseconds, so it waits for two seconds or
    // more before giving up.
    for (int i = 0; i < 20000 && !seen; ++i) {
      for (const auto& e : fs::directory_iterator(dir))
        seen = seen || (e.path().filename().string().rfind(".qm-", 0) == 0 && fs::file_size(e.path()) > 100000);
      if (!seen) ::usleep(100);
    }
    // Not fatal, because the child still has to be signalled and waited for even when its
    // temporary file was not seen.
    EXPECT_TRUE(seen) << "no temporary file was seen";
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that cleaned up and then called exit would fail here: the parent has to see death by
    // that same signal. As waitpid has returned by now, the folder can no longer change while it
    // is checked.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(qmtest::namesIn(dir), names);
    EXPECT_EQ(qmtest::readFile(path("target.pdf")), "the old target");
  }
}

TEST(CheckedOutput, FullDeviceIsAnErrorNotSilence) {
  // On Linux, /dev/full opens normally and refuses the writes with "no space left", which gives a
  // full disk without filling one.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  host::pdf::CheckedFile file(fd, "/dev/full");
  const unsigned char data[] = "%PDF-1.4\n";
  // The size leaves out the literal's terminating zero, so nine bytes go in. The call stands
  // outside the try because such a small write stays in the buffer, and the error may appear only
  // when it is flushed.
  file.write(data, sizeof data - 1);  // buffered
  try {
    file.flush();
    ADD_FAILURE() << "flushed to a full device";
  } catch (const host::HostError& e) {
    EXPECT_EQ(e.code(), host::kErrWriteFailed);
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos);
  }
}

TEST(CheckedOutput, ReadBackRejectsFilesThatAreNotWholePdfs) {
  std::string dir = qmtest::makeTempDir("readback");
  std::string good = dir + "/good.pdf";
  qmtest::makePdf(good, qmtest::plainPages(1));
  // The untouched file has to pass first; otherwise a check that rejects everything would satisfy
  // all the cases below.
  EXPECT_NO_THROW(host::pdf::checkWrittenPdf(good));
  std::string whole = qmtest::readFile(good);
  // The last startxref is the one a reader uses, so the two offset cases cut the file there and
  // put a trailer of their own in its place.
  std::size_t startxref = whole.rfind("startxref");
  // Each case breaks one thing. "%PDX" is as long as the four bytes it replaces, so the offsets
  // still fit and only the header is wrong. Offset 99999999 lies beyond the end of this one-page
  // file, and offset 3 lies inside it, in the middle of the header, where no cross-reference table
  // starts.
  const std::pair<const char*, std::string> bad[] = {
      {"empty", ""},
      {"no header", "%PDX" + whole.substr(4)},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"offset past the end", whole.substr(0, startxref) + "startxref\n99999999\n%%EOF\n"},
      {"offset at no xref", whole.substr(0, startxref) + "startxref\n3\n%%EOF\n"},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    qmtest::writeFile(dir + "/bad.pdf", bytes);
    EXPECT_THROW(host::pdf::checkWrittenPdf(dir + "/bad.pdf"), host::HostError);
  }
  fs::remove_all(dir);
}

}  // namespace
