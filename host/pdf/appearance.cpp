// Appearance streams, made when a document is saved, so that viewers that
// do not build appearances themselves show what the run made or changed:
// - the FreeText annotations the host created get their contents in
//   Helvetica, sized to fit the rectangle;
// - every other FreeText annotation whose rich text, contents or rectangle
//   changed gets its contents in the standard font its rich text names, at
//   the size the rich text or /DA gives, wrapped to its new rectangle; when
//   the contents hold a character that font's encoding cannot show, its /AP
//   goes instead (a viewer builds the appearance from /RC and /DA) and one
//   note says how many were left to the viewer.
// An appearance of an annotation that did not change is left as it is.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <string>
#include <vector>

#include "host/pdf/registry.h"
#include "host/pdf/richtext_sync.h"

namespace host::pdf {

const char kDefaultAppearance[] = "/Helv 12 Tf 0 g";

namespace {

constexpr double kLargestSize = 12.0;
constexpr double kSmallestSize = 1.0;
constexpr double kPadding = 2.0;      // points between the text and the rectangle's edges
constexpr double kCapHeight = 0.718;  // of Helvetica, per point of size
constexpr double kLeading = 1.15;     // line distance per point of size

// Advance widths of Helvetica for codes 32 to 126, in thousandths of the size.
constexpr short kHelveticaWidths[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  //  !"#$%&'()*+,-./
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0-9 :;<=>?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @A-O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P-Z [\]^_
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // `a-o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p-z {|}~
constexpr short kOtherWidth = 556;

double widthOf(const std::string& line) {
  double w = 0;
  for (unsigned char c : line) w += (c >= 32 && c <= 126) ? kHelveticaWidths[c - 32] : kOtherWidth;
  return w / 1000.0;
}

// The contents as lines of single-byte text: UTF-16 (with its mark) keeps the
// code units below 256, other code units become '?'; control codes other than
// line breaks become spaces.
std::vector<std::string> linesOf(const std::string& contents) {
  std::string text;
  if (contents.size() >= 2 && static_cast<unsigned char>(contents[0]) == 0xFE &&
      static_cast<unsigned char>(contents[1]) == 0xFF) {
    for (std::size_t i = 2; i + 1 < contents.size(); i += 2) {
      unsigned unit = (static_cast<unsigned char>(contents[i]) << 8) | static_cast<unsigned char>(contents[i + 1]);
      text += unit < 256 ? static_cast<char>(unit) : '?';
    }
  } else {
    text = contents;
  }
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c < 32 ? ' ' : static_cast<char>(c);
    }
  }
  return lines;
}

// Two decimals at most, without trailing zeros: "12", "8.5", "-0.25".
void appendNumber(std::string& out, double v) {
  long long hundredths = std::llround(v * 100);
  if (hundredths < 0) {
    out += '-';
    hundredths = -hundredths;
  }
  out += std::to_string(hundredths / 100);
  int fraction = static_cast<int>(hundredths % 100);
  if (fraction != 0) {
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
  }
}

void appendLiteral(std::string& out, const std::string& text) {
  out += '(';
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  out += ')';
}

QPDFObjectHandle resourcesOf(Doc& d) {
  if (!d.appearanceResources.isInitialized()) {
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/Helv", d.qpdf->makeIndirectObject(font));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    d.appearanceResources = d.qpdf->makeIndirectObject(resources);
  }
  return d.appearanceResources;
}

// What an appearance draws: the lines, their size and where the first sits.
struct Layout {
  std::vector<std::string> lines;
  double width = 0, height = 0, size = kLargestSize, baseline = 0;
};

bool layoutOf(QPDFObjectHandle annot, Layout& out) {
  hostapi::FixedRect r;
  if (!rectFromArray(keyOf(annot, "/Rect"), r)) return false;
  out.width = (r.right - r.left) / 65536.0;
  out.height = (r.top - r.bottom) / 65536.0;
  QPDFObjectHandle contents = keyOf(annot, "/Contents");
  out.lines = linesOf(contents.isString() ? contents.getStringValue() : std::string());
  double widest = 0;
  for (const std::string& line : out.lines) widest = std::max(widest, widthOf(line));
  double size = kLargestSize;
  if (widest > 0) size = std::min(size, (out.width - 2 * kPadding) / widest);
  double extra = static_cast<double>(out.lines.size() - 1) * kLeading;
  size = std::min(size, (out.height - 2 * kPadding) / (kCapHeight + extra));
  out.size = std::max(kSmallestSize, std::floor(size * 10) / 10);
  // The block of lines centred vertically.
  double block = (kCapHeight + extra) * out.size;
  out.baseline = (out.height + block) / 2 - kCapHeight * out.size;
  return true;
}

std::string contentOf(const Layout& l) {
  std::string content = "q 0 0 ";
  appendNumber(content, l.width);
  content += ' ';
  appendNumber(content, l.height);
  content += " re W n BT /Helv ";
  appendNumber(content, l.size);
  content += " Tf 0 g ";
  appendNumber(content, kPadding);
  content += ' ';
  appendNumber(content, l.baseline);
  content += " Td";
  for (std::size_t i = 0; i < l.lines.size(); ++i) {
    if (i > 0) {
      content += " 0 ";
      appendNumber(content, -kLeading * l.size);
      content += " Td";
    }
    content += ' ';
    appendLiteral(content, l.lines[i]);
    content += " Tj";
  }
  content += " ET Q";
  return content;
}

}  // namespace

// Writes each appearance stream when the file is written: a created
// annotation's from its contents and rectangle then, so nothing waits in
// memory; a changed annotation's from the content made for it at save.
// It also keeps the annotations whose appearance inputs changed.
class AppearanceProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit AppearanceProvider(QPDF& qpdf) : qpdf_(qpdf) {}
  void add(QPDFObjGen stream, QPDFObjGen annot) { streams_.push_back({stream, annot}); }
  void addContent(QPDFObjGen stream, std::string content) { contents_[stream] = std::move(content); }
  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    std::string content;
    auto made = contents_.find(og);
    if (made != contents_.end()) {
      content = made->second;
    } else {
      auto it = std::lower_bound(streams_.begin(), streams_.end(), og,
                                 [](const Entry& e, const QPDFObjGen& key) { return e.stream < key; });
      Layout layout;
      if (it != streams_.end() && it->stream == og && layoutOf(qpdf_.getObject(it->annot), layout))
        content = contentOf(layout);
    }
    pipeline->write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    pipeline->finish();
  }

  std::set<QPDFObjGen> changed;       // annotations whose /RC, /Contents, /Rect or /DA changed
  QPDFObjectHandle changedResources;  // the fonts of their appearance streams

 private:
  struct Entry {
    QPDFObjGen stream, annot;
  };
  QPDF& qpdf_;
  std::vector<Entry> streams_;  // in the order the streams were made, which is by number
  std::map<QPDFObjGen, std::string> contents_;
};

namespace {

// The /DA string for a font size, shared by the annotations of the document
// that get the same size (Doc::Shared says why no entry changes it in place).
QPDFObjectHandle appearanceDA(Doc& d, double size) {
  QPDFObjectHandle& da = d.shared.appearanceDA[static_cast<int>(std::lround(size * 10))];
  if (!da.isInitialized()) {
    std::string text = "/Helv ";
    appendNumber(text, size);
    text += " Tf 0 g";
    da = QPDFObjectHandle::newString(text);
  }
  return da;
}

}  // namespace

namespace {

// --- appearances of changed FreeText annotations ---

// The standard fonts a changed annotation's appearance uses.
enum class StandardFont { kHelvetica, kTimes, kCourier };

// Advance widths of Times-Roman for codes 32 to 126, in thousandths of the size.
constexpr short kTimesWidths[95] = {
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278,  //  !"#$%&'()*+,-./
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444,  // 0-9 :;<=>?
    921, 722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,  // @A-O
    556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469, 500,  // P-Z [\]^_
    333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,  // `a-o
    500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541};      // p-z {|}~
constexpr short kCourierWidth = 600;
constexpr short kTimesOtherWidth = 500;
constexpr double kDefaultSize = 12.0;
constexpr double kLargestReadSize = 1000.0;  // a size at or above this is not believed
constexpr double kAscent = 0.8;              // of the standard fonts, per point of size: where the first line sits

const char* resourceName(StandardFont f) {
  switch (f) {
    case StandardFont::kTimes:
      return "/TiRo";
    case StandardFont::kCourier:
      return "/Cour";
    default:
      return "/Helv";
  }
}

double charWidth(StandardFont f, unsigned char c) {
  if (f == StandardFont::kCourier) return kCourierWidth / 1000.0;
  bool ascii = c >= 32 && c <= 126;
  if (f == StandardFont::kTimes) return (ascii ? kTimesWidths[c - 32] : kTimesOtherWidth) / 1000.0;
  return (ascii ? kHelveticaWidths[c - 32] : kOtherWidth) / 1000.0;
}

double textWidth(StandardFont f, const std::string& s) {
  double w = 0;
  for (unsigned char c : s) w += charWidth(f, c);
  return w;
}

// The rich text as 8-bit text: UTF-16BE code units below 256 as bytes.
std::string narrowed(const std::string& rich) {
  if (rich.size() < 2 || static_cast<unsigned char>(rich[0]) != 0xFE || static_cast<unsigned char>(rich[1]) != 0xFF)
    return rich;
  std::string out;
  for (std::size_t i = 2; i + 1 < rich.size(); i += 2) out += rich[i] == 0 ? rich[i + 1] : '?';
  return out;
}

// The first name of the rich text's first font-family list, without quotes.
std::string firstFontFamily(const std::string& rich) {
  static const std::string kKey = "font-family:";
  std::size_t at = rich.find(kKey);
  if (at == std::string::npos) return std::string();
  std::string name;
  for (std::size_t i = at + kKey.size(); i < rich.size(); ++i) {
    char c = rich[i];
    if (c == ',' || c == ';' || c == '"' || c == '>') break;
    if (c != '\'') name += c;
  }
  std::size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
}

StandardFont fontNamed(const std::string& name) {
  if (name == "Times" || name == "Times New Roman" || name == "Times-Roman") return StandardFont::kTimes;
  if (name == "Courier" || name == "Courier New") return StandardFont::kCourier;
  return StandardFont::kHelvetica;  // Helvetica, Arial, and every font that is not standard
}

// A size read at text[at] (a number, blanks before it allowed), or 0.
double sizeAt(const std::string& text, std::size_t at) {
  if (at >= text.size()) return 0;
  const char* start = text.c_str() + at;
  char* end = nullptr;
  double v = std::strtod(start, &end);
  return (end != start && v > 0 && v < kLargestReadSize) ? v : 0;
}

// The size the rich text's first font-size gives, else the one /DA gives
// ("/Helv 9 Tf"), else 12.
double fontSizeOf(const std::string& rich, const std::string& da) {
  static const std::string kKey = "font-size:";
  std::size_t at = rich.find(kKey);
  if (at != std::string::npos) {
    double v = sizeAt(rich, at + kKey.size());
    if (v > 0) return v;
  }
  std::size_t tf = da.find(" Tf");
  if (tf != std::string::npos && tf > 0) {
    std::size_t begin = da.find_last_of(' ', tf - 1);
    double v = sizeAt(da, begin == std::string::npos ? 0 : begin + 1);
    if (v > 0) return v;
  }
  return kDefaultSize;
}

// The code WinAnsiEncoding gives a character, or -1 when it has none.
int winAnsiCode(std::uint32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  static const std::map<std::uint32_t, int> kUpper = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
      {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
      {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
      {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  auto it = kUpper.find(c);
  return it == kUpper.end() ? -1 : it->second;
}

// The contents as lines of WinAnsi bytes; false when a character has no code.
// Tabs become blanks; other control characters but line breaks have no code.
bool winAnsiLines(const std::string& contents, std::vector<std::string>& lines) {
  std::vector<std::uint32_t> chars;
  if (contents.size() >= 2 && static_cast<unsigned char>(contents[0]) == 0xFE &&
      static_cast<unsigned char>(contents[1]) == 0xFF) {
    for (std::size_t i = 2; i + 1 < contents.size(); i += 2)
      chars.push_back((static_cast<unsigned char>(contents[i]) << 8) | static_cast<unsigned char>(contents[i + 1]));
  } else {
    for (unsigned char c : contents) chars.push_back(c);
  }
  lines.assign(1, std::string());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    std::uint32_t c = chars[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n') ++i;
      lines.emplace_back();
      continue;
    }
    if (c == '\t') c = ' ';
    int code = winAnsiCode(c);
    if (code < 0) return false;
    lines.back() += static_cast<char>(code);
  }
  return true;
}

// Breaks each line at blanks so that it fits the width; a word wider than
// the width stands on a line of its own.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, StandardFont f, double size, double width) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string current;
    std::size_t i = 0;
    bool any = false;
    while (i <= line.size()) {
      std::size_t next = line.find(' ', i);
      if (next == std::string::npos) next = line.size();
      std::string word = line.substr(i, next - i);
      std::string candidate = any ? current + ' ' + word : word;
      if (any && textWidth(f, candidate) * size > width) {
        out.push_back(current);
        current = word;
      } else {
        current = candidate;
      }
      any = true;
      i = next + 1;
    }
    out.push_back(current);
  }
  return out;
}

// The stream content of a changed annotation's appearance.
std::string changedContent(const std::vector<std::string>& lines, StandardFont f, double size, double width,
                           double height) {
  std::string content = "q 0 0 ";
  appendNumber(content, width);
  content += ' ';
  appendNumber(content, height);
  content += " re W n BT ";
  content += resourceName(f);
  content += ' ';
  appendNumber(content, size);
  content += " Tf 0 g ";
  appendNumber(content, kPadding);
  content += ' ';
  appendNumber(content, height - kPadding - kAscent * size);
  content += " Td";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      content += " 0 ";
      appendNumber(content, -kLeading * size);
      content += " Td";
    }
    content += ' ';
    appendLiteral(content, lines[i]);
    content += " Tj";
  }
  content += " ET Q";
  return content;
}

QPDFObjectHandle changedResourcesOf(Doc& d) {
  QPDFObjectHandle& resources = d.appearances->changedResources;
  if (!resources.isInitialized()) {
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    const char* const kFonts[3][2] = {{"/Helv", "/Helvetica"}, {"/TiRo", "/Times-Roman"}, {"/Cour", "/Courier"}};
    for (const auto& entry : kFonts) {
      QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
      font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
      font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
      font.replaceKey("/BaseFont", QPDFObjectHandle::newName(entry[1]));
      font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
      fonts.replaceKey(entry[0], d.qpdf->makeIndirectObject(font));
    }
    QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
    r.replaceKey("/Font", fonts);
    resources = d.qpdf->makeIndirectObject(r);
  }
  return resources;
}

std::string stringOf(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = keyOf(dict, key);
  return v.isString() ? v.getStringValue() : std::string();
}

// New appearances for the changed FreeText annotations the host did not
// create; their count left to the viewer goes into a note.
void buildChangedAppearances(Doc& d) {
  if (!d.appearances || d.appearances->changed.empty()) return;
  std::set<QPDFObjGen> created(d.created.begin(), d.created.end());
  int leftToViewer = 0;
  for (const QPDFObjGen& og : d.appearances->changed) {
    if (created.count(og) != 0) continue;  // built as the host's own below
    QPDFObjectHandle annot = d.qpdf->getObject(og);
    if (!annot.isDictionary()) continue;  // removed since
    QPDFObjectHandle subtype = keyOf(annot, "/Subtype");
    if (!subtype.isName() || subtype.getName() != "/FreeText") continue;
    hostapi::FixedRect r;
    if (!rectFromArray(keyOf(annot, "/Rect"), r)) continue;
    std::vector<std::string> lines;
    if (!winAnsiLines(stringOf(annot, "/Contents"), lines)) {
      if (annot.hasKey("/AP")) annot.removeKey("/AP");
      ++leftToViewer;
      continue;
    }
    std::string rich = narrowed(stringOf(annot, "/RC"));
    StandardFont font = fontNamed(firstFontFamily(rich));
    double size = fontSizeOf(rich, stringOf(annot, "/DA"));
    double width = (r.right - r.left) / 65536.0;
    double height = (r.top - r.bottom) / 65536.0;
    std::string content =
        changedContent(wrapped(lines, font, size, std::max(0.0, width - 2 * kPadding)), font, size, width, height);

    QPDFObjectHandle stream = QPDFObjectHandle::newStream(d.qpdf.get());
    QPDFObjectHandle dict = stream.getDict();
    stream.setObjectDescription(d.qpdf.get(), "appearance");
    dict.setObjectDescription(d.qpdf.get(), "appearance");
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 integerOf(d, 0), integerOf(d, 0), numberFromFixed(d, fixedFromNumber(width)),
                                 numberFromFixed(d, fixedFromNumber(height))}));
    dict.replaceKey("/Resources", changedResourcesOf(d));
    std::shared_ptr<QPDFObjectHandle::StreamDataProvider> provider = d.appearances;
    QPDFObjectHandle none = QPDFObjectHandle::newNull();
    stream.replaceStreamData(provider, none, none);
    dict.replaceKey("/Length", integerOf(d, static_cast<long long>(content.size())));
    d.appearances->addContent(stream.getObjGen(), std::move(content));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    annot.replaceKey("/AP", ap);
  }
  // Drawn now: a later save redraws only what changes after this one.
  d.appearances->changed.clear();
  if (leftToViewer > 0) {
    Host* h = Host::activeOrNull();
    if (h != nullptr)
      h->notes().show(std::to_string(leftToViewer) +
                      (leftToViewer == 1 ? " changed annotation was left to the viewer to draw: its text has"
                                         : " changed annotations were left to the viewer to draw: their text has") +
                      " characters the standard fonts cannot show.");
  }
}

}  // namespace

void noteAppearanceInput(Doc& d, QPDFObjectHandle annot) {
  if (!annot.isIndirect()) return;
  noteChanged(d, annot.getObjGen());
  if (!d.appearances) d.appearances = std::make_shared<AppearanceProvider>(*d.qpdf);
  d.appearances->changed.insert(annot.getObjGen());
}

void buildAppearances(Doc& d) {
  buildChangedAppearances(d);
  if (d.created.empty()) return;
  QPDFObjectHandle resources = resourcesOf(d);
  if (!d.appearances) d.appearances = std::make_shared<AppearanceProvider>(*d.qpdf);
  // Values every stream shares: names, numbers, and a /BBox array for streams
  // of one size. Stream dictionaries are reached by no entry, and nothing
  // changes these in place.
  QPDFObjectHandle xobject = QPDFObjectHandle::newName("/XObject");
  QPDFObjectHandle form = QPDFObjectHandle::newName("/Form");
  QPDFObjectHandle none = QPDFObjectHandle::newNull();
  QPDFObjectHandle bbox;
  double bboxWidth = -1, bboxHeight = -1;
  Layout layout;
  for (const QPDFObjGen& og : d.created) {
    QPDFObjectHandle annot = d.qpdf->getObject(og);
    if (!annot.isDictionary()) continue;  // removed since
    QPDFObjectHandle subtype = keyOf(annot, "/Subtype");
    if (!subtype.isName() || subtype.getName() != "/FreeText") continue;
    if (!layoutOf(annot, layout)) continue;

    if (layout.width != bboxWidth || layout.height != bboxHeight) {
      bbox = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
          integerOf(d, 0), integerOf(d, 0), numberFromFixed(d, fixedFromNumber(layout.width)),
          numberFromFixed(d, fixedFromNumber(layout.height))});
      bboxWidth = layout.width;
      bboxHeight = layout.height;
    }
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(d.qpdf.get());
    QPDFObjectHandle dict = stream.getDict();
    // qpdf describes a new stream and its dictionary by the file's name and
    // the object number, a string for each; a short one fits in place.
    stream.setObjectDescription(d.qpdf.get(), "appearance");
    dict.setObjectDescription(d.qpdf.get(), "appearance");
    dict.replaceKey("/Type", xobject);
    dict.replaceKey("/Subtype", form);
    dict.replaceKey("/BBox", bbox);
    dict.replaceKey("/Resources", resources);
    std::shared_ptr<QPDFObjectHandle::StreamDataProvider> provider = d.appearances;
    stream.replaceStreamData(provider, none, none);
    // The length the provider will write, known now: qpdf would otherwise
    // add a number of its own to every stream as it writes it.
    dict.replaceKey("/Length", integerOf(d, static_cast<long long>(contentOf(layout).size())));
    d.appearances->add(stream.getObjGen(), og);
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    annot.replaceKey("/AP", ap);

    // The default appearance says the same, for viewers that rebuild it.
    if (layout.size != kLargestSize) annot.replaceKey("/DA", appearanceDA(d, layout.size));
  }
}

}  // namespace host::pdf
