// A signed document stays signed: quillmark saves it incrementally, so the
// signature over the input's bytes still verifies after numbering, a font
// change and a page deletion; --full-save voids it and says so first. The
// signature is made in the test: a self-signed certificate (openssl) in an
// NSS database (certutil, pk12util), put on the document by pdfsig.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;

bool have(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Output and status of a shell command.
int shell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  int status = ::pclose(pipe);
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SignedDocuments : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* program : {"openssl", "certutil", "pk12util", "pdfsig"})
      if (!have(program)) {
        missing = new std::string(program);
        return;
      }
    dir = new std::string(qmtest::makeTempDir("signed"));
    const std::string& d = *dir;
    std::string setup = "cd '" + d +
                        "' && openssl req -x509 -newkey rsa:2048 -keyout key.pem -out cert.pem -days 3650 -nodes "
                        "-subj '/CN=Quillmark Test' && openssl pkcs12 -export -inkey key.pem -in cert.pem -out "
                        "cert.p12 -passout pass:test -name qmtest && mkdir nss && certutil -N -d sql:nss "
                        "--empty-password && pk12util -i cert.p12 -d sql:nss -W test && certutil -M -d sql:nss -n "
                        "qmtest -t CT,C,C";
    std::string out;
    ASSERT_EQ(shell(setup, &out), 0) << out;
    qmtest::FixturePage note;
    note.annots = {"<< /Subtype /FreeText /Rect [100 100 200 140] /Contents (note) /DA (/Helv 12 Tf 0 g) >>"};
    qmtest::FixturePage empty;
    qmtest::makePdf(d + "/plain.pdf", {note, empty, note});
    ASSERT_EQ(shell("cd '" + d + "' && pdfsig -add-signature -nssdir sql:nss -nick qmtest plain.pdf signed.pdf", &out),
              0)
        << out;
  }
  static void TearDownTestSuite() {
    if (dir != nullptr) fs::remove_all(*dir);
    delete dir;
    delete missing;
  }
  void SetUp() override {
    if (missing != nullptr) GTEST_SKIP() << *missing << " is not installed; the signature tests need it";
  }
  static std::string verify(const std::string& file) {
    std::string out;
    shell("cd '" + *dir + "' && pdfsig -nssdir sql:nss '" + file + "'", &out);
    return out;
  }
  static std::string* dir;
  static std::string* missing;
};
std::string* SignedDocuments::dir = nullptr;
std::string* SignedDocuments::missing = nullptr;

TEST_F(SignedDocuments, CommandsSaveIncrementallyAndTheSignatureStaysValid) {
  ASSERT_NE(verify("signed.pdf").find("Signature is Valid."), std::string::npos) << verify("signed.pdf");
  std::string signedBytes = qmtest::readFile(*dir + "/signed.pdf");
  for (const char* command : {"number", "change-font", "delete-unannotated-pages"}) {
    SCOPED_TRACE(command);
    std::string out = *dir + "/" + command + ".pdf";
    std::vector<std::string> args = {command, *dir + "/signed.pdf", out};
    if (std::string(command) == "change-font") args.insert(args.end(), {"--host-dir", *dir});
    qmtest::RunResult r = qmtest::runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The deletion's note on the earlier revision is the one mention of a signature.
    std::string err = r.err;
    const std::string earlier = "quillmark: note: the 1 deleted page is still in the file's earlier revision";
    std::size_t at = err.find(earlier);
    EXPECT_EQ(at != std::string::npos, std::string(command) == "delete-unannotated-pages") << err;
    if (at != std::string::npos) err.erase(at, err.find('\n', at) - at);
    EXPECT_EQ(err.find("signature"), std::string::npos) << r.err;
    std::string bytes = qmtest::readFile(out);
    EXPECT_EQ(bytes.compare(0, signedBytes.size(), signedBytes), 0) << "the signed bytes are not a prefix";
    EXPECT_NE(verify(out).find("Signature is Valid."), std::string::npos) << verify(out);
    EXPECT_EQ(qmtest::qpdfCheck(out), 0);
    // What each command changed is in the newest revision.
    qmtest::Readback back = qmtest::readBack(out);
    if (std::string(command) == "number") {
      ASSERT_EQ(back.pageCount, 3);
      EXPECT_EQ(back.annots[1].back().contents, "2/3");
    }
    if (std::string(command) == "delete-unannotated-pages") {
      EXPECT_EQ(back.pageCount, 2);
    }
  }
  // Numbered, then its pages deleted: a third revision, still valid.
  std::string twice = *dir + "/twice.pdf";
  qmtest::RunResult r = qmtest::runTool({"delete-unannotated-pages", *dir + "/number.pdf", twice});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(verify(twice).find("Signature is Valid."), std::string::npos) << verify(twice);
}

TEST_F(SignedDocuments, FullSaveWarnsThenVoidsTheSignature) {
  std::string out = *dir + "/full.pdf";
  qmtest::RunResult r = qmtest::runTool({"number", "--full-save", *dir + "/signed.pdf", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quillmark: warning: " + *dir + "/signed.pdf carries a digital signature that a full save voids\n");
  EXPECT_EQ(verify(out).find("Signature is Valid."), std::string::npos) << verify(out);
}

}  // namespace

namespace {

// Where an update cannot be appended soundly, --incremental refuses with one
// line and writes nothing.
TEST(IncrementalSave, RefusedWhereAnUpdateCannotFollowTheFile) {
  std::string dir = qmtest::makeTempDir("incremental-refused");
  qmtest::writeFile(dir + "/repaired.pdf", qmtest::recoverablePdfBytes());
  qmtest::makeEncryptedPdf(dir + "/locked.pdf", qmtest::plainPages(1),
                           qmtest::FixtureLock{.userPassword = "", .ownerPassword = "owner", .aes128 = true});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"repaired file", {"number", "--incremental", dir + "/repaired.pdf", dir + "/out.pdf"}, 1, "had to repair"},
      {"encrypted file", {"number", "--incremental", dir + "/locked.pdf", dir + "/out.pdf"}, 1, "encrypted"},
      {"both kinds asked for",
       {"number", "--incremental", "--full-save", dir + "/locked.pdf", dir + "/out.pdf"},
       2,
       "--full-save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::RunResult r = qmtest::runTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out.pdf"));
  }
  fs::remove_all(dir);
}

}  // namespace
