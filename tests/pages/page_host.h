// What the page command tests share: a host with the linked plug-in loaded
// (command procedures are the linked copy's: no menu item reaches them, so a
// module file's copy cannot be run) and a fixture document open in the active
// view, running a command procedure as the host runs one; and reading a saved
// file back with qpdf directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <qpdf/QPDF.hh>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace qmtest {

class PageHost : public testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir("pages"); }
  void TearDown() override {
    if (h) {
      h->shutdown();
      expectNothingHeld(*h);
    }
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Opens the file in a new host (the old one goes) with the plug-in loaded;
  // page: the page the view shows, -1 for none.
  void open(const std::string& file, std::int32_t page = 0, bool log = true) {
    if (h) h->shutdown();
    h.reset();
    host::Controls controls;
    controls.callLog = log;
    h = std::make_unique<host::Host>(controls);
    host::pdf::installPdfEntries(*h);
    doc = host::pdf::openDocument(*h, file);
    h->views().open(doc, host::pdf::pageCount(*h, doc), page);
    ASSERT_TRUE(loadPlugin(*h, Loader::kStatic).ok());
    h->log().clear();
  }
  void start(const std::vector<FixturePage>& pages, std::int32_t page = 0, bool log = true) {
    makePdf(path("in.pdf"), pages);
    open(path("in.pdf"), page, log);
  }
  const host::CommandOutcome& run(hostapi::ExecuteProc proc) { return h->runCommand(proc, nullptr); }
  std::string save() {
    host::pdf::saveDocument(*h, doc, path("out.pdf"));
    EXPECT_EQ(qpdfCheck(path("out.pdf")), 0);
    return path("out.pdf");
  }
  std::vector<host::CallRecord> calls(hostapi::EntryId id) const { return callsOf(*h, id); }

  std::string dir;
  std::unique_ptr<host::Host> h;
  hostapi::Document doc = nullptr;
};

// The number N of each page's "Fixture page N" text, in page order (0 when a
// page has none): which of the fixture's pages a file holds.
inline std::vector<int> fixturePageNumbers(const std::string& file) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(file.c_str());
  std::vector<int> out;
  for (QPDFObjectHandle page : q.getAllPages()) {
    std::string text;
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isStream()) {
      std::shared_ptr<Buffer> data = contents.getStreamData(qpdf_dl_generalized);
      text.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    std::size_t at = text.find("(Fixture page ");
    out.push_back(at == std::string::npos ? 0 : std::stoi(text.substr(at + 14)));
  }
  return out;
}

// Whether any object of the file, stream data decoded, holds the text.
inline bool fileMentions(const std::string& file, const std::string& text) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(file.c_str());
  for (QPDFObjectHandle o : q.getAllObjects()) {
    if (o.isStream()) {
      std::shared_ptr<Buffer> data = o.getStreamData(qpdf_dl_generalized);
      std::string bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      if (bytes.find(text) != std::string::npos) return true;
    } else if (o.unparse().find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// "subtype title" of each annotation of each page, as qpdf reads the file.
inline std::vector<std::vector<std::string>> annotationList(const std::string& file) {
  std::vector<std::vector<std::string>> out;
  for (const std::vector<AnnotInfo>& page : readBack(file).annots) {
    std::vector<std::string> names;
    for (const AnnotInfo& a : page) names.push_back(a.subtype + " " + a.title);
    out.push_back(names);
  }
  return out;
}

}  // namespace qmtest
