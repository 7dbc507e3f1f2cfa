// Appearance streams, made when a document is saved, so that viewers that
// do not build appearances themselves show what the run made or changed.
// One writer draws them all (TextAppearance, drawnContent, newAppearance):
// - the FreeText annotations the host created (stamps) get their contents in
//   Helvetica, centred vertically, set smaller until they fit the rectangle;
// - every other FreeText annotation whose rich text, contents or rectangle
//   changed gets an appearance that shows what its dictionary and rich text
//   say: font (the standard face its rich text names, bold or italic),
//   size, text colour, fill, border, callout line with its line ending,
//   rectangle differences, alignment and the old appearance's /Matrix; text
//   the standard fonts cannot show is set in a CID-keyed font referred to by
//   name; lines wrap at word boundaries and, when they still do not fit, the
//   size goes down to a floor. /DA and /DS are made to name the new font.
// An appearance of an annotation that did not change is left as it is.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>
#include <set>
#include <string>
#include <vector>

#include "host/pdf/registry.h"
#include "host/pdf/richtext_sync.h"
#include "host/pdf/written_stamps.h"
#include "hostapi/text_rules.h"

namespace host::pdf {

const char kDefaultAppearance[] = "/Helv 12 Tf 0 g";

namespace {

constexpr double kStampLargestSize = 12.0;
constexpr double kStampSmallestSize = 1.0;
constexpr double kDefaultSize = 12.0;
constexpr double kFloorSize = 6.0;           // changed text is set no smaller than this (or its own size)
constexpr double kLargestReadSize = 1000.0;  // a size at or above this is not believed
constexpr double kPadding = 2.0;             // points between the text and the box's edges (inside a border)
constexpr double kCapHeight = 0.718;         // of Helvetica, per point of size: stamps centre on it
constexpr double kAscent = 0.8;              // per point of size: where the first line sits below the top
constexpr double kDescent = 0.2;             // per point of size: below the last baseline
constexpr double kLeading = 1.15;            // line distance per point of size

// --- numbers and strings of content streams ---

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

void appendNumbers(std::string& out, std::initializer_list<double> values) {
  for (double v : values) {
    appendNumber(out, v);
    out += ' ';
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

// --- fonts ---

// The twelve standard faces a text is set in: family * 4 + bold + 2 * italic.
enum Family { kHelvetica, kTimes, kCourier };
struct Face {
  Family family = kHelvetica;
  bool bold = false, italic = false;
  int index() const { return family * 4 + (bold ? 1 : 0) + (italic ? 2 : 0); }
};
const char* const kFaceNames[12] = {"/Helvetica",   "/Helvetica-Bold", "/Helvetica-Oblique", "/Helvetica-BoldOblique",
                                    "/Times-Roman", "/Times-Bold",     "/Times-Italic",      "/Times-BoldItalic",
                                    "/Courier",     "/Courier-Bold",   "/Courier-Oblique",   "/Courier-BoldOblique"};
// The resource names forms use for them, also those /DA names.
const char* const kFaceKeys[12] = {"/Helv", "/HeBo", "/HeOb", "/HeBO", "/TiRo", "/TiBo",
                                   "/TiIt", "/TiBI", "/Cour", "/CoBo", "/CoOb", "/CoBO"};

// Advance widths for codes 32 to 126, in thousandths of the size.
constexpr short kHelveticaWidths[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  //  !"#$%&'()*+,-./
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0-9 :;<=>?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @A-O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P-Z [\]^_
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // `a-o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p-z {|}~
constexpr short kHelveticaBoldWidths[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  //  !"#$%&'()*+,-./
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 0-9 :;<=>?
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // @A-O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // P-Z [\]^_
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // `a-o
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};      // p-z {|}~
constexpr short kTimesWidths[95] = {
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278,  //  !"#$%&'()*+,-./
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444,  // 0-9 :;<=>?
    921, 722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,  // @A-O
    556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469, 500,  // P-Z [\]^_
    333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,  // `a-o
    500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541};      // p-z {|}~

// Width of a WinAnsi code in the face, per point of size. Times' bold and
// italic faces are measured as the roman one a little wider, which wraps a
// little early rather than past the edge.
double codeWidth(const Face& f, unsigned char c) {
  bool ascii = c >= 32 && c <= 126;
  switch (f.family) {
    case kCourier:
      return 0.6;
    case kTimes:
      return (ascii ? kTimesWidths[c - 32] : 500) / 1000.0 * (f.bold || f.italic ? 1.06 : 1.0);
    default:
      return (ascii ? (f.bold ? kHelveticaBoldWidths : kHelveticaWidths)[c - 32] : (f.bold ? 611 : 556)) / 1000.0;
  }
}

// The CID-keyed fonts for text beyond the standard fonts, one per script,
// each referred to by name with the predefined UCS-2 CMap of its character
// collection, so a viewer sets the text in a font of that script it has.
enum Script { kNoScript, kJapanese, kKorean, kSimplifiedChinese, kTraditionalChinese };
struct CjkFont {
  const char* ordering;
  int supplement;
  const char* cmap;
  const char* sansName;
  const char* serifName;
  const char* sansKey;
  const char* serifKey;
};
const CjkFont kCjkFonts[5] = {
    {"", 0, "", "", "", "", ""},
    {"Japan1", 2, "/UniJIS-UCS2-H", "/MS-Gothic", "/MS-Mincho", "/JaGo", "/JaMi"},
    {"Korea1", 1, "/UniKS-UCS2-H", "/Dotum", "/Batang", "/KoGo", "/KoMy"},
    {"GB1", 2, "/UniGB-UCS2-H", "/SimHei", "/SimSun", "/ScHe", "/ScSo"},
    {"CNS1", 0, "/UniCNS-UCS2-H", "/MingLiU", "/MingLiU", "/TcMi", "/TcMi"},
};

bool isHalfWidthKana(char32_t c) { return c >= 0xFF61 && c <= 0xFF9F; }

// --- the text ---

// The code WinAnsiEncoding gives a character, or -1 when it has none.
int winAnsiCode(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  static const std::map<char32_t, int> kUpper = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
      {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
      {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
      {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  auto it = kUpper.find(c);
  return it == kUpper.end() ? -1 : it->second;
}

// Characters the CID font carries: the UCS-2 CMaps reach the basic plane only.
bool cidShows(char32_t c) { return c >= 0x80 && c <= 0xFFFF && (c < 0xD800 || c > 0xDFFF) && c != 0xFEFF; }

// The characters of UTF-8 text; a malformed byte stands for itself.
std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t v = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    bool ok = i + extra < s.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      v = (v << 6) | (n & 0x3F);
    }
    if (!ok) {
      out += c;
      ++i;
    } else {
      out += v;
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  return out;
}

// A text string of the document (PDFDocEncoding or UTF-16 with its mark) as characters.
std::u32string textOf(const QPDFObjectHandle& dict, const char* key) {
  QPDFObjectHandle v = keyOf(dict, key);
  return v.isString() ? decodeUtf8(v.getUTF8Value()) : std::u32string();
}

bool isHangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF);
}
bool isKana(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || isHalfWidthKana(c); }

// Lines may break before and after these, as well as at blanks.
bool breaksAround(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// What one appearance shows and where: the writer's whole input.
struct TextAppearance {
  double width = 0, height = 0;             // the form's box, /BBox [0 0 width height]
  std::vector<double> matrix;               // its /Matrix, 6 numbers, or none
  std::array<double, 4> inner{0, 0, 0, 0};  // the text box inside the form's box: left, bottom, right, top
  std::vector<std::u32string> paragraphs;   // the text, split at line breaks
  Face face;
  Script script = kNoScript;  // the CID font's script, for characters beyond the face
  bool serif = false;         // which of the script's fonts
  double size = kDefaultSize, smallest = kFloorSize;
  bool middle = false;                  // centred vertically (stamps) instead of from the top
  int align = 0;                        // 0 left, 1 centred, 2 right
  std::array<double, 3> text{0, 0, 0};  // RGB
  bool fill = false;
  std::array<double, 3> fillColour{1, 1, 1};
  double borderWidth = 0;
  bool underline = false;               // the border style U: only the bottom edge
  int bevel = 0;                        // the border styles B (1) and I (2): shaded inner edges
  std::vector<double> dash;             // the border style D
  std::array<double, 3> line{0, 0, 0};  // border and callout colour
  std::vector<double> callout;          // 4 or 6 numbers in the form's space, the first at the pointed thing
  std::string lineEnding;               // /LE at the callout's first point, without '/'
  bool grey = false;                    // colours written as one grey level (stamps: "0 g")
};

// What the writer made: the content stream and what it needed.
struct Drawn {
  std::string content;
  double size = 0;   // the size the text was set in
  bool fits = true;  // every line fits the box at that size
  int unshown = 0;   // characters no font of the appearance can show
  bool usesFace = false, usesCid = false;
};

// One unbreakable piece of a line: a word, or one character that lines may
// break around; `blank` when a space stands before it.
struct Piece {
  std::u32string text;
  bool blank = false;
};

double charWidth(const TextAppearance& a, char32_t c) {
  int code = winAnsiCode(c);
  if (code >= 0) return codeWidth(a.face, static_cast<unsigned char>(code));
  if (a.script != kNoScript && cidShows(c)) return isHalfWidthKana(c) ? 0.5 : 1.0;
  return 0;
}

double widthOf(const TextAppearance& a, const std::u32string& s) {
  double w = 0;
  for (char32_t c : s) w += charWidth(a, c);
  return w;
}

std::vector<Piece> piecesOf(const std::u32string& paragraph) {
  std::vector<Piece> pieces;
  Piece current;
  bool blank = false;  // a space since the last piece
  auto close = [&] {
    if (!current.text.empty()) pieces.push_back(std::move(current));
    current = Piece{};
  };
  for (char32_t c : paragraph) {
    if (c == ' ') {
      close();
      blank = !pieces.empty();
      continue;
    }
    if (!current.text.empty() && (breaksAround(c) || breaksAround(current.text.back()))) close();
    if (current.text.empty()) {
      current.blank = blank;
      blank = false;
    }
    current.text += c;
  }
  close();
  return pieces;
}

// The lines of the text at a size for a width; `fits` says whether every
// line is within the width.
std::vector<std::u32string> wrapped(const TextAppearance& a, const std::vector<std::vector<Piece>>& paragraphs,
                                    double size, double width, bool& fits) {
  std::vector<std::u32string> lines;
  fits = true;
  for (const std::vector<Piece>& pieces : paragraphs) {
    std::u32string line;
    double lineWidth = 0;
    for (const Piece& p : pieces) {
      double w = widthOf(a, p.text) * size;
      double blank = (p.blank && !line.empty()) ? charWidth(a, U' ') * size : 0;
      if (!line.empty() && lineWidth + blank + w > width + 1e-6) {
        lines.push_back(line);
        line.clear();
        lineWidth = 0;
        blank = 0;
      }
      if (blank > 0) line += U' ';
      line += p.text;
      lineWidth += blank + w;
      if (lineWidth > width + 1e-6) fits = false;
    }
    lines.push_back(line);
  }
  return lines;
}

double blockHeight(const TextAppearance& a, std::size_t lines, double size) {
  double first = a.middle ? kCapHeight : kAscent + kDescent;
  return (first + static_cast<double>(lines - 1) * kLeading) * size;
}

void appendColour(std::string& out, const std::array<double, 3>& c, bool grey, bool stroke) {
  if (grey || (c[0] == c[1] && c[1] == c[2])) {
    appendNumber(out, c[0]);
    out += stroke ? " G " : " g ";
    return;
  }
  appendNumbers(out, {c[0], c[1], c[2]});
  out += stroke ? "RG " : "rg ";
}

// The line ending at (x, y) of a line coming from (fromX, fromY).
void appendLineEnding(std::string& out, const TextAppearance& a, double x, double y, double fromX, double fromY) {
  double w = std::max(a.borderWidth, 1.0);
  double dx = x - fromX, dy = y - fromY, length = std::hypot(dx, dy);
  if (length <= 0 || a.lineEnding.empty() || a.lineEnding == "None") return;
  dx /= length;
  dy /= length;
  double px = -dy, py = dx;  // across the line
  double l = 3 * w + 6;      // the ending's size grows with the line's width
  const std::string& e = a.lineEnding;
  if (e == "OpenArrow" || e == "ClosedArrow" || e == "ROpenArrow" || e == "RClosedArrow") {
    double back = (e[0] == 'R') ? -l : l;  // a reversed arrow points away from the end
    double bx = x - dx * back, by = y - dy * back;
    appendNumbers(out, {bx + px * l / 2, by + py * l / 2});
    out += "m ";
    appendNumbers(out, {x, y});
    out += "l ";
    appendNumbers(out, {bx - px * l / 2, by - py * l / 2});
    out += (e.find("Closed") != std::string::npos) ? "l b " : "l S ";
  } else if (e == "Square" || e == "Diamond" || e == "Circle") {
    double r = l / 2;
    if (e == "Square") {
      appendNumbers(out, {x - r, y - r, 2 * r, 2 * r});
      out += "re b ";
    } else if (e == "Diamond") {
      appendNumbers(out, {x, y + r});
      out += "m ";
      appendNumbers(out, {x + r, y});
      out += "l ";
      appendNumbers(out, {x, y - r});
      out += "l ";
      appendNumbers(out, {x - r, y});
      out += "l b ";
    } else {
      constexpr double k = 0.5523;  // control points of a quarter circle
      appendNumbers(out, {x + r, y});
      out += "m ";
      appendNumbers(out, {x + r, y + k * r, x + k * r, y + r, x, y + r});
      out += "c ";
      appendNumbers(out, {x - k * r, y + r, x - r, y + k * r, x - r, y});
      out += "c ";
      appendNumbers(out, {x - r, y - k * r, x - k * r, y - r, x, y - r});
      out += "c ";
      appendNumbers(out, {x + k * r, y - r, x + r, y - k * r, x + r, y});
      out += "c b ";
    }
  } else if (e == "Butt" || e == "Slash") {
    double ax = px, ay = py;
    if (e == "Slash") {  // 30 degrees off the perpendicular
      ax = px * 0.866 + dx * 0.5;
      ay = py * 0.866 + dy * 0.5;
    }
    appendNumbers(out, {x + ax * l / 2, y + ay * l / 2});
    out += "m ";
    appendNumbers(out, {x - ax * l / 2, y - ay * l / 2});
    out += "l S ";
  }
}

void appendText(std::string& out, const TextAppearance& a, const std::u32string& line, double size, Drawn& d) {
  // Runs of one font: WinAnsi codes in the face, other characters in the CID font.
  int current = -1;  // 0 face, 1 CID font
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    if (current == 0) {
      appendLiteral(out, run);
    } else {
      out += '<';
      out += run;
      out += '>';
    }
    out += " Tj ";
    run.clear();
  };
  static const char kHex[] = "0123456789ABCDEF";
  for (char32_t c : line) {
    int code = winAnsiCode(c);
    int font = code >= 0 ? 0 : (a.script != kNoScript && cidShows(c)) ? 1 : -1;
    if (font < 0) {
      ++d.unshown;
      continue;
    }
    if (font != current) {
      flush();
      current = font;
      const CjkFont& cjk = kCjkFonts[a.script];
      out += font == 0 ? kFaceKeys[a.face.index()] : (a.serif ? cjk.serifKey : cjk.sansKey);
      out += ' ';
      appendNumber(out, size);
      out += " Tf ";
      (font == 0 ? d.usesFace : d.usesCid) = true;
    }
    if (font == 0) {
      run += static_cast<char>(code);
    } else {
      for (int shift = 12; shift >= 0; shift -= 4) run += kHex[(c >> shift) & 0xF];
    }
  }
  flush();
}

// The content stream of an appearance: fill, border, callout, then the text
// laid out in the text box, wrapped and set smaller until it fits (down to
// the smallest size), clipped to the box.
Drawn drawnContent(const TextAppearance& a) {
  Drawn d;
  std::string& out = d.content;
  out = "q ";
  double left = a.inner[0], bottom = a.inner[1], right = a.inner[2], top = a.inner[3];
  if (a.fill) {
    appendColour(out, a.fillColour, a.grey, false);
    appendNumbers(out, {left, bottom, right - left, top - bottom});
    out += "re f ";
  }
  double bw = a.borderWidth;
  if (bw > 0 || a.callout.size() >= 4) {
    appendColour(out, a.line, a.grey, true);
    appendNumber(out, bw > 0 ? bw : 1.0);  // a callout without a border gets a 1-point line
    out += " w ";
  }
  if (bw > 0) {
    if (!a.dash.empty()) {
      out += '[';
      for (double v : a.dash) {
        appendNumber(out, v);
        out += ' ';
      }
      out += "] 0 d ";
    }
    if (a.underline) {
      appendNumbers(out, {left, bottom + bw / 2});
      out += "m ";
      appendNumbers(out, {right, bottom + bw / 2});
      out += "l S ";
    } else {
      appendNumbers(out, {left + bw / 2, bottom + bw / 2, right - left - bw, top - bottom - bw});
      out += "re S ";
    }
    if (!a.dash.empty()) out += "[] 0 d ";
    if (a.bevel != 0) {
      // Inside the border, a band as wide: light above and left, dark below
      // and right (beveled), or dark and darker (inset).
      double l = left + bw, b = bottom + bw, r = right - bw, t = top - bw;
      auto polygon = [&](std::initializer_list<double> xy) {
        const double* v = xy.begin();
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
          appendNumbers(out, {v[i], v[i + 1]});
          out += i == 0 ? "m " : "l ";
        }
        out += "f ";
      };
      out += a.bevel == 1 ? "1 g " : "0.5 g ";
      polygon({l, b, l, t, r, t, r - bw, t - bw, l + bw, t - bw, l + bw, b + bw});
      out += "0.75 g ";
      polygon({r, t, r, b, l, b, l + bw, b + bw, r - bw, b + bw, r - bw, t - bw});
    }
  }
  if (a.callout.size() >= 4) {
    const std::vector<double>& c = a.callout;
    std::size_t points = c.size() / 2;
    appendNumbers(out, {c[0], c[1]});
    out += "m ";
    for (std::size_t i = 1; i < points; ++i) {
      appendNumbers(out, {c[2 * i], c[2 * i + 1]});
      out += "l ";
    }
    out += "S ";
    if (!a.lineEnding.empty()) {
      appendColour(out, a.line, a.grey, false);
      appendLineEnding(out, a, c[0], c[1], c[2], c[3]);
    }
  }

  double pad = kPadding + (a.underline ? 0 : a.bevel != 0 ? 2 * bw : bw);
  double textWidth = std::max(0.0, right - left - 2 * pad);
  double textHeight = std::max(0.0, top - bottom - 2 * pad);
  std::vector<std::vector<Piece>> paragraphs;
  double widest = 0;
  for (const std::u32string& p : a.paragraphs) {
    paragraphs.push_back(piecesOf(p));
    for (const Piece& piece : paragraphs.back()) widest = std::max(widest, widthOf(a, piece.text));
  }
  // The largest size at which the widest word fits, then smaller steps until
  // the lines fit the height too.
  double size = a.size;
  if (widest > 0) size = std::min(size, textWidth / widest);
  size = std::max(a.smallest, std::floor(size * 10 + 1e-6) / 10);
  std::vector<std::u32string> lines;
  for (;;) {
    bool wide = true;
    lines = wrapped(a, paragraphs, size, textWidth, wide);
    d.fits = wide && blockHeight(a, lines.size(), size) <= textHeight + 1e-6;
    if (d.fits || size <= a.smallest) break;
    size = std::max(a.smallest, std::floor(size * 9.5 - 1e-6) / 10);
  }
  d.size = size;

  appendNumbers(out, {left, bottom, right - left, top - bottom});
  out += "re W n BT ";
  appendColour(out, a.text, a.grey, false);
  double y = a.middle ? (bottom + top + blockHeight(a, lines.size(), size)) / 2 - kCapHeight * size
                      : top - pad - kAscent * size;
  // Each line's start from the last one's (the first's from the origin), on
  // the positions as written, so that rounding does not add up.
  auto written = [](double v) { return static_cast<double>(std::llround(v * 100)) / 100; };
  double lastX = 0, lastY = 0;
  for (const std::u32string& line : lines) {
    double w = widthOf(a, line) * size;
    double x = left + pad;
    if (a.align == 1) x = (left + right - w) / 2;
    if (a.align == 2) x = right - pad - w;
    appendNumbers(out, {written(x) - lastX, written(y) - lastY});
    out += "Td ";
    lastX = written(x);
    lastY = written(y);
    appendText(out, a, line, size, d);
    y -= kLeading * size;
  }
  out += "ET Q";
  return d;
}

// --- the annotation's dictionary and rich text ---

std::string stringOf(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = keyOf(dict, key);
  return v.isString() ? v.getStringValue() : std::string();
}

bool numbersOf(QPDFObjectHandle array, std::vector<double>& out) {
  out.clear();
  if (!array.isArray()) return false;
  for (QPDFObjectHandle item : array.getArrayAsVector()) {
    if (!item.isNumber()) return false;
    out.push_back(item.getNumericValue());
  }
  return true;
}

// An annotation colour array (/C, /IC): grey, RGB or CMYK; false when empty or not one.
bool colourOf(QPDFObjectHandle array, std::array<double, 3>& out) {
  std::vector<double> v;
  if (!numbersOf(array, v)) return false;
  auto clamp = [](double x) { return std::min(1.0, std::max(0.0, x)); };
  if (v.size() == 1)
    out = {clamp(v[0]), clamp(v[0]), clamp(v[0])};
  else if (v.size() == 3)
    out = {clamp(v[0]), clamp(v[1]), clamp(v[2])};
  else if (v.size() == 4)
    out = {clamp(1 - v[0]) * clamp(1 - v[3]), clamp(1 - v[1]) * clamp(1 - v[3]), clamp(1 - v[2]) * clamp(1 - v[3])};
  else
    return false;
  return true;
}

// The rich text as 8-bit text: UTF-16BE code units below 256 as bytes.
std::string narrowed(const std::string& rich) {
  if (!hostapi::Has_utf16_mark(rich.data(), rich.size())) return rich;
  std::string out;
  for (std::size_t i = 2; i + 1 < rich.size(); i += 2) out += rich[i] == 0 ? rich[i + 1] : '?';
  return out;
}

// The first name of the rich text's first font-family list, read as the
// font change reads the lists (8-bit or UTF-16BE rich text), in UTF-8: its
// own units, so that a name in CJK characters stays what it is.
std::string firstFontFamily(const std::string& rich) {
  const auto* t = reinterpret_cast<const unsigned char*>(rich.data());
  const int unit = hostapi::Has_utf16_mark(rich.data(), static_cast<long long>(rich.size())) ? 2 : 1;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(rich.size() / unit, 0x7fffffff));
  QmMarkupState state = {0, 0, 0};
  std::int32_t at = 0, keyword = 0, from = 0, end = 0;
  unsigned quote = 0;
  if (!qm_next_font_list(t, n, unit, &at, &state, &keyword, &from, &end, &quote)) return std::string();
  std::int32_t stop = from;
  while (stop < end && qm_rich_unit(t, stop, unit) != ',') ++stop;
  auto trimmed = [&](std::int32_t k) {
    unsigned c = qm_rich_unit(t, k, unit);
    return qm_rich_blank(c) || qm_font_name_quote(c, quote);
  };
  while (from < stop && trimmed(from)) ++from;
  while (stop > from && trimmed(stop - 1)) --stop;
  std::string name;
  if (unit == 2) {
    name = QUtil::utf16_to_utf8(
        rich.substr(2 * static_cast<std::size_t>(from), 2 * static_cast<std::size_t>(stop - from)));
  } else {
    for (std::int32_t k = from; k < stop; ++k) {  // 8-bit text: one character a byte
      unsigned char c = t[k];
      if (c < 0x80) {
        name += static_cast<char>(c);
      } else {
        name += static_cast<char>(0xC0 | (c >> 6));
        name += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return name;
}

// The value of the first CSS declaration `property:` in the text (not part
// of a longer property name such as background-color), up to ';', a quote or '>'.
std::string cssValue(const std::string& text, const std::string& property) {
  std::string key = property + ':';
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-')) continue;
    std::size_t end = text.find_first_of(";\"'>", at + key.size());
    std::string v = text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    std::size_t b = v.find_first_not_of(' '), e = v.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
  }
  return std::string();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A CSS colour #RGB or #RRGGBB.
bool cssColour(const std::string& v, std::array<double, 3>& out) {
  if (v.empty() || v[0] != '#') return false;
  std::string hex = v.substr(1);
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  for (int i = 0; i < 3; ++i) out[i] = std::strtol(hex.substr(2 * i, 2).c_str(), nullptr, 16) / 255.0;
  return true;
}

// A size read at text[at] (a number, blanks before it allowed), or 0.
double sizeAt(const std::string& text, std::size_t at) {
  if (at >= text.size()) return 0;
  const char* start = text.c_str() + at;
  char* end = nullptr;
  double v = std::strtod(start, &end);
  return (end != start && v > 0 && v < kLargestReadSize) ? v : 0;
}

Family familyNamed(const std::string& name) {
  std::string n = lower(name);
  if (n == "times" || n == "times new roman" || n == "times-roman" || n == "serif") return kTimes;
  if (n == "courier" || n == "courier new" || n == "monospace") return kCourier;
  return kHelvetica;  // Helvetica, Arial, and every font that is not standard
}

// What /DA says: the font resource and size of its Tf, and the fill and
// stroke colours it sets.
struct DefaultAppearance {
  std::string font;  // with its '/'
  double size = 0;
  bool hasText = false, hasLine = false;
  std::array<double, 3> text{0, 0, 0}, line{0, 0, 0};
  std::size_t fontAt = std::string::npos, fontLength = 0;  // where the Tf's name stands
};

DefaultAppearance readDA(const std::string& da) {
  DefaultAppearance r;
  std::vector<std::string> operands;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < da.size();) {
    if (std::isspace(static_cast<unsigned char>(da[i]))) {
      ++i;
      continue;
    }
    std::size_t start = i;
    ++i;
    while (i < da.size() && !std::isspace(static_cast<unsigned char>(da[i])) && da[i] != '/') ++i;
    std::string token = da.substr(start, i - start);
    bool number = token.find_first_not_of("0123456789.+-") == std::string::npos;
    if (token[0] == '/' || number) {
      operands.push_back(token);
      starts.push_back(start);
      continue;
    }
    std::size_t n = operands.size();
    auto num = [&](std::size_t k) { return std::strtod(operands[n - k].c_str(), nullptr); };
    auto clamp = [](double x) { return std::min(1.0, std::max(0.0, x)); };
    if (token == "Tf" && n >= 2 && operands[n - 2][0] == '/') {
      r.font = operands[n - 2];
      r.fontAt = starts[n - 2];
      r.fontLength = r.font.size();
      r.size = num(1);
    } else if ((token == "g" || token == "G") && n >= 1) {
      double g = clamp(num(1));
      (token == "g" ? r.text : r.line) = {g, g, g};
      (token == "g" ? r.hasText : r.hasLine) = true;
    } else if ((token == "rg" || token == "RG") && n >= 3) {
      (token == "rg" ? r.text : r.line) = {clamp(num(3)), clamp(num(2)), clamp(num(1))};
      (token == "rg" ? r.hasText : r.hasLine) = true;
    } else if ((token == "k" || token == "K") && n >= 4) {
      double k = 1 - clamp(num(1));
      (token == "k" ? r.text : r.line) = {(1 - clamp(num(4))) * k, (1 - clamp(num(3))) * k, (1 - clamp(num(2))) * k};
      (token == "k" ? r.hasText : r.hasLine) = true;
    }
    operands.clear();
    starts.clear();
  }
  return r;
}

// The script of text beyond the standard fonts: Korean when it has Hangul
// and no kana, Japanese when it has kana; else Chinese when the rich text
// names a Chinese font, else the document's language (/Lang) decides, and
// Japanese when it says nothing.
Script scriptOf(const std::vector<std::u32string>& paragraphs, const std::string& family, const std::string& language) {
  bool hangul = false, kana = false;
  for (const std::u32string& p : paragraphs)
    for (char32_t c : p) {
      hangul = hangul || isHangul(c);
      kana = kana || isKana(c);
    }
  if (hangul && !kana) return kKorean;
  if (kana) return kJapanese;
  std::string f = lower(family);
  for (const char* name : {"simsun", "simhei", "yahei", "kaiti", "fangsong", "dengxian", "nsimsun"})
    if (f.find(name) != std::string::npos) return kSimplifiedChinese;
  for (const char* name : {"mingliu", "jhenghei", "pmingliu", "dfkai"})
    if (f.find(name) != std::string::npos) return kTraditionalChinese;
  std::string lang = lower(language);
  if (lang.rfind("ko", 0) == 0) return kKorean;
  if (lang.rfind("zh", 0) == 0) {
    for (const char* traditional : {"-tw", "-hk", "-mo", "-hant"})
      if (lang.find(traditional) != std::string::npos) return kTraditionalChinese;
    return kSimplifiedChinese;
  }
  return kJapanese;
}

std::vector<std::u32string> paragraphsOf(const std::u32string& text) {
  std::vector<std::u32string> out(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.emplace_back();
    } else if (c == '\t' || c == 0x3000 || c == 0xA0) {
      out.back() += c == 0x3000 ? c : U' ';
    } else if (c >= 32 && c != 0x7F && c != 0xFEFF) {
      out.back() += c;
    }
  }
  return out;
}

// --- where the form's box lies on the page ---

// The form's box and the map from page space into it: an old /Matrix is
// kept, and the box is sized so that the matrix turns it into the rectangle.
struct Placement {
  double width = 0, height = 0;
  std::vector<double> matrix;
  double inv[4] = {1, 0, 0, 1}, tx = 0, ty = 0;  // form = inv * (page - (tx, ty))
  void toForm(double px, double py, double& fx, double& fy) const {
    px -= tx;
    py -= ty;
    fx = inv[0] * px + inv[2] * py;
    fy = inv[1] * px + inv[3] * py;
  }
};

Placement placementOf(const hostapi::FixedRect& r, const std::vector<double>& oldMatrix) {
  Placement p;
  double left = r.left / 65536.0, bottom = r.bottom / 65536.0;
  double W = (r.right - r.left) / 65536.0, H = (r.top - r.bottom) / 65536.0;
  p.width = W;
  p.height = H;
  p.tx = left;
  p.ty = bottom;
  if (oldMatrix.size() != 6) return p;
  double a = oldMatrix[0], b = oldMatrix[1], c = oldMatrix[2], d = oldMatrix[3];
  // The box [0 0 w h] turned by the matrix spans |a|w + |c|h by |b|w + |d|h.
  double det = std::fabs(a) * std::fabs(d) - std::fabs(c) * std::fabs(b);
  double real = a * d - b * c;
  if (std::fabs(det) < 1e-9 || std::fabs(real) < 1e-9) return p;
  double w = (std::fabs(d) * W - std::fabs(c) * H) / det;
  double h = (std::fabs(a) * H - std::fabs(b) * W) / det;
  if (!(w > 0 && h > 0)) return p;  // a matrix that turns by other than right angles
  p.width = w;
  p.height = h;
  p.matrix = {a, b, c, d, 0, 0};
  // The turned box's lower left corner goes onto the rectangle's.
  double xs[4] = {0, a * w, c * h, a * w + c * h}, ys[4] = {0, b * w, d * h, b * w + d * h};
  p.tx = left - *std::min_element(xs, xs + 4);
  p.ty = bottom - *std::min_element(ys, ys + 4);
  p.inv[0] = d / real;
  p.inv[1] = -b / real;
  p.inv[2] = -c / real;
  p.inv[3] = a / real;
  return p;
}

// The old appearance's /Matrix; without one, the turn that the annotation's
// /Rotate asks for (a key some viewers write on turned pages).
std::vector<double> oldMatrixOf(QPDFObjectHandle annot) {
  std::vector<double> m;
  QPDFObjectHandle ap = keyOf(annot, "/AP");
  QPDFObjectHandle n = ap.isDictionary() ? keyOf(ap, "/N") : QPDFObjectHandle();
  if (n.isInitialized() && n.isStream() && numbersOf(keyOf(n.getDict(), "/Matrix"), m) && m.size() == 6) return m;
  QPDFObjectHandle rotate = keyOf(annot, "/Rotate");
  if (!rotate.isInteger()) return {};
  switch (((rotate.getIntValue() % 360) + 360) % 360) {
    case 90:
      return {0, 1, -1, 0, 0, 0};
    case 180:
      return {-1, 0, 0, -1, 0, 0};
    case 270:
      return {0, -1, 1, 0, 0, 0};
    default:
      return {};
  }
}

}  // namespace

// Writes each appearance stream when the file is written, from the content
// drawn for it at save (kept packed in one buffer: a stamp's is a few dozen
// bytes, drawing it again would cost more than keeping it).
// It also keeps the annotations whose appearance inputs changed, and the
// fonts and resource dictionaries the appearances share.
class AppearanceProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  // The data of a stream (by number: the stream itself, or the holder an
  // update writes as one).
  void add(QPDFObjGen stream, const std::string& content);
  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override;

  std::set<QPDFObjGen> changed;                       // annotations whose /RC, /Contents, /Rect or /DA changed
  std::map<std::string, QPDFObjectHandle> fonts;      // by resource name
  std::map<std::string, QPDFObjectHandle> resources;  // by the resource names they hold, joined
  QPDFObjectHandle xobjectName, formName, none;
  // Stream dictionaries by what they hold: appearances of equal box, matrix,
  // resources and length share one.
  std::map<std::string, QPDFObjectHandle> sharedDicts;
  // Told of each stream whose data the writer took (watchAppearanceWrites).
  std::function<void(QPDFObjGen)> written;

 private:
  struct Entry {
    QPDFObjGen stream;
    std::uint32_t chunk;
    std::uint32_t at;
    std::size_t length;  // in chunks_[chunk]
  };
  std::vector<Entry> streams_;  // by stream number: streams are numbered as they are made
  // The contents, packed into chunks of kChunk bytes or more (a content
  // longer than that has one of its own): one string grown by doubling
  // would hold up to twice what it keeps.
  static constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::string> chunks_;
};

void AppearanceProvider::add(QPDFObjGen stream, const std::string& content) {
  if (chunks_.empty() || chunks_.back().size() + content.size() > chunks_.back().capacity()) {
    chunks_.emplace_back();
    chunks_.back().reserve(std::max(kChunk, content.size()));
  }
  std::string& chunk = chunks_.back();
  Entry e{stream, static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(chunk.size()),
          content.size()};
  chunk += content;
  if (streams_.empty() || streams_.back().stream < stream) {
    streams_.push_back(e);
    return;
  }
  auto it = std::lower_bound(streams_.begin(), streams_.end(), stream,
                             [](const Entry& x, const QPDFObjGen& key) { return x.stream < key; });
  if (it != streams_.end() && it->stream == stream)
    *it = e;
  else
    streams_.insert(it, e);
}

void AppearanceProvider::provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) {
  auto it = std::lower_bound(streams_.begin(), streams_.end(), og,
                             [](const Entry& e, const QPDFObjGen& key) { return e.stream < key; });
  if (it != streams_.end() && it->stream == og)
    pipeline->write(reinterpret_cast<const unsigned char*>(chunks_[it->chunk].data() + it->at), it->length);
  pipeline->finish();
  if (written) written(og);
}

void watchAppearanceWrites(Doc& d, std::function<void(QPDFObjGen)> written) {
  if (d.appearances) d.appearances->written = std::move(written);
}

namespace {

// --- stamps ---

// What a stamp shows: its contents in Helvetica, black, as large as fits up
// to 12 points, centred vertically in its rectangle; false without one.
bool stampAppearance(QPDFObjectHandle annot, TextAppearance& a) {
  hostapi::FixedRect r;
  if (!rectFromArray(keyOf(annot, "/Rect"), r)) return false;
  a.width = (r.right - r.left) / 65536.0;
  a.height = (r.top - r.bottom) / 65536.0;
  a.inner = {0, 0, a.width, a.height};
  a.paragraphs = paragraphsOf(textOf(annot, "/Contents"));
  a.size = kStampLargestSize;
  a.smallest = kStampSmallestSize;
  a.middle = true;
  a.grey = true;
  return true;
}

}  // namespace

namespace {

// --- fonts and resources of the appearances ---

QPDFObjectHandle faceFont(Doc& d, int face) {
  QPDFObjectHandle& font = d.appearances->fonts[kFaceKeys[face]];
  if (!font.isInitialized()) {
    QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
    f.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    f.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    f.replaceKey("/BaseFont", QPDFObjectHandle::newName(kFaceNames[face]));
    f.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    font = newObject(d, f);
  }
  return font;
}

// A Type 0 font of the script, not embedded: the viewer finds a font of the
// character collection by name or by the collection itself.
QPDFObjectHandle cjkFont(Doc& d, Script script, bool serif) {
  const CjkFont& c = kCjkFonts[script];
  QPDFObjectHandle& font = d.appearances->fonts[serif ? c.serifKey : c.sansKey];
  if (font.isInitialized()) return font;
  std::string name = serif ? c.serifName : c.sansName;
  QPDFObjectHandle descriptor = QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName " + name + " /Flags " + (serif ? "6" : "4") +
      " /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 709 /StemV 80 >>");
  // Japanese half-width forms are half as wide as the rest.
  std::string widths = script == kJapanese ? " /W [231 389 500]" : "";
  QPDFObjectHandle cid = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont " + name + " /CIDSystemInfo << /Registry (Adobe) /Ordering (" +
      c.ordering + ") /Supplement " + std::to_string(c.supplement) + " >> /DW 1000" + widths + " >>");
  cid.replaceKey("/FontDescriptor", newObject(d, descriptor));
  QPDFObjectHandle type0 =
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding " + c.cmap + " >>");
  type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{newObject(d, cid)}));
  font = newObject(d, type0);
  return font;
}

// The /Resources of an appearance using these fonts, shared by every
// appearance that uses the same.
QPDFObjectHandle resourcesFor(Doc& d, const std::vector<std::pair<std::string, QPDFObjectHandle>>& fonts) {
  std::string key;
  for (const auto& f : fonts) key += f.first;
  QPDFObjectHandle& r = d.appearances->resources[key];
  if (!r.isInitialized()) {
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (const auto& f : fonts) dict.replaceKey(f.first, f.second);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", dict);
    r = newObject(d, resources);
  }
  return r;
}

// The AcroForm's /DR gets the font under its name (unless the name is
// taken), so a viewer that rebuilds an appearance from /DA finds it.
void addToFormResources(Doc& d, const std::string& key, QPDFObjectHandle font) {
  QPDFObjectHandle root = d.qpdf->getRoot();
  QPDFObjectHandle form = keyOf(root, "/AcroForm");
  QPDFObjGen owner = root.getObjGen();
  if (!form.isDictionary()) {
    form = newObject(d, QPDFObjectHandle::parse("<< /Fields [] >>"));
    root.replaceKey("/AcroForm", form);
    noteChanged(d, owner);
  }
  if (form.isIndirect()) owner = form.getObjGen();
  QPDFObjectHandle dr = keyOf(form, "/DR");
  if (!dr.isDictionary()) {
    dr = QPDFObjectHandle::newDictionary();
    form.replaceKey("/DR", dr);
    noteChanged(d, owner);
  }
  if (dr.isIndirect()) owner = dr.getObjGen();
  QPDFObjectHandle fonts = keyOf(dr, "/Font");
  if (!fonts.isDictionary()) {
    fonts = QPDFObjectHandle::newDictionary();
    dr.replaceKey("/Font", fonts);
    noteChanged(d, owner);
  }
  if (fonts.isIndirect()) owner = fonts.getObjGen();
  if (fonts.hasKey(key)) return;
  fonts.replaceKey(key, font);
  noteChanged(d, owner);
}

// The dictionary of an appearance stream of the box, matrix, resources and
// length, shared by every appearance of the document that has the same: a
// command that stamps every page writes a few, not one a page. No entry
// reaches a stream's dictionary to change it, nor does the writer (it writes
// from a copy, and leaves a stream's /Length alone when it is right).
QPDFObjectHandle appearanceDict(Doc& d, QPDFObjectHandle bbox, const std::vector<double>& matrix,
                                QPDFObjectHandle resources, std::size_t length) {
  AppearanceProvider& p = *d.appearances;
  std::string key =
      bbox.unparse() + "|" + std::to_string(length) + "|" + std::to_string(resources.getObjGen().getObj());
  for (double v : matrix) {
    key += ' ';
    key += std::to_string(v);
  }
  QPDFObjectHandle& dict = p.sharedDicts[key];
  if (dict.isInitialized()) return dict;
  if (!p.xobjectName.isInitialized()) {
    p.xobjectName = QPDFObjectHandle::newName("/XObject");
    p.formName = QPDFObjectHandle::newName("/Form");
  }
  dict = QPDFObjectHandle::newDictionary();
  // qpdf describes a stream's dictionary by the file's name and the object
  // number; one short description serves all that share it.
  dict.setObjectDescription(d.qpdf.get(), "appearance");
  dict.replaceKey("/Type", p.xobjectName);
  dict.replaceKey("/Subtype", p.formName);
  dict.replaceKey("/BBox", bbox);
  if (matrix.size() == 6) {
    std::vector<QPDFObjectHandle> m;
    for (double v : matrix) m.push_back(QPDFObjectHandle::newReal(v, 4, true));
    dict.replaceKey("/Matrix", QPDFObjectHandle::newArray(m));
  }
  dict.replaceKey("/Resources", resources);
  // The length the provider will write, known now: without it qpdf would
  // put a number of its own into the (shared) dictionary as it writes.
  dict.replaceKey("/Length", integerOf(d, static_cast<long long>(length)));
  return dict;
}

// A new form XObject of the box and matrix for an annotation's /AP /N that
// shows `content`; the provider writes the content when the file is written.
QPDFObjectHandle newAppearance(Doc& d, QPDFObjectHandle bbox, const std::vector<double>& matrix,
                               QPDFObjectHandle resources, const std::string& content) {
  AppearanceProvider& p = *d.appearances;
  QPDFObjectHandle dict = appearanceDict(d, bbox, matrix, resources, content.size());
  if (d.hostWritesStreams) {
    // For an update the host writes the stream itself (Doc::hostStreams):
    // in the document it is an empty dictionary that holds the number.
    QPDFObjectHandle holder = newObject(d, QPDFObjectHandle::newDictionary());
    d.hostStreams[holder.getObjGen().getObj()] = dict;
    d.hostStreamData = d.appearances;
    p.add(holder.getObjGen(), content);
    return holder;
  }
  QPDFObjectHandle stream = newStreamObject(d);
  // A short description in place of one that names the file and the number.
  stream.setObjectDescription(d.qpdf.get(), "appearance");
  if (!p.none.isInitialized()) p.none = QPDFObjectHandle::newNull();
  // The data first: giving it changes the dictionary the stream has (its
  // /Length, /Filter, /DecodeParms), which is still the stream's own.
  std::shared_ptr<QPDFObjectHandle::StreamDataProvider> provider = d.appearances;
  stream.replaceStreamData(provider, p.none, p.none);
  stream.replaceDict(dict);
  p.add(stream.getObjGen(), content);
  return stream;
}

QPDFObjectHandle bboxOf(Doc& d, double width, double height) {
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{integerOf(d, 0), integerOf(d, 0),
                                                                  numberFromFixed(d, fixedFromNumber(width)),
                                                                  numberFromFixed(d, fixedFromNumber(height))});
}

// The /DA string for a stamp's font size, shared by the stamps of the
// document that get the same size (Doc::Shared says why no entry changes it
// in place).
QPDFObjectHandle stampDA(Doc& d, double size) {
  QPDFObjectHandle& da = d.shared.appearanceDA[static_cast<int>(std::lround(size * 10))];
  if (!da.isInitialized()) {
    std::string text = "/Helv ";
    appendNumber(text, size);
    text += " Tf 0 g";
    da = QPDFObjectHandle::newString(text);
  }
  return da;
}

// --- changed annotations ---

// /DS with its font naming `family`: the family of a "font" shorthand and
// of a "font-family" declaration replaced, every other byte kept.
std::string styleNaming(const std::string& ds, const std::string& family) {
  std::string out;
  std::size_t start = 0;
  while (start <= ds.size()) {
    std::size_t end = ds.find(';', start);
    if (end == std::string::npos) end = ds.size();
    std::string decl = ds.substr(start, end - start);
    std::size_t colon = decl.find(':');
    std::string property = colon == std::string::npos ? std::string() : lower(decl.substr(0, colon));
    property.erase(0, property.find_first_not_of(" \t\r\n"));
    property.erase(property.find_last_not_of(" \t\r\n") + 1);
    if (property == "font-family") {
      decl = decl.substr(0, colon + 1) + family;
    } else if (property == "font") {
      // Tokens: style and weight words, a size (a number with its unit,
      // perhaps "/line-height"), and the family list, before or after it.
      std::string value = decl.substr(colon + 1);
      std::vector<std::pair<std::size_t, std::size_t>> tokens;  // offsets in value
      for (std::size_t i = 0; i < value.size();) {
        if (value[i] == ' ') {
          ++i;
          continue;
        }
        std::size_t b = i;
        while (i < value.size() && value[i] != ' ') ++i;
        tokens.push_back({b, i});
      }
      static const std::set<std::string> kWords = {"normal", "bold",    "bolder",    "lighter",
                                                   "italic", "oblique", "small-caps"};
      int sizeToken = -1;
      for (std::size_t t = 0; t < tokens.size(); ++t) {
        char c = value[tokens[t].first];
        if (sizeToken < 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '.')) sizeToken = static_cast<int>(t);
      }
      std::size_t from = 0, to = 0;
      if (sizeToken >= 0 && static_cast<std::size_t>(sizeToken) + 1 < tokens.size()) {
        from = tokens[sizeToken + 1].first;  // after the size
        to = value.size();
      } else {
        std::size_t t = 0;
        while (t < tokens.size() &&
               kWords.count(lower(value.substr(tokens[t].first, tokens[t].second - tokens[t].first))))
          ++t;
        std::size_t last = sizeToken >= 0 ? static_cast<std::size_t>(sizeToken) : tokens.size();
        if (t < last) {
          from = tokens[t].first;
          to = tokens[last - 1].second;
        }
      }
      if (to > from) {
        std::size_t trail = value.find_last_not_of(' ', to - 1);
        value = value.substr(0, from) + family + value.substr(trail + 1);
        decl = decl.substr(0, colon + 1) + value;
      }
    }
    out += decl;
    if (end < ds.size()) out += ';';
    start = end + 1;
  }
  return out;
}

// A family name as CSS writes it: quoted when it holds a blank.
std::string cssFamily(const std::string& name) { return name.find(' ') == std::string::npos ? name : "'" + name + "'"; }

// What a changed annotation shows, from its dictionary and rich text.
bool changedAppearance(QPDFObjectHandle annot, const std::string& language, TextAppearance& a, Placement& place,
                       std::string& family, DefaultAppearance& da) {
  hostapi::FixedRect r;
  if (!rectFromArray(keyOf(annot, "/Rect"), r)) return false;
  place = placementOf(r, oldMatrixOf(annot));
  a.width = place.width;
  a.height = place.height;
  a.matrix = place.matrix;
  a.paragraphs = paragraphsOf(textOf(annot, "/Contents"));

  std::string rawRich = stringOf(annot, "/RC");
  std::string rich = narrowed(rawRich);
  QPDFObjectHandle dsString = keyOf(annot, "/DS");
  std::string ds = dsString.isString() ? dsString.getUTF8Value() : std::string();
  da = readDA(stringOf(annot, "/DA"));
  family = firstFontFamily(rawRich);
  a.face.family = familyNamed(family.empty() ? firstFontFamily(ds) : family);
  std::string weight = lower(cssValue(rich, "font-weight"));
  a.face.bold = weight == "bold" || weight == "bolder" || std::atoi(weight.c_str()) >= 600;
  std::string style = lower(cssValue(rich, "font-style"));
  a.face.italic = style == "italic" || style == "oblique";

  std::string sizeText = cssValue(rich, "font-size");
  double size = sizeText.empty() ? 0 : sizeAt(sizeText, 0);
  if (size <= 0) size = (da.size > 0 && da.size < kLargestReadSize) ? da.size : kDefaultSize;
  a.size = size;
  a.smallest = std::min(size, kFloorSize);

  if (!cssColour(cssValue(rich, "color"), a.text)) {
    if (da.hasText)
      a.text = da.text;
    else
      cssColour(cssValue(ds, "color"), a.text);
  }
  a.fill = colourOf(keyOf(annot, "/C"), a.fillColour);
  a.line = da.hasLine ? da.line : a.text;

  // The alignment: /Q, else the rich text's text-align.
  QPDFObjectHandle q = keyOf(annot, "/Q");
  std::string textAlign = lower(cssValue(rich, "text-align"));
  if (q.isInteger() && q.getIntValue() >= 0 && q.getIntValue() <= 2)
    a.align = static_cast<int>(q.getIntValue());
  else if (textAlign == "center")
    a.align = 1;
  else if (textAlign == "right")
    a.align = 2;

  // The border: /BS, else /Border; neither draws none.
  QPDFObjectHandle bs = keyOf(annot, "/BS");
  std::vector<double> border;
  if (bs.isDictionary()) {
    QPDFObjectHandle w = keyOf(bs, "/W");
    a.borderWidth = w.isNumber() ? w.getNumericValue() : 1.0;
    QPDFObjectHandle s = keyOf(bs, "/S");
    std::string styleName = s.isName() ? s.getName() : "/S";
    if (styleName == "/D") {
      if (!numbersOf(keyOf(bs, "/D"), a.dash) || a.dash.empty()) a.dash = {3};
    }
    a.underline = styleName == "/U";
    a.bevel = styleName == "/B" ? 1 : styleName == "/I" ? 2 : 0;
  } else if (numbersOf(keyOf(annot, "/Border"), border) && border.size() >= 3) {
    a.borderWidth = border[2];
    QPDFObjectHandle b = keyOf(annot, "/Border");
    if (b.getArrayNItems() >= 4) numbersOf(b.getArrayItem(3), a.dash);
  }
  a.borderWidth = std::min(std::max(a.borderWidth, 0.0), std::min(a.width, a.height) / 4);
  for (double v : a.dash)
    if (!(v > 0)) a.dash.clear();

  // The text box: the rectangle less its differences, in the form's space.
  std::vector<double> rd;
  double pl = r.left / 65536.0, pb = r.bottom / 65536.0, pr = r.right / 65536.0, pt = r.top / 65536.0;
  if (numbersOf(keyOf(annot, "/RD"), rd) && rd.size() == 4 && rd[0] >= 0 && rd[1] >= 0 && rd[2] >= 0 && rd[3] >= 0 &&
      rd[0] + rd[2] < pr - pl && rd[1] + rd[3] < pt - pb) {
    pl += rd[0];
    pt -= rd[1];
    pr -= rd[2];
    pb += rd[3];
  }
  double xs[4], ys[4];
  place.toForm(pl, pb, xs[0], ys[0]);
  place.toForm(pr, pt, xs[1], ys[1]);
  place.toForm(pl, pt, xs[2], ys[2]);
  place.toForm(pr, pb, xs[3], ys[3]);
  a.inner = {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
             *std::max_element(ys, ys + 4)};

  std::vector<double> cl;
  if (numbersOf(keyOf(annot, "/CL"), cl) && (cl.size() == 4 || cl.size() == 6)) {
    for (std::size_t i = 0; i + 1 < cl.size(); i += 2) {
      double fx, fy;
      place.toForm(cl[i], cl[i + 1], fx, fy);
      a.callout.push_back(fx);
      a.callout.push_back(fy);
    }
    QPDFObjectHandle le = keyOf(annot, "/LE");
    if (le.isName()) a.lineEnding = le.getName().substr(1);
  }

  // Text beyond the standard fonts: the script's font, serif with Times.
  bool beyond = false;
  for (const std::u32string& p : a.paragraphs)
    for (char32_t c : p) beyond = beyond || (winAnsiCode(c) < 0 && cidShows(c));
  if (beyond) a.script = scriptOf(a.paragraphs, family, language);
  a.serif = a.face.family == kTimes;
  return true;
}

// New appearances for the changed FreeText annotations the host did not
// create, /DA and /DS naming the font they show; one note counts those
// whose text does not fit, one those with characters no font shows.
void buildChangedAppearances(Doc& d) {
  if (!d.appearances || d.appearances->changed.empty()) return;
  std::set<QPDFObjGen> created(d.created.begin(), d.created.end());
  int cut = 0, unshown = 0;
  QPDFObjectHandle lang = keyOf(d.qpdf->getRoot(), "/Lang");
  std::string language = lang.isString() ? lang.getUTF8Value() : std::string();
  for (const QPDFObjGen& og : d.appearances->changed) {
    if (created.count(og) != 0) continue;  // built as the host's own below
    QPDFObjectHandle annot = d.qpdf->getObject(og);
    if (!annot.isDictionary()) continue;  // removed since
    QPDFObjectHandle subtype = keyOf(annot, "/Subtype");
    if (!subtype.isName() || subtype.getName() != "/FreeText") continue;
    TextAppearance a;
    Placement place;
    std::string family;
    DefaultAppearance da;
    if (!changedAppearance(annot, language, a, place, family, da)) continue;
    Drawn drawn = drawnContent(a);
    if (!drawn.fits) ++cut;
    if (drawn.unshown > 0) ++unshown;

    // The fonts it shows; /DA names the one of its first character.
    std::vector<std::pair<std::string, QPDFObjectHandle>> fonts;
    std::string faceKey = kFaceKeys[a.face.index()];
    if (drawn.usesFace || !drawn.usesCid) fonts.push_back({faceKey, faceFont(d, a.face.index())});
    std::string cidKey;
    if (drawn.usesCid) {
      const CjkFont& c = kCjkFonts[a.script];
      cidKey = a.serif ? c.serifKey : c.sansKey;
      fonts.push_back({cidKey, cjkFont(d, a.script, a.serif)});
    }
    std::string daFont = drawn.usesCid ? cidKey : faceKey;
    for (const auto& f : fonts) addToFormResources(d, f.first, f.second);

    QPDFObjectHandle stream =
        newAppearance(d, bboxOf(d, a.width, a.height), a.matrix, resourcesFor(d, fonts), drawn.content);
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    annot.replaceKey("/AP", ap);

    // /DA: the Tf names the new font; size, colours and the rest stay.
    std::string daText = stringOf(annot, "/DA");
    if (da.fontAt != std::string::npos) {
      daText.replace(da.fontAt, da.fontLength, daFont);
    } else {
      std::string tf = daFont + ' ';
      appendNumber(tf, a.size);
      tf += " Tf";
      daText = daText.empty() ? tf + " 0 g" : tf + ' ' + daText;
    }
    annot.replaceKey("/DA", QPDFObjectHandle::newString(daText));
    // /DS: the family the rich text names now, or the face's.
    QPDFObjectHandle ds = keyOf(annot, "/DS");
    if (ds.isString()) {
      std::string name = family.empty() ? std::string(kFaceNames[a.face.index()] + 1) : family;
      annot.replaceKey("/DS", QPDFObjectHandle::newUnicodeString(styleNaming(ds.getUTF8Value(), cssFamily(name))));
    }
  }
  // Drawn now: a later save redraws only what changes after this one.
  d.appearances->changed.clear();
  Host* h = Host::activeOrNull();
  if (h == nullptr) return;
  if (cut > 0)
    h->notes().show(std::to_string(cut) +
                    (cut == 1
                         ? " changed annotation holds more text than fits its rectangle: its appearance shows"
                         : " changed annotations hold more text than fits their rectangles: their appearances show") +
                    " what fits at the smallest size.");
  if (unshown > 0)
    h->notes().show(std::to_string(unshown) + (unshown == 1 ? " changed annotation has" : " changed annotations have") +
                    " characters no font of the appearance can show; they are left out of it.");
}

}  // namespace

void noteAppearanceInput(Doc& d, QPDFObjectHandle annot) {
  if (!annot.isIndirect()) return;
  QPDFObjGen og = annot.getObjGen();
  noteChanged(d, og);
  // One the host created gets its appearance as a stamp at save anyway; the
  // host numbers its objects upwards, so it is found by halves.
  if (std::binary_search(d.created.begin(), d.created.end(), og)) return;
  if (!d.appearances) d.appearances = std::make_shared<AppearanceProvider>();
  d.appearances->changed.insert(og);
}

void buildAppearances(Doc& d) {
  buildChangedAppearances(d);
  if (d.created.empty()) return;
  if (!d.appearances) d.appearances = std::make_shared<AppearanceProvider>();
  QPDFObjectHandle resources = resourcesFor(d, {{kFaceKeys[0], faceFont(d, 0)}});
  // A /BBox array for streams of one size: stream dictionaries are reached
  // by no entry, and nothing changes these in place.
  QPDFObjectHandle bbox;
  double bboxWidth = -1, bboxHeight = -1;
  for (const QPDFObjGen& og : d.created) {
    // A held stamp's appearance is drawn from its record, and the record
    // keeps what it changes (an update writes the stamp from it).
    HeldStamp* held = og.getGen() == 0 ? d.stamps.find(og.getObj()) : nullptr;
    QPDFObjectHandle annot = held != nullptr ? stampDictionary(d, *held, false) : d.qpdf->getObject(og);
    if (!annot.isDictionary()) continue;  // removed since
    QPDFObjectHandle subtype = keyOf(annot, "/Subtype");
    if (!subtype.isName() || subtype.getName() != "/FreeText") continue;
    TextAppearance a;
    if (!stampAppearance(annot, a)) continue;
    if (a.width != bboxWidth || a.height != bboxHeight) {
      bbox = bboxOf(d, a.width, a.height);
      bboxWidth = a.width;
      bboxHeight = a.height;
    }
    Drawn drawn = drawnContent(a);
    if (held != nullptr && d.hostWritesStreams) {
      // An update writes the stream itself: it needs a number, no object
      // (materializeStamp makes the holder newAppearance would have made).
      int number = d.nextObject++;
      d.hostStreams[number] = appearanceDict(d, bbox, {}, resources, drawn.content.size());
      d.hostStreamData = d.appearances;
      d.appearances->add(QPDFObjGen(number, 0), drawn.content);
      held->appearance = number;
      if (drawn.size != kStampLargestSize) held->da = stampDA(d, drawn.size);
      continue;
    }
    QPDFObjectHandle stream = newAppearance(d, bbox, {}, resources, drawn.content);
    if (held != nullptr) {
      held->appearance = stream.getObjGen().getObj();
      if (drawn.size != kStampLargestSize) held->da = stampDA(d, drawn.size);
      continue;
    }
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    annot.replaceKey("/AP", ap);

    // The default appearance says the same, for viewers that rebuild it.
    if (drawn.size != kStampLargestSize) annot.replaceKey("/DA", stampDA(d, drawn.size));
  }
}

}  // namespace host::pdf
