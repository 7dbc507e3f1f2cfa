// quillmark and the files it is given: every kind of file that is not a plain
// PDF in a writable folder, as root and as an ordinary user. Each case checks
// the exit status, the one line on standard error, that the input stayed byte
// for byte and that no stray file appeared.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;

std::string sample() { return std::string(QM_SOURCE_DIR) + "/samples/twelve-pages.pdf"; }

// A PDF written by hand whose page objects are given as text, so that a page
// can be what qpdf cannot read as one.
std::string handMadePdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>");
  objects.insert(objects.end(), pages.begin(), pages.end());
  return qmtest::rawPdf(objects);
}

const char kPage[] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

class FilesInAndOut : public testing::Test {
 public:
  void SetUp() override {
    dir = qmtest::makeTempDir("files");
    // A shared folder: the ordinary user may write in it.
    fs::permissions(dir, fs::perms::all);
    fs::copy_file(sample(), path("doc.pdf"));
    fs::permissions(path("doc.pdf"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override {
    if (!mounted.empty()) ::umount(mounted.c_str());
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir, mounted;
};

struct FileCase {
  const char* name;
  // Makes the files the case needs in dir; returns the arguments, or empty
  // to skip the case (a file kind this machine cannot make).
  std::function<std::vector<std::string>(FilesInAndOut&)> setUp;
  bool ordinaryUser;
  int status;
  const char* line;      // the message line holds this
  const char* input;     // stays byte for byte (a name in dir)
  const char* produced;  // the one name the run adds to dir, or ""
};

TEST_F(FilesInAndOut, EveryKindOfFileGetsOneLineAndLeavesNothingBehind) {
  std::string longName = std::string(246, 'n') + ".pdf";  // 250 bytes
  const FileCase cases[] = {
      {"FIFO as input",
       [](FilesInAndOut& t) {
         ::mkfifo(t.path("in.pdf").c_str(), 0666);
         return std::vector<std::string>{"number", t.path("in.pdf"), t.path("out.pdf")};
       },
       false, 1, "it is a FIFO; the input must be a regular file", "", ""},
      {"FIFO as output",
       [](FilesInAndOut& t) {
         ::mkfifo(t.path("out.pdf").c_str(), 0666);
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("out.pdf")};
       },
       false, 1, "out.pdf: it is a FIFO; only a regular file is replaced", "doc.pdf", ""},
      {"device node as output",
       [](FilesInAndOut& t) {
         // A node of the null device of the test's own, never /dev/null itself.
         if (::mknod(t.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return std::vector<std::string>{};
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("null")};
       },
       false, 1, "null: it is a character device; only a regular file is replaced", "doc.pdf", ""},
      {"link to /dev/zero as input",
       [](FilesInAndOut& t) {
         fs::create_symlink("/dev/zero", t.path("zero.pdf"));
         return std::vector<std::string>{"number", t.path("zero.pdf"), t.path("out.pdf")};
       },
       false, 1, "it is a character device; the input must be a regular file", "", ""},
      {"/dev/urandom as input",
       [](FilesInAndOut& t) {
         return std::vector<std::string>{"number", "/dev/urandom", t.path("out.pdf")};
       },
       false, 1, "/dev/urandom: it is a character device", "", ""},
      {"folder as output",
       [](FilesInAndOut& t) {
         fs::create_directory(t.path("sub"));
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("sub")};
       },
       false, 1, "sub: it is a folder", "doc.pdf", ""},
      {"dangling link as output",
       [](FilesInAndOut& t) {
         fs::create_symlink(t.path("gone/out.pdf"), t.path("link.pdf"));
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("link.pdf")};
       },
       false, 1, "link.pdf: it is a link to", "doc.pdf", ""},
      {"read-only output, ordinary user",
       [](FilesInAndOut& t) {
         qmtest::writeFile(t.path("out.pdf"), "someone else's file");
         fs::permissions(t.path("out.pdf"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("out.pdf")};
       },
       true, 1, "cannot replace", "out.pdf", ""},
      {"read-only input with --replace-input, ordinary user",
       [](FilesInAndOut& t) {
         return std::vector<std::string>{"number", "--replace-input", t.path("doc.pdf")};
       },
       true, 1, "--replace-input needs an input file you may write", "doc.pdf", ""},
      {"ordinary user numbers into a shared folder",
       [](FilesInAndOut& t) {
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("out.pdf")};
       },
       true, 0, nullptr, "doc.pdf", "out.pdf"},
      {"250-byte output name",
       [longName](FilesInAndOut& t) {
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path(longName)};
       },
       false, 0, nullptr, "doc.pdf", longName.c_str()},
      {"250-byte name with --replace-input",
       [longName](FilesInAndOut& t) {
         fs::copy_file(t.path("doc.pdf"), t.path("r" + longName.substr(1)));
         return std::vector<std::string>{"number", "--replace-input", t.path("r" + longName.substr(1))};
       },
       false, 0, nullptr, "doc.pdf", ""},
      {"page-tree kid that is no page",
       [](FilesInAndOut& t) {
         qmtest::writeFile(t.path("in.pdf"), handMadePdf({kPage, "42", kPage}));
         return std::vector<std::string>{"number", t.path("in.pdf"), t.path("out.pdf")};
       },
       false, 0, nullptr, "in.pdf", "out.pdf"},
      // qpdf cannot read the page object at all: it is left out like a kid that is no page.
      {"media box that overflows",
       [](FilesInAndOut& t) {
         qmtest::writeFile(
             t.path("in.pdf"),
             handMadePdf({kPage, kPage, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 99999999999999999999] >>"}));
         return std::vector<std::string>{"number", t.path("in.pdf"), t.path("out.pdf")};
       },
       false, 0, nullptr, "in.pdf", "out.pdf"},
      {"full small file system",
       [](FilesInAndOut& t) {
         fs::create_directory(t.path("small"));
         if (::mount("tmpfs", t.path("small").c_str(), "tmpfs", 0, "size=8k") != 0) return std::vector<std::string>{};
         t.mounted = t.path("small");
         qmtest::writeFile(t.path("small/out.pdf"), "the old file");
         return std::vector<std::string>{"number", t.path("doc.pdf"), t.path("small/out.pdf")};
       },
       false, 1, "cannot write ", "doc.pdf", ""},
      {"annotations forbidden, user password",
       [](FilesInAndOut& t) {
         qmtest::makeEncryptedPdf(t.path("locked.pdf"), qmtest::plainPages(2),
                                  {.userPassword = "user", .ownerPassword = "owner", .mayModifyAnnotations = false});
         return std::vector<std::string>{"number", "--password", "user", t.path("locked.pdf"), t.path("out.pdf")};
       },
       false, 1, "its permissions forbid changing annotations", "locked.pdf", ""},
      {"annotations forbidden, owner password",
       [](FilesInAndOut& t) {
         qmtest::makeEncryptedPdf(t.path("locked.pdf"), qmtest::plainPages(2),
                                  {.userPassword = "user", .ownerPassword = "owner", .mayModifyAnnotations = false});
         return std::vector<std::string>{"number", "--password", "owner", t.path("locked.pdf"), t.path("out.pdf")};
       },
       false, 0, nullptr, "locked.pdf", "out.pdf"},
      {"no pages",
       [](FilesInAndOut& t) {
         qmtest::writeFile(t.path("in.pdf"), handMadePdf({}));
         return std::vector<std::string>{"number", t.path("in.pdf"), t.path("out.pdf")};
       },
       false, 0, "has no pages; nothing was stamped", "in.pdf", "out.pdf"},
      {"stamped before",
       [](FilesInAndOut& t) {
         qmtest::runTool({"number", t.path("doc.pdf"), t.path("once.pdf")});
         return std::vector<std::string>{"number", t.path("once.pdf"), t.path("out.pdf")};
       },
       false, 0, "12 pages already carried a stamp", "once.pdf", "out.pdf"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a fresh folder holding only doc.pdf.
    if (!mounted.empty()) ::umount(mounted.c_str());
    mounted.clear();
    for (const std::string& name : qmtest::namesIn(dir))
      if (name != "doc.pdf") fs::remove_all(path(name));
    if (c.ordinaryUser && !qmtest::canRunAsOrdinaryUser(c.name)) continue;
    std::vector<std::string> args = c.setUp(*this);
    if (args.empty()) {
      std::printf("[ SKIPPED  ] %s: this machine cannot make the file\n", c.name);
      continue;
    }
    std::string input = c.input[0] ? qmtest::readFile(path(c.input)) : "";
    std::vector<std::string> names = qmtest::namesIn(dir);
    std::vector<std::string> smallBefore = mounted.empty() ? std::vector<std::string>{} : qmtest::namesIn(mounted);

    qmtest::RunResult r = qmtest::runToolWith(args, {.cwd = dir, .ordinaryUser = c.ordinaryUser});

    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> lines = qmtest::messageLines(r.err);
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << r.err;
    } else {
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0].rfind("quillmark: ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
    if (c.input[0]) {
      EXPECT_EQ(qmtest::readFile(path(c.input)), input);
    }
    std::vector<std::string> expected = names;
    if (c.produced[0] && std::find(names.begin(), names.end(), c.produced) == names.end()) {
      expected.push_back(c.produced);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(qmtest::namesIn(dir), expected);
    if (c.produced[0]) {
      // A whole PDF ("owner" opens the locked case and is ignored elsewhere).
      EXPECT_NO_THROW(qmtest::readBack(path(c.produced), "owner"));
    }
    if (!mounted.empty()) {
      EXPECT_EQ(qmtest::namesIn(mounted), smallBefore);
      EXPECT_EQ(qmtest::readFile(mounted + "/out.pdf"), "the old file");
      // The message names the target, not a temporary file.
      EXPECT_NE(r.err.find("small/out.pdf: No space left on device"), std::string::npos) << r.err;
    }
  }
}

// A page-tree kid that is no page is left out of the saved tree, with one
// warning; the pages around it carry their stamps.
TEST_F(FilesInAndOut, KidsThatAreNoPagesAreLeftOut) {
  qmtest::writeFile(path("in.pdf"), handMadePdf({kPage, "42", kPage}));
  qmtest::RunResult r = qmtest::runTool({"number", path("in.pdf"), path("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("lists 1 entry that is not a page"), std::string::npos) << r.err;
  EXPECT_EQ(qmtest::qpdfCheck(path("out.pdf")), 0);
  qmtest::Readback back = qmtest::readBack(path("out.pdf"));
  ASSERT_EQ(back.pageCount, 2);
  ASSERT_EQ(back.annots[0].size(), 1u);
  EXPECT_EQ(back.annots[0][0].contents, "1/2");
  ASSERT_EQ(back.annots[1].size(), 1u);
  EXPECT_EQ(back.annots[1][0].contents, "2/2");
}

// A link to a regular file: the file is replaced, the link stays a link.
TEST_F(FilesInAndOut, LinkToARegularFileReplacesItsTargetAndStays) {
  fs::create_directory(path("real"));
  qmtest::writeFile(path("real/out.pdf"), "old");
  fs::create_symlink("real/out.pdf", path("link.pdf"));
  qmtest::RunResult r = qmtest::runTool({"number", path("doc.pdf"), path("link.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(path("link.pdf")));
  EXPECT_EQ(qmtest::readBack(path("real/out.pdf")).pageCount, 12);
  EXPECT_EQ(qmtest::namesIn(path("real")), std::vector<std::string>{"out.pdf"});
}

}  // namespace
