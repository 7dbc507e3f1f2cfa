/*
 * Builds the PDFs that tests open and reads PDFs back into plain values or text that can be
 * compared. Simple fixtures go through buildPdf and a QPDFWriter, while rawPdf, hybridFrom and
 * appendCatalogUpdate assemble bytes by hand, so their cross-reference offsets must be taken from
 * the output string as it grows. lastStartxref finds the newest revision for the routines that
 * work on the raw bytes. DocumentWalk renders a document without its object numbers, and
 * otherReadersProblems asks independent programs for their view of a file.
 */
#include "tests/support/pdf_fixtures.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <stdexcept>

namespace qmtest {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {
// Coordinates are rounded to two decimals, so 10.126 is written as 10.13.
QPDFObjectHandle box(const std::array<double, 4>& b) {
  return QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{QPDFObjectHandle::newReal(b[0], 2), QPDFObjectHandle::newReal(b[1], 2),
                                    QPDFObjectHandle::newReal(b[2], 2), QPDFObjectHandle::newReal(b[3], 2)});
}

// makePdf's document, in q.
void buildPdf(QPDF& q, const std::vector<FixturePage>& pages) {
  q.emptyPDF();
  // One indirect font object, which the resources of each page refer to.
  QPDFObjectHandle font = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper doc(q);
  int n = 0;
  for (const FixturePage& fixture : pages) {
    ++n;
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", box(fixture.mediaBox));
    if (fixture.cropBox) page.replaceKey("/CropBox", box(*fixture.cropBox));
    if (fixture.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(fixture.rotate));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    // Text in the middle of the box, away from the top-left corner.
    double x = (fixture.mediaBox[0] + fixture.mediaBox[2]) / 2 - 60,
           y = (fixture.mediaBox[1] + fixture.mediaBox[3]) / 2;
    // A box of [0 0 612 792] puts the text at x = 306 - 60 = 246 and y = 396.
    std::ostringstream text;
    text << "BT /F1 14 Tf " << x << ' ' << y << " Td (Fixture page " << n << ") Tj ET";
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, text.str()));
    if (!fixture.annots.empty()) {
      QPDFObjectHandle annots = QPDFObjectHandle::newArray();
      for (const std::string& a : fixture.annots) {
        // An annotation text takes one of three forms: a reference such as "5 0 R", a dictionary
        // that becomes an indirect object, or a dictionary after "direct:" that is written inside
        // the /Annots array itself.
        bool direct = a.rfind("direct:", 0) == 0;
        int id = 0, gen = 0;
        char r = 0;
        // A dictionary text starts with "<<", so the first %d already fails and the text is parsed
        // instead. A reference must name an object that is already in q.
        QPDFObjectHandle obj = std::sscanf(a.c_str(), "%d %d %c", &id, &gen, &r) == 3 && r == 'R'
                                   ? q.getObject(id, gen)
                                   : QPDFObjectHandle::parse(&q, direct ? a.substr(7) : a);
        if (obj.isDictionary() && !direct) obj = q.makeIndirectObject(obj);
        annots.appendItem(obj);
      }
      page.replaceKey("/Annots", annots);
    }
    // false adds the page after the last one, which keeps the order of the fixtures.
    doc.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  }
}
}  // namespace

void makePdf(const std::string& path, const std::vector<FixturePage>& pages) {
  QPDF q;
  buildPdf(q, pages);
  QPDFWriter w(q, path.c_str());
  // A fixed /ID keeps it from changing between runs, so equal pages give equal bytes.
  w.setStaticID(true);
  w.write();
}

// rc4 wins if both flags are set; with neither, the file gets revision 6, which is AES-256.
// mayModifyAnnotations is passed twice, for annotating and for filling in forms, so a lock cannot
// allow one without the other. The /ID is not fixed here, unlike in makePdf.
void makeEncryptedPdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureLock& lock) {
  QPDF q;
  buildPdf(q, pages);
  QPDFWriter w(q, path.c_str());
  qpdf_r3_print_e print = lock.mayPrint ? qpdf_r3p_full : qpdf_r3p_none;
  // Accessibility extraction stays allowed: newer revisions always grant it.
  if (lock.rc4)
    w.setR3EncryptionParametersInsecure(lock.userPassword.c_str(), lock.ownerPassword.c_str(), true, lock.mayExtract,
                                        lock.mayAssemble, lock.mayModifyAnnotations, lock.mayModifyAnnotations,
                                        lock.mayModifyOther, print);
  else if (lock.aes128)
    w.setR4EncryptionParametersInsecure(lock.userPassword.c_str(), lock.ownerPassword.c_str(), true, lock.mayExtract,
                                        lock.mayAssemble, lock.mayModifyAnnotations, lock.mayModifyAnnotations,
                                        lock.mayModifyOther, print, true, true);
  else
    w.setR6EncryptionParameters(lock.userPassword.c_str(), lock.ownerPassword.c_str(), true, lock.mayExtract,
                                lock.mayAssemble, lock.mayModifyAnnotations, lock.mayModifyAnnotations,
                                lock.mayModifyOther, print, true);
  w.write();
}

// A PDF from its objects (object i + 1 is objects[i]; object 1 is the
// catalog), with a correct cross-reference table.
std::string rawPdf(const std::vector<std::string>& objects) {
  // The comment with bytes above 7F marks the file as binary for programs that move it around.
  // These two lines take 9 + 6 bytes, so object 1 starts at offset 15.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset points at its "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Entry 0 heads the list of free objects, so the table and /Size count one more than the objects
  // given.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[24];
    // A table entry must be exactly 20 bytes, because readers seek by multiplication; the space
    // before the newline fills the two-byte line end. Object 1 gives "0000000015 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string hexString(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "<";
  // The loop variable is unsigned because a signed char from 80 upwards would give a negative
  // index after the shift. E9 becomes "E9", and an empty string gives "<>".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + ">";
}

std::string recoverablePdfBytes() {
  // The table and its offsets are right, but startxref points to 9999, past the end of these few
  // hundred bytes. A reader has to find the table or the objects by scanning.
  return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] "
         "/Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\nxref\n0 "
         "4\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \ntrailer\n<< /Size 4 "
         "/Root 1 0 R >>\nstartxref\n9999\n%%EOF\n";
}

// It has a header and an end mark but no object, table or trailer, so a scan finds nothing to
// rebuild from.
std::string unrecoverablePdfBytes() { return "%PDF-1.4\nthis is not really a pdf at all\n%%EOF\n"; }

Readback readBack(const std::string& path, const std::string& password) {
  QPDF q;
  // Keeps qpdf from printing warnings into the test output when the file is damaged.
  q.setSuppressWarnings(true);
  q.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
  Readback r;
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  r.pageCount = static_cast<int>(pages.size());
  for (QPDFObjectHandle& page : pages) {
    std::vector<AnnotInfo> list;
    QPDFObjectHandle annots = page.getKey("/Annots");
    // A page without an /Annots array skips the loop but still adds its empty list below, so
    // r.annots[i] belongs to page i.
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      // Skipped items take no place in the list, so an index here can be lower than the one in
      // /Annots. For dictionaries, a missing key reads as null, fails the type tests below and
      // leaves the field at its default.
      if (!a.isDictionary()) continue;
      AnnotInfo info;
      if (a.getKey("/Subtype").isName()) info.subtype = a.getKey("/Subtype").getName();
      if (a.getKey("/Contents").isString()) info.contents = a.getKey("/Contents").getStringValue();
      if (a.getKey("/T").isString()) info.title = a.getKey("/T").getStringValue();
      if (a.getKey("/F").isInteger()) info.flags = a.getKey("/F").getIntValue();
      QPDFObjectHandle rect = a.getKey("/Rect");
      // Items that are not numbers are dropped, so a malformed /Rect can leave fewer than four
      // values.
      for (int k = 0; rect.isArray() && k < rect.getArrayNItems(); ++k)
        if (rect.getArrayItem(k).isNumber()) info.rect.push_back(rect.getArrayItem(k).getNumericValue());
      QPDFObjectHandle ap = a.getKey("/AP");
      if (ap.isDictionary() && ap.getKey("/N").isStream()) {
        info.hasAppearance = true;
        // Generalized decoding undoes general-purpose filters such as Flate, so tests see the
        // drawing operators and not compressed bytes.
        std::shared_ptr<Buffer> data = ap.getKey("/N").getStreamData(qpdf_dl_generalized);
        info.appearanceContent.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      }
      list.push_back(info);
    }
    r.annots.push_back(list);
  }
  return r;
}

std::string corpusFolder(const std::string& fallback, bool& chosen) {
  const char* named = std::getenv("QM_CORPUS_DIR");
  // A variable that is set but empty counts as not set.
  chosen = named != nullptr && *named != '\0';
  return chosen ? named : fallback;
}

std::map<std::string, std::string> corpusPasswords(const std::string& corpus) {
  std::map<std::string, std::string> out;
  std::istringstream manifest(readFile(corpus + "/manifest.tsv"));
  std::string line;
  std::getline(manifest, line);  // the heading
  while (std::getline(manifest, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    // The first field is the key and the ninth the password. The size test is needed because
    // getline yields no field after a trailing tab: "a", tab, "b", tab gives two fields, not
    // three.
    if (fields.size() >= 9 && !fields[8].empty()) out[fields[0]] = fields[8];
  }
  return out;
}

int qpdfCheck(const std::string& path) {
  // The path stands in single quotes for the shell, so it must not contain one itself. qpdf exits
  // with 0 only without errors and warnings; if it is not installed, the shell's 127 is returned,
  // which also reads as a failure.
  std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Exit status of a shell command; what it printed on both streams in out.
int shell(const std::string& command, std::string& out) {
  // The braces make 2>&1 cover the whole command. The newline before the closing brace ends the
  // command even when its last line is the terminator of a here-document, which must stand alone.
  // Output is added to out, so callers that reuse the string clear it first.
  FILE* pipe = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// command -v looks the name up without running the program.
bool have(const char* program) {
  std::string out;
  return shell(std::string("command -v ") + program + " >/dev/null", out) == 0;
}

// The newest revision's startxref.
long long lastStartxref(const std::string& bytes) {
  // Each incremental update appends its own startxref, so the last one counts. The 9 skips the
  // word itself; stoll then skips the line end and stops after the digits.
  std::size_t at = bytes.rfind("startxref");
  if (at == std::string::npos) throw std::runtime_error("no startxref");
  return std::stoll(bytes.substr(at + 9));
}

// A hybrid file made from qpdf's file with object streams: qpdf writes its
// cross-reference stream last, so the bytes before it are kept and followed
// by a stream of the objects in object streams and a table of the others.
std::string hybridFrom(const std::string& path) {
  std::string bytes = readFile(path);
  long long streamAt = lastStartxref(bytes);
  // The stream's object header starts at this offset, so "12 0 obj" gives 12.
  int self = std::stoi(bytes.substr(static_cast<std::size_t>(streamAt)));
  QPDF q;
  q.processFile(path.c_str());
  std::string root = q.getTrailer().getKey("/Root").unparse();
  std::string id = q.getTrailer().getKey("/ID").unparse();
  int size = self + 1;
  std::map<int, std::pair<int, long long>> plain;  // number: generation, offset
  std::string data, index;
  for (const auto& [og, e] : q.getXRefTable()) {
    size = std::max(size, og.getObj() + 1);
    // Type 1 entries are objects at a file offset, type 2 entries objects inside an object stream.
    // The old cross-reference stream is left out because its number is given to the new one below.
    if (e.getType() == 1 && og.getObj() != self) plain[og.getObj()] = {og.getGen(), e.getOffset()};
    if (e.getType() != 2) continue;
    // The fields are big-endian, in the widths of /W [1 4 2]: type, number of the object stream,
    // index within it. Index 5 in stream 300 gives 02 00 00 01 2C 00 05.
    unsigned char entry[7] = {2,
                              static_cast<unsigned char>(e.getObjStreamNumber() >> 24),
                              static_cast<unsigned char>(e.getObjStreamNumber() >> 16),
                              static_cast<unsigned char>(e.getObjStreamNumber() >> 8),
                              static_cast<unsigned char>(e.getObjStreamNumber()),
                              static_cast<unsigned char>(e.getObjStreamIndex() >> 8),
                              static_cast<unsigned char>(e.getObjStreamIndex())};
    data.append(reinterpret_cast<const char*>(entry), sizeof entry);
    // Each object is its own /Index range of length 1. data and index grow in the same pass, which
    // keeps each entry matched to its number.
    index += std::to_string(og.getObj()) + " 1 ";
  }
  // Nothing before the cut moves, so the offsets collected above stay valid.
  std::string out = bytes.substr(0, static_cast<std::size_t>(streamAt));
  // The new stream begins where the old one did. Its offset goes into plain so that the table
  // lists it, and /XRefStm takes it from there too.
  plain[self] = {0, static_cast<long long>(out.size())};
  out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" +
         index + "] /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  long long tableAt = static_cast<long long>(out.size());
  // The table lists only the plain objects: an entry there for an object in
  // an object stream, even a free one, would hide the stream's entry.
  out += "xref\n0 1\n0000000000 65535 f\r\n";
  char line[32];
  // Each round writes one run of consecutive numbers as a subsection: objects 1, 2, 3 and 7 give
  // "1 3" with three entries, then "7 1" with one.
  for (auto it = plain.begin(); it != plain.end();) {
    auto end = it;
    int count = 0;
    while (end != plain.end() && end->first == it->first + count) ++end, ++count;
    out += std::to_string(it->first) + " " + std::to_string(count) + "\n";
    for (; it != end; ++it) {
      std::snprintf(line, sizeof line, "%010lld %05d n\r\n", it->second.second, it->second.first);
      out += line;
    }
  }
  // A reader that knows /XRefStm finds the objects in object streams through it; startxref itself
  // points at the table.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " /ID " + id + " /XRefStm " +
         std::to_string(plain[self].second) + " >>\nstartxref\n" + std::to_string(tableAt) + "\n%%EOF\n";
  return out;
}

// The text of a value: indirect objects by the number the walk gave them.
class DocumentWalk {
 public:
  // Numbers are given in the order of first sight, starting at 0, and match the positions in
  // queue_. Two files that differ just in object numbering therefore give the same text. An object
  // already seen is not queued again, so cycles such as /Parent and /Kids end.
  std::string value(QPDFObjectHandle o) {
    // Tested before isIndirect, so a reference to a null or absent object reads the same as a
    // direct null and takes no number.
    if (o.isNull()) return "null";
    if (o.isIndirect()) {
      auto [it, fresh] = numbers_.emplace(o.getObjGen(), static_cast<int>(numbers_.size()));
      if (fresh) queue_.push_back(o);
      return "#" + std::to_string(it->second);
    }
    return direct(o);
  }
  // Call this after value() has put the starting objects into the queue.
  std::string rest() {
    std::string out;
    // direct() can add to queue_ during the loop, so the size is read anew each round and the
    // handle is copied: growth would leave a reference dangling.
    for (std::size_t k = 0; k < queue_.size(); ++k) {
      QPDFObjectHandle o = queue_[k];
      out += "#" + std::to_string(k) + " = " + direct(o);
      if (o.isStream()) {
        // The stored bytes are taken undecoded, so the same content compressed in another way
        // gives a different text.
        std::shared_ptr<Buffer> data = o.getRawStreamData();
        out += " stream " + std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      }
      out += "\n";
    }
    return out;
  }

 private:
  std::string direct(QPDFObjectHandle o) {
    if (o.isStream()) return dictionary(o.getDict(), true);
    if (o.isDictionary()) return dictionary(o, false);
    if (o.isArray()) {
      std::string out = "[";
      for (const QPDFObjectHandle& item : o.getArrayAsVector()) out += " " + value(item);
      return out + " ]";
    }
    return o.unparseResolved();
  }
  std::string dictionary(QPDFObjectHandle d, bool stream) {
    std::string out = "<<";
    for (const std::string& key : d.getKeys()) {
      QPDFObjectHandle v = d.getKey(key);
      // /Length can be an indirect object in one file and a plain number in another, and would
      // shift the numbering. A null value means the same as a missing key in PDF.
      if ((stream && key == "/Length") || v.isNull()) continue;
      out += " " + key + " " + value(v);
    }
    return out + " >>";
  }
  std::map<QPDFObjGen, int> numbers_;
  std::vector<QPDFObjectHandle> queue_;
};

}  // namespace

void makeEditFixture(const std::string& path) {
  FixturePage note;
  note.annots = {"<< /Type /Annot /Subtype /FreeText /Rect [100 100 220 140] /Contents (a note) "
                 "/DA (/Helv 12 Tf 0 g) /RC (<body><p style=\"font-family:Helvetica\">a note</p></body>) >>"};
  FixturePage first = note;
  first.annots.push_back("<< /Type /Annot /Subtype /Link /Rect [300 300 340 320] /Border [0 0 0] >>");
  FixturePage stamp;
  stamp.annots = {"<< /Type /Annot /Subtype /FreeText /T (aPage) /Rect [20 750 80 770] /Contents (2/4) "
                  "/DA (/Helv 10 Tf 0 g) >>"};
  QPDF q;
  // Page 1 has a note and a link, page 2 the tagged annotation, page 3 is blank and page 4 has a
  // note again. The indices below count from 0.
  buildPdf(q, {first, stamp, FixturePage(), note});
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  auto show = [&](int page) {
    return QPDFObjectHandle::newArray({pages[static_cast<std::size_t>(page)], QPDFObjectHandle::newName("/Fit")});
  };
  // Item 1 is the link because it was pushed after the note. The annotations are indirect objects,
  // so the change reaches the document through this handle.
  pages[0].getKey("/Annots").getArrayItem(1).replaceKey("/Dest", show(2));
  QPDFObjectHandle tagged = pages[1].getKey("/Annots").getArrayItem(0);
  QPDFObjectHandle popup = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Popup /Rect [80 700 200 760] /Open false >>"));
  // The popup and its annotation refer to each other, and the popup is listed in the page's
  // /Annots as well: copying or deleting the page meets a cycle.
  popup.replaceKey("/Parent", tagged);
  tagged.replaceKey("/Popup", popup);
  pages[1].getKey("/Annots").appendItem(popup);
  QPDFObjectHandle root = q.getRoot();
  // The keys are page indices: pages 1 and 2 are labelled "1" and "2", page 3 starts again in
  // lower-case roman as "i", and page 4 has a prefix but no number style, so its label is "A-".
  root.replaceKey("/PageLabels", q.makeIndirectObject(QPDFObjectHandle::parse(
                                     "<< /Nums [0 << /S /D >> 2 << /S /r >> 3 << /P (A-) /St 4 >>] >>")));
  // Keys of a name tree must be in ascending order, so "blank" stands before "last".
  QPDFObjectHandle names = QPDFObjectHandle::newArray(
      {QPDFObjectHandle::newString("blank"), show(2), QPDFObjectHandle::newString("last"), show(3)});
  QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
  dests.replaceKey("/Names", names);
  QPDFObjectHandle nameTrees = QPDFObjectHandle::newDictionary();
  nameTrees.replaceKey("/Dests", q.makeIndirectObject(dests));
  root.replaceKey("/Names", nameTrees);
  QPDFObjectHandle outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
  QPDFObjectHandle item = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Blank page) >>"));
  item.replaceKey("/Parent", outlines);
  item.replaceKey("/Dest", show(2));
  // With a single item, /First and /Last are the same object and it needs no /Prev or /Next.
  outlines.replaceKey("/First", item);
  outlines.replaceKey("/Last", item);
  root.replaceKey("/Outlines", outlines);
  QPDFWriter w(q, path.c_str());
  w.setStaticID(true);
  w.write();
}

void rewriteAs(const std::string& in, const std::string& out, XrefForm form) {
  QPDF q;
  q.processFile(in.c_str());
  // The hybrid form needs two steps: qpdf writes a file with object streams under a side name,
  // then hybridFrom turns its bytes into the result.
  std::string target = form == XrefForm::kHybrid ? out + ".stream" : out;
  QPDFWriter w(q, target.c_str());
  w.setStaticID(true);
  // Object streams force a cross-reference stream. kTable leaves qpdf's default, which preserves
  // the input's object streams, so the input must have none for a table to come out.
  if (form != XrefForm::kTable) w.setObjectStreamMode(qpdf_o_generate);
  if (form == XrefForm::kLinearized) w.setLinearization(true);
  w.write();
  if (form == XrefForm::kHybrid) {
    writeFile(out, hybridFrom(target));
    std::remove(target.c_str());
  }
}

// Adds a revision that repeats the catalog unchanged under its own number. The old bytes stay as
// they are, and /Prev links the new section to the one before. The new entry is written with
// generation 0, so the catalog must have that generation.
void appendCatalogUpdate(const std::string& path) {
  std::string bytes = readFile(path);
  long long prev = lastStartxref(bytes);
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  int size = trailer.getKey("/Size").getIntValueAsInt();
  std::string keys = " /Root " + root.unparse() + " /ID " + trailer.getKey("/ID").unparse() + " /Prev " +
                     std::to_string(prev);
  std::string out = bytes + "\n";
  long long catalogAt = static_cast<long long>(out.size());
  // Cutting the last two characters turns "1 0 R" into "1 0", the start of the object header.
  out += root.unparse().substr(0, root.unparse().size() - 2) + " obj\n" + root.unparseResolved() + "\nendobj\n";
  long long xrefAt = static_cast<long long>(out.size());
  char entry[32];
  // The new section takes the form of the previous one. A table adds no object, so /Size stays the
  // same.
  if (bytes.compare(static_cast<std::size_t>(prev), 4, "xref") == 0) {
    std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", catalogAt);
    out += "xref\n0 1\n0000000000 65535 f\r\n" + std::to_string(root.getObjectID()) + " 1\n" + entry +
           "trailer\n<< /Size " + std::to_string(size) + keys + " >>\n";
  } else {
    std::string data;
    // The order must follow /Index: first the catalog, then the stream's own entry. The stream
    // takes the next free number, so with /Size 12 and catalog 1, /Index is [1 1 12 1] and /Size
    // becomes 13.
    for (long long v : {catalogAt, xrefAt}) {
      const unsigned char e[] = {1, static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0, 0};
      data.append(reinterpret_cast<const char*>(e), sizeof e);
    }
    out += std::to_string(size) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size + 1) + " /Index [" +
           std::to_string(root.getObjectID()) + " 1 " + std::to_string(size) + " 1] /W [1 4 2]" + keys +
           " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  out += "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  writeFile(path, out);
}

std::string documentText(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  DocumentWalk walk;
  // These calls queue the catalog and the info dictionary, so they must come before rest(). Other
  // trailer keys such as /ID are not followed, and objects reachable from neither root do not
  // appear.
  std::string head = "/Root " + walk.value(q.getTrailer().getKey("/Root")) + " /Info " +
                     walk.value(q.getTrailer().getKey("/Info")) + "\n";
  return head + walk.rest();
}

// Reads just the section that the last startxref points at, without following /Prev or /XRefStm.
// Each number maps to whether its entry is free and to its generation.
std::map<int, XrefEntry> newestSection(const std::string& path) {
  std::string bytes = readFile(path);
  std::size_t at = static_cast<std::size_t>(lastStartxref(bytes));
  std::map<int, XrefEntry> out;
  if (bytes.compare(at, 4, "xref") == 0) {
    std::istringstream in(bytes.substr(at + 4));
    std::string word;
    while (in >> word && word != "trailer") {
      // word is the first number of a subsection here: "3 2" fills entries 3 and 4 from the next
      // two lines.
      int start = std::stoi(word), count = 0;
      in >> count;
      for (int i = 0; i < count; ++i) {
        std::string offset, gen, type;
        in >> offset >> gen >> type;
        out[start + i] = XrefEntry{type == "f", std::stoi(gen)};
      }
    }
    return out;
  }
  int number = 0, gen = 0;
  if (std::sscanf(bytes.c_str() + at, "%d %d obj", &number, &gen) != 2)
    throw std::runtime_error("the newest startxref of " + path + " points at neither a table nor a stream");
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle stream = q.getObjectByID(number, gen);
  QPDFObjectHandle dict = stream.getDict();
  std::vector<int> w;
  for (QPDFObjectHandle x : dict.getKey("/W").getArrayAsVector()) w.push_back(x.getIntValueAsInt());
  std::vector<int> index;
  if (dict.getKey("/Index").isArray())
    for (QPDFObjectHandle x : dict.getKey("/Index").getArrayAsVector()) index.push_back(x.getIntValueAsInt());
  else
    index = {0, dict.getKey("/Size").getIntValueAsInt()};
  std::shared_ptr<Buffer> data = stream.getStreamData();
  const unsigned char* p = data->getBuffer();
  std::size_t left = data->getSize();
  // Reads one big-endian field and moves p on: 01 2C gives 300. A width of 0 means that the field
  // is not stored, so the fallback applies. left stops the reading at the end of short data.
  auto field = [&](int width, long long fallback) {
    if (width == 0) return fallback;
    long long v = 0;
    for (int b = 0; b < width && left > 0; ++b, --left) v = (v << 8) | *p++;
    return v;
  };
  for (std::size_t k = 0; k + 1 < index.size(); k += 2)
    for (int i = 0; i < index[k + 1]; ++i) {
      long long type = field(w[0], 1);
      // Read for its side effect alone, to step over the field.
      field(w[1], 0);
      long long third = field(w[2], 0);
      // For type 2 the third field is an index within the object stream, and objects stored there
      // have generation 0.
      out[index[k] + i] = XrefEntry{type == 0, type == 2 ? 0 : static_cast<int>(third)};
    }
  return out;
}

// Uses qpdf's merged table, so older revisions count too, unlike in newestSection. Free entries
// are left out.
std::map<int, int> generationsInUse(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  std::map<int, int> out;
  for (const auto& [og, e] : q.getXRefTable())
    if (e.getType() == 1 || e.getType() == 2) out[og.getObj()] = og.getGen();
  return out;
}

std::string otherReadersProblems(const std::string& path) {
  std::string problems;
  for (const char* program : {"mutool", "pdfinfo"})
    if (!have(program)) problems += std::string(program) + " is not installed\n";
  // A missing program is reported as a problem, so the check cannot pass without having run.
  if (!problems.empty()) return problems;
  std::string out;
  int status = shell("mutool draw -o /dev/null '" + path + "'", out);
  std::istringstream lines(out);
  std::string mutool;
  for (std::string line; std::getline(lines, line);)
    // Only a build without colour management says this, of every file.
    if ((line.find("error") != std::string::npos || line.find("warning") != std::string::npos) &&
        line.find("ICC support") == std::string::npos)
      mutool += line + "\n";
  // A non-zero exit counts even when no line matched; other output with exit status 0 is ignored.
  if (status != 0 || !mutool.empty()) problems += "mutool: " + mutool;
  out.clear();
  // The report on standard output is thrown away, so whatever remains in out came from standard
  // error.
  if (shell("pdfinfo '" + path + "' >/dev/null", out) != 0 || !out.empty()) problems += "pdfinfo: " + out;
  out.clear();
  // Both read the newest revision's every page, its contents and annotations;
  // pypdf's warnings are problems as much as its errors.
  const char* script = R"(
import logging, sys
seen = []
class Seen(logging.Handler):
    def emit(self, record): seen.append(record.getMessage())
logging.getLogger('pypdf').addHandler(Seen())
import pikepdf, pypdf
path = sys.argv[1]
with pikepdf.open(path) as pdf:
    for page in pdf.pages:
        page.obj.get('/Contents')
        for a in page.obj.get('/Annots', []):
            a.get('/Subtype')
reader = pypdf.PdfReader(path, strict=True)
for page in reader.pages:
    page.get_contents()
    for a in (page.get('/Annots') or pypdf.generic.ArrayObject()).get_object():
        a.get_object().get('/Subtype')
for message in seen:
    print('pypdf:', message)
)";
  // The dash makes Python read the script from the here-document and leaves the path as
  // sys.argv[1]. The quoted terminator keeps the shell from expanding anything in the script. A
  // traceback, as from a module that cannot be imported, lands in out and is reported as well.
  if (shell("/usr/bin/python3 - '" + path + "' <<'END_OF_SCRIPT'\n" + script + "\nEND_OF_SCRIPT", out) != 0 ||
      !out.empty())
    problems += out;
  return problems;
}

}  // namespace qmtest
