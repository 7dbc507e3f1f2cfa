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

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <tuple>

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

// Signed inputs of every cross-reference form, the signature field listed
// in the form or only among the page's widgets, through chains of writing
// commands with default options, each on the output of the one before: after
// every step the signature verifies, qpdf finds nothing to repair, and the
// other readers read the newest revision.
struct SignedInput {
  const char* name;
  qmtest::XrefForm form;
  bool fieldOnlyInAnnots;
};
const SignedInput kSignedInputs[] = {
    {"Table", qmtest::XrefForm::kTable, false},          {"TableAnnots", qmtest::XrefForm::kTable, true},
    {"Stream", qmtest::XrefForm::kStream, false},        {"StreamAnnots", qmtest::XrefForm::kStream, true},
    {"Hybrid", qmtest::XrefForm::kHybrid, false},        {"HybridAnnots", qmtest::XrefForm::kHybrid, true},
    {"Linearized", qmtest::XrefForm::kLinearized, false}, {"LinearAnnots", qmtest::XrefForm::kLinearized, true},
};
// Each command once at every depth.
struct Chain {
  const char* name;
  std::vector<std::string> commands;
};
const Chain kChains[] = {
    {"Number", {"number", "remove-tagged", "delete-unannotated-pages"}},
    {"Remove", {"remove-tagged", "delete-unannotated-pages", "change-font"}},
    {"Delete", {"delete-unannotated-pages", "change-font", "number"}},
    {"Font", {"change-font", "number", "remove-tagged"}},
};

// Whether the signature field of a signed file is one of the form's fields.
bool formListsSignature(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
  if (!fields.isArray()) return false;
  for (QPDFObjectHandle field : fields.getArrayAsVector())
    if (field.getKey("/FT").isName() && field.getKey("/FT").getName() == "/Sig") return true;
  return false;
}

class SignedChains : public SignedDocuments,
                     public testing::WithParamInterface<std::tuple<SignedInput, Chain>> {};

TEST_P(SignedChains, StaySigned) {
  const auto& [input, chain] = GetParam();
  std::string base = *dir + "/" + input.name + "-" + chain.name;
  std::string plain = base + "-plain.pdf", unsignedInput = base + "-unsigned.pdf", step = base + "-0.pdf";
  qmtest::makeEditFixture(plain);
  if (input.fieldOnlyInAnnots) {
    // A form in the catalog's own dictionary: the signer then puts its
    // field only in the page's /Annots.
    QPDF q;
    q.processFile(plain.c_str());
    q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
    QPDFWriter w(q, (plain + ".form").c_str());
    w.setStaticID(true);
    w.write();
    fs::rename(plain + ".form", plain);
  }
  qmtest::rewriteAs(plain, unsignedInput, input.form);
  // The signer changes a catalog that an object stream holds.
  if (input.fieldOnlyInAnnots && (input.form == qmtest::XrefForm::kStream || input.form == qmtest::XrefForm::kHybrid))
    qmtest::appendCatalogUpdate(unsignedInput);
  std::string out;
  ASSERT_EQ(shell("cd '" + *dir + "' && pdfsig -add-signature -nssdir sql:nss -nick qmtest '" + unsignedInput + "' '" +
                      step + "'",
                  &out),
            0)
      << out;
  ASSERT_EQ(formListsSignature(step), !input.fieldOnlyInAnnots);
  for (std::size_t k = 0; k < chain.commands.size(); ++k) {
    const std::string& command = chain.commands[k];
    SCOPED_TRACE("step " + std::to_string(k + 1) + ": " + command);
    std::string next = base + "-" + std::to_string(k + 1) + ".pdf";
    std::vector<std::string> args = {command, step, next};
    if (command == "change-font") args.insert(args.begin() + 1, {"--host-dir", *dir});
    qmtest::RunResult r = qmtest::runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("saving " + step + " in full"), std::string::npos) << r.err;
    std::string before = qmtest::readFile(step), after = qmtest::readFile(next);
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input is not a prefix of the output";
    EXPECT_NE(verify(next).find("Signature is Valid."), std::string::npos) << verify(next);
    EXPECT_EQ(qmtest::qpdfCheck(next), 0);
    EXPECT_EQ(qmtest::otherReadersProblems(next), "");
    step = next;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SignedChains,
                         testing::Combine(testing::ValuesIn(kSignedInputs), testing::ValuesIn(kChains)),
                         [](const testing::TestParamInfo<std::tuple<SignedInput, Chain>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
