// PDF fixtures for the document, numbering and tool tests: small files made
// with qpdf or by hand, and reading a saved file back with qpdf directly
// (never through the host).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

struct FixturePage {
  std::array<double, 4> mediaBox{0, 0, 612, 792};
  std::optional<std::array<double, 4>> cropBox;
  int rotate = 0;
  // Each entry goes into /Annots as it is written here, e.g. "null" or
  // "<< /Subtype /Text /Rect [0 0 10 10] >>"; a dictionary is made an
  // indirect object unless it starts with "direct:".
  std::vector<std::string> annots;
};
// A PDF with the pages, a line of text on each, written to path.
void makePdf(const std::string& path, const std::vector<FixturePage>& pages);
inline std::vector<FixturePage> plainPages(int n) { return std::vector<FixturePage>(static_cast<std::size_t>(n)); }

// How makeEncryptedPdf locks a fixture. The owner password opens it with
// every right; the user password (empty: none needed) with the rights below.
struct FixtureLock {
  std::string userPassword;
  std::string ownerPassword;
  bool aes128 = false;               // AES-128 (revision 4) instead of AES-256 (revision 6)
  bool mayModifyAnnotations = true;  // annotations and form fields
  bool mayModifyOther = true;
  bool mayExtract = true;
  bool mayAssemble = true;
  bool mayPrint = true;
};
// makePdf's document, encrypted.
void makeEncryptedPdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureLock& lock);

// A PDF written by hand from its objects (object i + 1 is objects[i]; object
// 1 is the catalog), with a correct cross-reference table: for documents
// qpdf's writer would not make.
std::string rawPdf(const std::vector<std::string>& objects);

// A PDF hex string of the bytes.
std::string hexString(const std::string& bytes);

// One page's readable one-page PDF, written by hand with a startxref that points nowhere:
// qpdf repairs it with warnings.
std::string recoverablePdfBytes();
// A header and nothing qpdf can rebuild a document from.
std::string unrecoverablePdfBytes();

// An annotation as qpdf reads it from a saved file.
struct AnnotInfo {
  std::string subtype;
  std::string contents;
  std::string title;
  long long flags = -1;
  std::vector<double> rect;
  bool hasAppearance = false;     // /AP /N is a stream
  std::string appearanceContent;  // its data
};
struct Readback {
  int pageCount = 0;
  std::vector<std::vector<AnnotInfo>> annots;  // per page; non-dictionary entries are skipped
};
Readback readBack(const std::string& path, const std::string& password = std::string());

// The corpus of real PDF files: $QM_CORPUS_DIR when set (chosen is then
// true), else `fallback`.
std::string corpusFolder(const std::string& fallback, bool& chosen);
// The passwords its manifest.tsv names, by file name (the ninth column).
std::map<std::string, std::string> corpusPasswords(const std::string& corpus);

// Exit status of `qpdf --check FILE` (0: no errors, 3: warnings).
int qpdfCheck(const std::string& path);

}  // namespace qmtest
