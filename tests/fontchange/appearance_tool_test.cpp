// What a changed FreeText annotation shows in other viewers: fixtures of
// every kind run through `quillmark change-font`, the saved file rendered by
// poppler (pdftoppm) and MuPDF (mutool draw) and read back with pdftotext
// and qpdf: colour, alignment, face, border and callout, orientation under
// an old /Matrix, wrapping and shrinking, Japanese and mixed text, and the
// /DA, /DS and /DR that name the new font.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/reports/report_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPageWidth = 400, kPageHeight = 300;

// A rich text of one paragraph, 8-bit or UTF-16BE, as a PDF string.
std::string richText(const std::string& style, const std::string& utf8Text, bool utf16 = false) {
  std::string rc = "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p style=\"" + style +
                   "\">" + utf8Text + "</p></body>";
  return qmtest::hexString(utf16 ? QUtil::utf8_to_utf16(rc) : rc);
}
std::string contents(const std::string& utf8Text, bool utf16 = false) {
  return qmtest::hexString(utf16 ? QUtil::utf8_to_utf16(utf8Text) : utf8Text);
}

// Which way the ink of a page runs and what colour it has.
enum class Ink { kAny, kBlue, kYellowFill };

struct Case {
  const char* name;
  std::string annot;           // the annotation's dictionary; "%AP%" stands for a reference to `appearance`
  std::string appearance;      // an old appearance stream object, or empty
  int rotate = 0;              // the page's /Rotate
  std::vector<int> box;        // where the text must be inked, in page points: left, bottom, right, top
  std::vector<std::string> words;  // each must be in pdftotext's text of the page
  Ink ink = Ink::kAny;
  bool centred = false;        // the ink's middle is the box's
  bool upright = false;        // the ink is wider than tall on the rendered page
  std::vector<int> callout;    // a region outside the box that must be inked (the callout's end)
  std::string da, ds;          // /DA and /DS the saved annotation holds ("" for no /DS)
  std::string appearanceHolds; // in the new appearance stream
};

std::vector<Case> cases() {
  std::vector<Case> c;
  // Each annotation's rectangle grows 20 points right and 10 up (the sample settings).
  c.push_back({"Coloured",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 250 160] /DA (/Cour 12 Tf 0 0 1 rg) /DS "
               "(font: Courier 12.0pt; text-align:left; color:#0000FF) /Contents " +
                   contents("Blue words here") + " /RC " +
                   richText("color:#0000FF;font-size:12pt;font-family:Courier", "Blue words here") + " >>",
               "", 0, {50, 100, 270, 170}, {"Blue", "words", "here"}, Ink::kBlue, false, false, {},
               "/Helv 12 Tf 0 0 1 rg", "font: Arial 12.0pt; text-align:left; color:#0000FF", "0 0 1 rg"});
  c.push_back({"Filled",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 250 160] /C [1 1 0] /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("On yellow") + " /RC " + richText("font-family:Helvetica;font-size:12pt", "On yellow") +
                   " >>",
               "", 0, {50, 100, 270, 170}, {"On", "yellow"}, Ink::kYellowFill, false, false, {}, "/Helv 12 Tf 0 g",
               "", "1 1 0 rg 0 0 220 70 re f"});
  c.push_back({"Centred",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 350 160] /Q 1 /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("Middle") + " /RC " + richText("font-family:Helvetica;font-size:12pt", "Middle") + " >>",
               "", 0, {50, 100, 370, 170}, {"Middle"}, Ink::kAny, true, false, {}, "/Helv 12 Tf 0 g", "", ""});
  c.push_back({"CentredByRichText",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 350 160] /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("Middle") + " /RC " +
                   richText("font-family:Helvetica;font-size:12pt;text-align:center", "Middle") + " >>",
               "", 0, {50, 100, 370, 170}, {"Middle"}, Ink::kAny, true, false, {}, "/Helv 12 Tf 0 g", "", ""});
  c.push_back({"Bold",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 250 160] /DA (/Helv 14 Tf 0 g) /DS (font: bold "
               "Helvetica,sans-serif 14pt) /Contents " +
                   contents("Heavy words") + " /RC " +
                   richText("font-family:Helvetica;font-size:14pt;font-weight:bold", "Heavy words") + " >>",
               "", 0, {50, 100, 270, 170}, {"Heavy", "words"}, Ink::kAny, false, false, {}, "/HeBo 14 Tf 0 g",
               "font: bold Arial 14pt", "/HeBo 14 Tf"});
  c.push_back({"BorderedWithCallout",
               "<< /Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [150 100 350 200] /RD [60 0 0 30] "
               "/BS << /W 2 >> /CL [155 105 180 140 210 160] /LE /OpenArrow /DA (1 0 0 RG /Helv 12 Tf 0 g) "
               "/Contents " +
                   contents("Look here") + " /RC " + richText("font-family:Helvetica;font-size:12pt", "Look here") +
                   " >>",
               "", 0, {210, 130, 370, 210}, {"Look", "here"}, Ink::kAny, false, false, {152, 102, 170, 120},
               "1 0 0 RG /Helv 12 Tf 0 g", "", "2 w"});
  // Upright for a reader of the page turned a quarter: the old appearance
  // turns its box by its /Matrix, or the annotation's /Rotate asks for it.
  c.push_back({"RotatedPageWithMatrix",
               "<< /Type /Annot /Subtype /FreeText /Rect [100 50 140 250] /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("Upright words read well") + " /RC " +
                   richText("font-family:Helvetica;font-size:12pt", "Upright words read well") + " /AP << /N %AP% >> >>",
               "<< /Type /XObject /Subtype /Form /BBox [0 0 200 40] /Matrix [0 1 -1 0 0 0] /Length 44 >>\nstream\n"
               "BT /Helv 12 Tf 2 20 Td (Upright words) Tj ET\nendstream",
               90, {100, 50, 160, 260}, {"Upright", "words", "read", "well"}, Ink::kAny, false, true, {},
               "/Helv 12 Tf 0 g", "", "/Helv 12 Tf"});
  c.push_back({"RotatedPageWithRotateKey",
               "<< /Type /Annot /Subtype /FreeText /Rect [100 50 140 250] /Rotate 90 /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("Upright words read well") + " /RC " +
                   richText("font-family:Helvetica;font-size:12pt", "Upright words read well") + " >>",
               "", 90, {100, 50, 160, 260}, {"Upright", "words", "read", "well"}, Ink::kAny, false, true, {},
               "/Helv 12 Tf 0 g", "", "/Helv 12 Tf"});
  c.push_back({"TooLongToFit",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 150 140] /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("This text is far too long to fit into the small box its author gave it") + " /RC " +
                   richText("font-family:Helvetica;font-size:12pt",
                            "This text is far too long to fit into the small box its author gave it") +
                   " >>",
               "", 0, {50, 100, 170, 150},
               {"This", "text", "far", "too", "long", "fit", "into", "small", "box", "its", "author", "gave", "it"},
               Ink::kAny, false, false, {}, "/Helv 12 Tf 0 g", "", ""});
  c.push_back({"JapaneseInUtf16",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 250 160] /DA (/Helv 12 Tf 0 g) /DS (font: "
               "Helvetica 14.0pt) /Contents " +
                   contents("日本語のテキスト", true) + " /RC " +
                   richText("font-family:Helvetica;font-size:14pt", "日本語のテキスト", true) + " >>",
               "", 0, {50, 100, 270, 170}, {"日本語のテキスト"}, Ink::kAny, false, false, {}, "/JaGo 12 Tf 0 g",
               "font: Arial 14.0pt", "/JaGo 14 Tf <65E5672C8A9E306E30C630AD30B930C8> Tj"});
  c.push_back({"MixedScripts",
               "<< /Type /Annot /Subtype /FreeText /Rect [50 100 250 160] /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents("Price 500円 です", true) + " /RC " +
                   richText("font-family:Helvetica;font-size:12pt", "Price 500円 です", true) + " >>",
               "", 0, {50, 100, 270, 170}, {"Price", "500円", "です"}, Ink::kAny, false, false, {},
               "/JaGo 12 Tf 0 g", "", "/Helv 12 Tf (Price 500) Tj /JaGo 12 Tf <5186> Tj"});
  return c;
}

bool installed(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

struct Pixels {
  int width = 0, height = 0;
  std::string data;  // RGB
  bool read(const std::string& ppm) {
    int max = 0, pos = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &pos) != 3) return false;
    data = ppm.substr(static_cast<std::size_t>(pos) + 1);
    return data.size() >= static_cast<std::size_t>(width) * height * 3;
  }
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(data.data()) + 3 * (static_cast<std::size_t>(y) * width + x);
  }
  static bool inked(const unsigned char* p) { return p[0] < 200 || p[1] < 200 || p[2] < 200; }
};

// Inked pixels of a region given in page points (the unrotated page, 72 dpi).
int inkIn(const Pixels& p, const std::vector<int>& box) {
  int n = 0;
  for (int y = kPageHeight - box[3]; y < kPageHeight - box[1]; ++y)
    for (int x = box[0]; x < box[2]; ++x)
      if (x >= 0 && y >= 0 && x < p.width && y < p.height && Pixels::inked(p.at(x, y))) ++n;
  return n;
}

struct InkBounds {
  int count = 0, blue = 0, yellow = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
InkBounds inkOf(const Pixels& p) {
  InkBounds b;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* c = p.at(x, y);
      if (!Pixels::inked(c)) continue;
      ++b.count;
      if (c[2] > c[0] + 80 && c[2] > c[1] + 80) ++b.blue;
      if (c[0] > 200 && c[1] > 200 && c[2] < 100) ++b.yellow;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  return b;
}

std::string output(const std::string& command) {
  std::string text;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  pclose(f);
  return text;
}

class FreeTextAppearance : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pdftoppm -v", "mutool -v", "pdftotext -v"})
      if (!installed(tool)) GTEST_SKIP() << "not installed: " << tool;
    if (output("fc-list :lang=ja").empty()) GTEST_SKIP() << "no Japanese font (fonts-ipafont-gothic)";
    // poppler reads the predefined CMaps from poppler-data.
    if (!fs::exists("/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H"))
      GTEST_SKIP() << "no CMaps for poppler (poppler-data)";
    dir = qmtest::makeTempDir("freetext-appearance");
    fs::create_directories(dir + "/host/plug_ins/Quillmark");
    fs::copy_file(std::string(QM_SOURCE_DIR) + "/samples/ChangeFontSettings.ini",
                  dir + "/host/plug_ins/Quillmark/ChangeFontSettings.ini");
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string dir;
};

// Every case on a page of its own: object 1 the catalog, 2 the page tree,
// then per case its page, its annotation and its old appearance.
std::string fixture(const std::vector<Case>& all, const std::string& catalogExtra = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + ">>", ""};
  std::string kids;
  for (const Case& c : all) {
    int page = static_cast<int>(objects.size()) + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageWidth) + " " +
                      std::to_string(kPageHeight) + "] /Rotate " + std::to_string(c.rotate) + " /Annots [" +
                      std::to_string(page + 1) + " 0 R] >>");
    std::string annot = c.annot;
    std::size_t ap = annot.find("%AP%");
    if (ap != std::string::npos) annot.replace(ap, 4, std::to_string(page + 2) + " 0 R");
    objects.push_back(annot);
    objects.push_back(c.appearance.empty() ? "null" : c.appearance);
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(all.size()) + " >>";
  return qmtest::rawPdf(objects);
}

TEST_F(FreeTextAppearance, ChangedAnnotationsShowWhatTheySayInEveryViewer) {
  std::vector<Case> all = cases();
  std::string in = dir + "/notes.pdf", out = dir + "/out.pdf";
  qmtest::writeFile(in, fixture(all));
  qmtest::RunResult r = qmtest::runTool({"change-font", "--host-dir", dir + "/host", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Processing ended."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("more text than fits"), std::string::npos) << r.err;
  EXPECT_EQ(qmtest::qpdfCheck(out), 0);

  QPDF q;
  q.processFile(out.c_str());
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  ASSERT_EQ(pages.size(), all.size());
  // The fonts /DA names are the form's too.
  QPDFObjectHandle formFonts = q.getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font");
  for (const char* key : {"/Helv", "/HeBo", "/JaGo"}) EXPECT_TRUE(formFonts.hasKey(key)) << key;

  for (std::size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    SCOPED_TRACE(c.name);
    std::string n = std::to_string(i + 1);
    QPDFObjectHandle annot = pages[i].getKey("/Annots").getArrayItem(0);
    EXPECT_EQ(annot.getKey("/DA").getUTF8Value(), c.da);
    EXPECT_EQ(annot.getKey("/DS").isString() ? annot.getKey("/DS").getUTF8Value() : "", c.ds);
    QPDFObjectHandle stream = annot.getKey("/AP").getKey("/N");
    ASSERT_TRUE(stream.isStream());
    std::shared_ptr<Buffer> data = stream.getStreamData();
    std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_NE(content.find(c.appearanceHolds), std::string::npos) << content;

    std::string text = output("pdftotext -f " + n + " -l " + n + " " + out + " -");
    for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;

    const std::string renders[2][2] = {
        {"pdftoppm", "pdftoppm -r 72 -f " + n + " -l " + n + " -singlefile " + out + " " + dir + "/poppler"},
        {"mutool", "mutool draw -r 72 -o " + dir + "/mupdf.ppm " + out + " " + n + " > /dev/null 2>&1"}};
    for (const auto& render : renders) {
      SCOPED_TRACE(render[0]);
      std::string file = dir + (render[0] == "pdftoppm" ? "/poppler.ppm" : "/mupdf.ppm");
      fs::remove(file);
      ASSERT_EQ(std::system(render[1].c_str()), 0) << render[1];
      Pixels p;
      ASSERT_TRUE(p.read(qmtest::readFile(file)));
      InkBounds ink = inkOf(p);
      ASSERT_GT(ink.count, 20) << "nothing drawn";
      if (c.rotate == 0) {
        // Text inside its box; nothing else drawn but a border and callout.
        EXPECT_GT(inkIn(p, c.box), 20);
        EXPECT_EQ(inkIn(p, c.box), ink.count - (c.callout.empty() ? 0 : inkIn(p, {150, 100, 210, 210})));
      }
      if (c.ink == Ink::kYellowFill) {
        // The whole grown rectangle is filled, the text on top.
        EXPECT_GT(ink.yellow, (c.box[2] - c.box[0]) * (c.box[3] - c.box[1]) * 8 / 10);
      }
      if (c.ink == Ink::kBlue) { EXPECT_GT(ink.blue, ink.count * 8 / 10); }
      if (c.centred) { EXPECT_NEAR((ink.left + ink.right) / 2.0, (c.box[0] + c.box[2]) / 2.0, 4); }
      if (c.upright) { EXPECT_GT(ink.right - ink.left, 4 * (ink.bottom - ink.top)); }
      if (!c.callout.empty()) { EXPECT_GT(inkIn(p, c.callout), 10); }
    }
  }
}

// Text that does not fit even at the smallest size: the appearance shows
// what fits, and one note counts the annotations it happened to.
TEST_F(FreeTextAppearance, TextBeyondTheSmallestSizeIsCountedInOneNote) {
  std::string words;
  for (int i = 0; i < 200; ++i) words += "word ";
  std::vector<Case> all(2);
  for (Case& c : all)
    c.annot = "<< /Type /Annot /Subtype /FreeText /Rect [50 100 90 110] /DA (/Helv 12 Tf 0 g) /Contents " +
              contents(words) + " /RC " + richText("font-family:Helvetica", words) + " >>";
  std::string in = dir + "/notes.pdf", out = dir + "/out.pdf";
  qmtest::writeFile(in, fixture(all));
  qmtest::RunResult r = qmtest::runTool({"change-font", "--host-dir", dir + "/host", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 changed annotations hold more text than fits their rectangles"), std::string::npos)
      << r.err;
  EXPECT_NE(qmtest::readAnnots(out)[0][0].appearance.find("/Helv 6 Tf"), std::string::npos);
}

// The CID font's script: Hangul is Korean, kana Japanese (with Hangul too);
// Han characters alone follow the document's language.
TEST_F(FreeTextAppearance, TheCidFontFollowsTheScript) {
  const char* texts[] = {"한국어", "日本語のかな", "中文", "한국어 かな"};
  const char* fonts[] = {"/KoGo", "/JaGo", "/TcMi", "/JaGo"};
  std::vector<Case> all(4);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i].annot = "<< /Type /Annot /Subtype /FreeText /Rect [50 100 250 160] /DA (/Helv 12 Tf 0 g) /Contents " +
                   contents(texts[i], true) + " /RC " + richText("font-family:Helvetica", texts[i], true) + " >>";
  std::string in = dir + "/notes.pdf", out = dir + "/out.pdf";
  qmtest::writeFile(in, fixture(all, "/Lang (zh-TW) "));
  qmtest::RunResult r = qmtest::runTool({"change-font", "--host-dir", dir + "/host", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  QPDF q;
  q.processFile(out.c_str());
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(pages[i].getKey("/Annots").getArrayItem(0).getKey("/DA").getUTF8Value(),
              std::string(fonts[i]) + " 12 Tf 0 g")
        << texts[i];
}

}  // namespace
