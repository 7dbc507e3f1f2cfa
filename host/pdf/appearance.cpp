// Appearance streams for the FreeText annotations the host created: their
// contents in Helvetica, sized to fit the rectangle, so that viewers that do
// not build appearances themselves show them too.
#include <algorithm>
#include <cmath>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "host/pdf/registry.h"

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

// Writes each appearance stream when the file is written, from the
// annotation's contents and rectangle then, so nothing waits in memory.
class AppearanceProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit AppearanceProvider(QPDF& qpdf) : qpdf_(qpdf) {}
  void add(QPDFObjGen stream, QPDFObjGen annot) { streams_.push_back({stream, annot}); }
  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    auto it = std::lower_bound(streams_.begin(), streams_.end(), og,
                               [](const Entry& e, const QPDFObjGen& key) { return e.stream < key; });
    std::string content;
    Layout layout;
    if (it != streams_.end() && it->stream == og && layoutOf(qpdf_.getObject(it->annot), layout))
      content = contentOf(layout);
    pipeline->write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    pipeline->finish();
  }

 private:
  struct Entry {
    QPDFObjGen stream, annot;
  };
  QPDF& qpdf_;
  std::vector<Entry> streams_;  // in the order the streams were made, which is by number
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

void buildAppearances(Doc& d) {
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
