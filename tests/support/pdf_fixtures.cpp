#include "tests/support/pdf_fixtures.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
QPDFObjectHandle box(const std::array<double, 4>& b) {
  return QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{QPDFObjectHandle::newReal(b[0], 2), QPDFObjectHandle::newReal(b[1], 2),
                                    QPDFObjectHandle::newReal(b[2], 2), QPDFObjectHandle::newReal(b[3], 2)});
}

// makePdf's document, in q.
void buildPdf(QPDF& q, const std::vector<FixturePage>& pages) {
  q.emptyPDF();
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
    std::ostringstream text;
    text << "BT /F1 14 Tf " << x << ' ' << y << " Td (Fixture page " << n << ") Tj ET";
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, text.str()));
    if (!fixture.annots.empty()) {
      QPDFObjectHandle annots = QPDFObjectHandle::newArray();
      for (const std::string& a : fixture.annots) {
        bool direct = a.rfind("direct:", 0) == 0;
        int id = 0, gen = 0;
        char r = 0;
        QPDFObjectHandle obj = std::sscanf(a.c_str(), "%d %d %c", &id, &gen, &r) == 3 && r == 'R'
                                   ? q.getObject(id, gen)
                                   : QPDFObjectHandle::parse(&q, direct ? a.substr(7) : a);
        if (obj.isDictionary() && !direct) obj = q.makeIndirectObject(obj);
        annots.appendItem(obj);
      }
      page.replaceKey("/Annots", annots);
    }
    doc.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  }
}
}  // namespace

void makePdf(const std::string& path, const std::vector<FixturePage>& pages) {
  QPDF q;
  buildPdf(q, pages);
  QPDFWriter w(q, path.c_str());
  w.setStaticID(true);
  w.write();
}

void makeEncryptedPdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureLock& lock) {
  QPDF q;
  buildPdf(q, pages);
  QPDFWriter w(q, path.c_str());
  qpdf_r3_print_e print = lock.mayPrint ? qpdf_r3p_full : qpdf_r3p_none;
  // Accessibility extraction stays allowed: newer revisions always grant it.
  if (lock.aes128)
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
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[24];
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
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + ">";
}

std::string recoverablePdfBytes() {
  return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] "
         "/Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\nxref\n0 "
         "4\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \ntrailer\n<< /Size 4 "
         "/Root 1 0 R >>\nstartxref\n9999\n%%EOF\n";
}

std::string unrecoverablePdfBytes() { return "%PDF-1.4\nthis is not really a pdf at all\n%%EOF\n"; }

Readback readBack(const std::string& path, const std::string& password) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
  Readback r;
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  r.pageCount = static_cast<int>(pages.size());
  for (QPDFObjectHandle& page : pages) {
    std::vector<AnnotInfo> list;
    QPDFObjectHandle annots = page.getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      if (!a.isDictionary()) continue;
      AnnotInfo info;
      if (a.getKey("/Subtype").isName()) info.subtype = a.getKey("/Subtype").getName();
      if (a.getKey("/Contents").isString()) info.contents = a.getKey("/Contents").getStringValue();
      if (a.getKey("/T").isString()) info.title = a.getKey("/T").getStringValue();
      if (a.getKey("/F").isInteger()) info.flags = a.getKey("/F").getIntValue();
      QPDFObjectHandle rect = a.getKey("/Rect");
      for (int k = 0; rect.isArray() && k < rect.getArrayNItems(); ++k)
        if (rect.getArrayItem(k).isNumber()) info.rect.push_back(rect.getArrayItem(k).getNumericValue());
      QPDFObjectHandle ap = a.getKey("/AP");
      if (ap.isDictionary() && ap.getKey("/N").isStream()) {
        info.hasAppearance = true;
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
    if (fields.size() >= 9 && !fields[8].empty()) out[fields[0]] = fields[8];
  }
  return out;
}

int qpdfCheck(const std::string& path) {
  std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qmtest
