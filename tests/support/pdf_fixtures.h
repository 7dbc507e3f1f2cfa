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
  bool rc4 = false;                  // 128-bit RC4 (revision 3) instead of AES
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

// The cross-reference forms a writer meets in the files it updates.
enum class XrefForm {
  kTable,
  kStream,      // a stream, with object streams
  kHybrid,      // a table for the plain objects and, named by /XRefStm, a stream for those in object streams
  kLinearized,  // linearized, with object streams
};
// Writes the PDF at `in` to `out` again with qpdf, in that form.
void rewriteAs(const std::string& in, const std::string& out, XrefForm form);

// A document every writing command changes, and with what a page deletion
// has to mend: page 1 holds a note and a link to page 3, page 2 a stamp
// titled "aPage" with its pop-up, page 3 nothing, page 4 a note; page
// labels, a named destination and an outline item show page 3. The
// catalog holds nothing else a deletion changes, so the labels alone mark it
// changed.
void makeEditFixture(const std::string& path);

// Appends an update, in the form of the file's newest section, that holds
// the catalog unchanged as an object of its own, outside any object stream.
void appendCatalogUpdate(const std::string& path);

// The document a file's newest revision shows, as text that two files share
// exactly when they hold the same objects with the same values, whatever
// their numbers: every object reachable from the trailer's /Root and /Info,
// numbered in the order a walk meets them (dictionary keys sorted), streams
// with their raw data and without /Length. A reference to a missing object
// reads as null, as qpdf reads it.
std::string documentText(const std::string& path);

// The entries of a file's newest cross-reference section (a table or a
// stream), by object number; throws when it cannot be read.
struct XrefEntry {
  bool free = false;
  int gen = 0;  // the generation; for an object in an object stream, 0
};
std::map<int, XrefEntry> newestSection(const std::string& path);

// The entries of a file's every section as qpdf resolves them: the
// generation of each object in use, by number.
std::map<int, int> generationsInUse(const std::string& path);

// What mutool, pdfinfo, pikepdf and pypdf (strict) say about a file they
// cannot read cleanly, every page and its annotations touched; empty when
// all four read it. Names a reader that is missing.
std::string otherReadersProblems(const std::string& path);

}  // namespace qmtest
