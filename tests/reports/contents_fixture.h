// Shared by the contents list and contents export tests: a host with the
// plug-in and a document open in the active view, annotations whose /RC is
// given as bytes (a string, a stream or another value), and the bytes a
// contents list is expected to hold.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "plugin/reports/reports.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace contents {

namespace fs = std::filesystem;
using Bytes = std::string;

const Bytes kLineEnd("\0\r\0\n", 4);

// Each byte as 00 and the byte.
inline Bytes widen(const Bytes& eight) {
  Bytes out;
  for (char c : eight) {
    out += '\0';
    out += c;
  }
  return out;
}

// UTF-16BE units, without a byte order mark.
inline Bytes units(const std::u16string& text) {
  Bytes out;
  for (char16_t u : text) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

// What the first call writes before its record.
inline Bytes head() { return Bytes("\xFE\xFF") + widen(kContentsListHeader) + kLineEnd + kLineEnd; }

// One record: its converted text and its two line ends.
inline Bytes record(const Bytes& converted) { return converted + kLineEnd + kLineEnd; }
inline Bytes heading(int page, int no) {
  return record(widen("Page = " + std::to_string(page) + ", No = " + std::to_string(no)));
}

// An annotation dictionary of a subtype with rich text.
inline std::string annot(const std::string& subtype, const Bytes& richText) {
  return "<< /Type /Annot /Subtype /" + subtype + " /Rect [100 100 200 150] /RC " + qmtest::hexString(richText) + " >>";
}
inline std::string annotWithout(const std::string& subtype) {
  return "<< /Type /Annot /Subtype /" + subtype + " /Rect [100 100 200 150] /Contents (no rich text) >>";
}

// Replaces the /RC of annotation `index` of page `page` (both 0-based) by a
// stream of the bytes, compressed with Flate when the file is written.
inline void richTextAsStream(const std::string& path, int page, int index, const Bytes& data) {
  QPDF q;
  q.processFile(path.c_str());
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  QPDFObjectHandle a = pages.at(static_cast<std::size_t>(page)).getKey("/Annots").getArrayItem(index);
  a.replaceKey("/RC", QPDFObjectHandle::newStream(&q, data));
  std::string temp = path + ".tmp";
  QPDFWriter w(q, temp.c_str());
  w.setStreamDataMode(qpdf_s_compress);
  w.write();
  fs::rename(temp, path);
}

// A host with the document at dir/name open in the active view and the
// plug-in loaded; the report goes beside the document.
class ContentsHost : public testing::Test {
 protected:
  void SetUp() override { dir = qmtest::makeTempDir("contents"); }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(h->counts().heldPages, 0);
      EXPECT_EQ(h->counts().openFiles, 0);
      h->shutdown();
      qmtest::expectNothingHeld(*h);
    }
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string reportPath() const { return path("plan_annot_contens.txt"); }
  bool reportExists() const { return fs::exists(reportPath()); }
  Bytes report() const { return qmtest::readFile(reportPath()); }

  // Makes dir/plan.pdf (unless made already) and opens it, showing `page`.
  void start(const std::vector<qmtest::FixturePage>& pages, std::int32_t page = 0, bool log = true, bool make = true) {
    if (make) qmtest::makePdf(path("plan.pdf"), pages);
    open(path("plan.pdf"), page, log);
  }
  void open(const std::string& file, std::int32_t page = 0, bool log = true, const std::string& password = "") {
    host::Controls controls;
    controls.callLog = log;
    h = std::make_unique<host::Host>(controls);
    host::pdf::installPdfEntries(*h);
    doc = host::pdf::openDocument(*h, file, password);
    h->views().open(doc, host::pdf::pageCount(*h, doc), page);
    ASSERT_TRUE(qmtest::loadPlugin(*h, qmtest::Loader::kStatic).ok());
    h->log().clear();
  }
  const std::vector<std::string>& notes() const { return h->notes().shown(); }

  std::string dir;
  std::unique_ptr<host::Host> h;
  hostapi::Document doc = nullptr;
};

}  // namespace contents
