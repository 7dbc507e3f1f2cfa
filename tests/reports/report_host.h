// A host with the linked plug-in, drive C mapped onto a fresh folder and a
// document open in the active view at /C/Docs/<name>; the settings file of
// the font change; the expected bytes of a report; and saved annotations read
// back with qpdf directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <qpdf/QPDF.hh>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "plugin/reports/reports.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/settings_file.h"

namespace qmtest {

class ReportHost : public testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir("reports");
    std::filesystem::create_directories(dir + "/Docs");
  }
  void TearDown() override {
    if (h) finish();
    std::filesystem::remove_all(dir);
    removeSettingsFile();
  }
  // Writes the document and opens it in the host with the plug-in loaded.
  void start(const std::vector<FixturePage>& pages, bool log = false, const std::string& name = "plan.pdf") {
    makePdf(docPath(name), pages);
    open(name, log);
  }
  void open(const std::string& name = "plan.pdf", bool log = false) {
    settingsHostFolder();  // the stand-ins read settings from the test's folder
    host::Controls controls;
    controls.callLog = log;
    h = std::make_unique<host::Host>(controls);
    host::pdf::installPdfEntries(*h);
    h->files().mapDrive('C', dir);
    doc = host::pdf::openDocument(*h, docPath(name));
    h->views().open(doc, host::pdf::pageCount(*h, doc), 0);
    ASSERT_TRUE(loadPlugin(*h, Loader::kStatic).ok());
    h->log().clear();
  }
  // Closes the view, unloads, and checks that nothing is held.
  void finish() {
    EXPECT_EQ(h->counts().openFiles, 0);
    EXPECT_EQ(h->counts().heldPages, 0);
    EXPECT_EQ(h->counts().openBrackets, 0);
    EXPECT_EQ(h->files().livePaths(), 0);
    h->views().close();
    h->shutdown();
    expectNothingHeld(*h);
    h.reset();
  }
  std::string docPath(const std::string& name = "plan.pdf") const { return dir + "/Docs/" + name; }
  std::string errorListPath(const std::string& stem = "plan") const {
    return dir + "/Docs/" + stem + "_font_change_error_list.txt";
  }
  std::string saved(const std::string& name = "out.pdf") {
    std::string out = dir + "/" + name;
    host::pdf::saveDocument(*h, doc, out);
    EXPECT_EQ(qpdfCheck(out), 0) << out;
    return out;
  }

  std::string dir;
  std::unique_ptr<host::Host> h;
  hostapi::Document doc = nullptr;
};

// --- report bytes ---
inline std::string widened(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}
inline const std::string kLineEnd("\0\r\0\n", 4);
inline std::string errorListHead() { return "\xFE\xFF" + widened(kErrorListHeader) + kLineEnd + kLineEnd; }
// A record of two converted texts.
inline std::string errorListRecord(const std::string& first, const std::string& second) {
  return first + kLineEnd + second + kLineEnd + kLineEnd;
}
// A record text as the report holds it: UTF-16BE without its mark, else widened.
inline std::string asReported(const std::string& text) {
  if (text.size() >= 2 && text[0] == '\xFE' && text[1] == '\xFF') return text.substr(2);
  std::string out;
  for (char c : text) {
    out += '\0';
    out += c;
  }
  return out;
}

// --- PDF strings and saved annotations ---
// UTF-16BE with its mark, from ASCII.
inline std::string utf16(const std::string& ascii) { return "\xFE\xFF" + widened(ascii); }

struct SavedAnnot {
  std::string subtype, rc, contents, title, appearance;
  bool hasRc = false, hasAppearance = false;
  std::vector<double> rect;
};
inline std::vector<std::vector<SavedAnnot>> readAnnots(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  std::vector<std::vector<SavedAnnot>> out;
  for (QPDFObjectHandle page : q.getAllPages()) {
    out.emplace_back();
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle a : annots.aitems()) {
      if (!a.isDictionary()) continue;
      SavedAnnot s;
      if (a.getKey("/Subtype").isName()) s.subtype = a.getKey("/Subtype").getName();
      s.hasRc = a.getKey("/RC").isString();
      if (s.hasRc) s.rc = a.getKey("/RC").getStringValue();
      if (a.getKey("/Contents").isString()) s.contents = a.getKey("/Contents").getStringValue();
      if (a.getKey("/T").isString()) s.title = a.getKey("/T").getStringValue();
      for (QPDFObjectHandle n : a.getKey("/Rect").aitems()) s.rect.push_back(n.getNumericValue());
      QPDFObjectHandle ap = a.getKey("/AP");
      if (ap.isDictionary() && ap.getKey("/N").isStream()) {
        s.hasAppearance = true;
        std::shared_ptr<Buffer> data = ap.getKey("/N").getStreamData();
        s.appearance.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      }
      out.back().push_back(s);
    }
  }
  return out;
}

}  // namespace qmtest
