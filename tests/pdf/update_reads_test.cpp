// What a run reads and numbers, by command and save mode: an object nothing
// reaches is never read by an update or an export (a broken one included; a
// full save's writer reads every object), a key naming a missing object is
// written again as it was, and new objects never take a number an earlier
// revision used.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <qpdf/QPDF.hh>
#include <set>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Object 5 is broken and nothing reaches it (unless `broken` is false);
// object 6 is a free entry that the page's /Extra names.
std::string document(bool broken = true) {
  std::string rc =
      "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
      "style=\"font-size:12pt;font-family:Helvetica\"><p>Remark</p></body>";
  std::string bytes = qmtest::rawPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] /Extra 6 0 R >>",
      "<< /Type /Annot /Subtype /FreeText /Rect [300 600 450 630] /T (Reviewer) /Contents (Remark) "
      "/DA (/Helv 12 Tf 0 g) /RC (" + rc + ") >>",
      broken ? "<< /Broken [ 1 2 (unterminated >>" : "<< /Unused true >>",
      "null",
  });
  // Object 6's entry becomes a free one.
  std::size_t table = bytes.find("xref\n0 7\n") + 9;
  bytes.replace(table + 6 * 20, 20, "0000000000 00001 f \n");
  return bytes;
}

// The object numbers an update (the bytes after `from`) defines.
std::set<int> definedAfter(const std::string& bytes, std::size_t from) {
  // A hand scan, not std::regex: GCC 12 warns of uninitialised state inside
  // <regex> under the sanitizers, and CI builds with warnings as errors.
  std::set<int> out;
  for (std::size_t at = bytes.find(" 0 obj\n", from); at != std::string::npos; at = bytes.find(" 0 obj\n", at + 1)) {
    std::size_t start = at;
    while (start > from && bytes[start - 1] >= '0' && bytes[start - 1] <= '9') --start;
    if (start == at || (start > from && bytes[start - 1] != '\n')) continue;
    out.insert(std::stoi(bytes.substr(start, at - start)));
  }
  return out;
}

class UpdateReads : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("reads");
    fs::create_directories(dir + "/host/plug_ins/Quillmark");
    qmtest::writeFile(dir + "/host/plug_ins/Quillmark/ChangeFontSettings.ini", "[global]\nchange font=Arial\n");
    qmtest::writeFile(dir + "/in.pdf", document());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(UpdateReads, WhatNothingReachesStaysUnreadAndMissingObjectsStayNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the input
    bool update;                    // appends to the input
    bool writes;
    bool readsAll;  // a full save: qpdf's writer reads every object
  } cases[] = {
      {"number, update", {"number", "--incremental"}, true, true, false},
      {"number, full", {"number", "--full-save"}, false, true, true},
      {"change-font, update", {"change-font", "--incremental", "--host-dir", "HOST"}, true, true, false},
      {"change-font, full", {"change-font", "--full-save", "--host-dir", "HOST"}, false, true, true},
      {"export-contents", {"export-contents"}, false, false, false},
  };
  const std::string input = qmtest::readFile(dir + "/in.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "HOST" ? dir + "/host" : a);
    args.push_back(dir + "/in.pdf");
    if (c.writes) args.push_back(dir + "/out.pdf");
    qmtest::RunResult r = qmtest::runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // qpdf warns when it reads the broken object.
    if (!c.readsAll) {
      EXPECT_EQ(r.err.find("object 5 0"), std::string::npos) << r.err;
    }
    if (!c.writes) continue;
    std::string out = qmtest::readFile(dir + "/out.pdf");
    if (!c.update) {
      EXPECT_EQ(qmtest::qpdfCheck(dir + "/out.pdf"), 0);  // what nothing reaches is not written
      continue;
    }
    ASSERT_EQ(out.compare(0, input.size(), input), 0);
    std::string update = out.substr(input.size());
    EXPECT_EQ(update.find("\n5 0 obj"), std::string::npos) << update;
    if (update.find("\n3 0 obj") != std::string::npos) {
      EXPECT_NE(update.find("/Extra 6 0 R"), std::string::npos) << update;
    }
    QPDF q;
    q.processFile((dir + "/out.pdf").c_str());
    QPDFObjectHandle page = q.getAllPages().at(0);
    QPDFObjectHandle extra = page.getKey("/Extra");
    EXPECT_TRUE(extra.isIndirect() && extra.getObjGen().getObj() == 6);
  }
}

// Numbering and then changing fonts, both as updates: the second update
// writes again only objects it changes (annotations), and everything new in
// it takes a number no earlier revision used; every annotation then shows an
// appearance of its own.
TEST_F(UpdateReads, UpdatesOnUpdatesNeverReuseANumber) {
  qmtest::writeFile(dir + "/in.pdf", document(/*broken=*/false));
  qmtest::RunResult r = qmtest::runTool({"number", "--incremental", dir + "/in.pdf", dir + "/one.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = qmtest::runTool({"change-font", "--incremental", "--host-dir", dir + "/host", dir + "/one.pdf", dir + "/two.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string zero = qmtest::readFile(dir + "/in.pdf");
  std::string one = qmtest::readFile(dir + "/one.pdf");
  std::string two = qmtest::readFile(dir + "/two.pdf");
  ASSERT_EQ(two.compare(0, one.size(), one), 0);
  std::set<int> earlier = definedAfter(one, 0);
  std::set<int> second = definedAfter(two, one.size());
  ASSERT_FALSE(second.empty());
  QPDF q;
  q.processFile((dir + "/two.pdf").c_str());
  QPDF first;
  first.processFile((dir + "/one.pdf").c_str());
  auto size = static_cast<int>(first.getTrailer().getKey("/Size").getIntValue());
  for (int n : second) {
    if (n >= size) continue;  // new in the second update
    ASSERT_TRUE(earlier.count(n)) << n;
    // An object written again stays what it was (an annotation, the catalog).
    QPDFObjectHandle before = first.getObject(n, 0);
    QPDFObjectHandle after = q.getObject(n, 0);
    ASSERT_TRUE(before.isDictionary() && after.isDictionary()) << n;
    EXPECT_EQ(after.getKey("/Type").unparse(), before.getKey("/Type").unparse()) << n;
    EXPECT_EQ(after.getKey("/Subtype").unparse(), before.getKey("/Subtype").unparse()) << n;
  }
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  QPDFObjectHandle annots = pages.at(0).getKey("/Annots");
  ASSERT_EQ(annots.getArrayNItems(), 2);
  std::set<int> appearances;
  for (int i = 0; i < 2; ++i) {
    QPDFObjectHandle n = annots.getArrayItem(i).getKey("/AP").getKey("/N");
    ASSERT_TRUE(n.isStream()) << i;
    EXPECT_EQ(n.getDict().getKey("/Subtype").unparse(), "/Form");
    appearances.insert(n.getObjGen().getObj());
  }
  EXPECT_EQ(appearances.size(), 2u);
  EXPECT_EQ(qmtest::qpdfCheck(dir + "/two.pdf"), 0);
}

}  // namespace

namespace {

// An update of a file whose newest cross-reference section is a stream packs
// the dictionaries it writes into an object stream (its appearance streams
// stay loose); a table's update has none. Every reader reads both.
TEST_F(UpdateReads, AStreamInputsUpdatePacksItsDictionaries) {
  qmtest::writeFile(dir + "/plain.pdf", document(/*broken=*/false));
  struct Case {
    const char* name;
    qmtest::XrefForm form;
    bool packs;
  } cases[] = {{"stream", qmtest::XrefForm::kStream, true}, {"table", qmtest::XrefForm::kTable, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::rewriteAs(dir + "/plain.pdf", dir + "/in.pdf", c.form);
    for (const char* command : {"number", "change-font"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args = {command, "--incremental", dir + "/in.pdf", dir + "/out.pdf"};
      if (std::string(command) == "change-font") args.insert(args.begin() + 1, {"--host-dir", dir + "/host"});
      qmtest::RunResult r = qmtest::runTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string input = qmtest::readFile(dir + "/in.pdf");
      std::string update = qmtest::readFile(dir + "/out.pdf").substr(input.size());
      EXPECT_EQ(update.find("/Type /ObjStm") != std::string::npos, c.packs) << update;
      // The new annotation and the changed page are no loose objects then.
      EXPECT_EQ(update.find("/Subtype /FreeText") != std::string::npos, !c.packs);
      EXPECT_EQ(qmtest::qpdfCheck(dir + "/out.pdf"), 0);
      EXPECT_EQ(qmtest::otherReadersProblems(dir + "/out.pdf"), "");
      qmtest::Readback back = qmtest::readBack(dir + "/out.pdf");
      ASSERT_EQ(back.annots.at(0).size(), std::string(command) == "number" ? 2u : 1u);
      // The stamp, or the changed annotation, shows the appearance the update wrote.
      EXPECT_TRUE(back.annots[0].back().hasAppearance);
    }
  }
}

}  // namespace
