// A FreeText annotation's rich text kept in step with its contents.
//
// The rule, applied whenever PDModel.annotSetContents sets the contents of a
// FreeText annotation whose /RC is a string:
//
// 1. Keep the rich text up to and including the '>' that ends its first
//    "<p" start tag; when it has none, up to and including the '>' that ends
//    its first "<body" start tag. A rich text with neither is left as it is.
//    The first "<span" start tag after it is kept too, so that the new text
//    keeps the span's style (its font list among it).
// 2. Write the new contents as text. The contents are UTF-16BE code units
//    when they begin FE FF (a last odd byte is dropped), else one character
//    per byte. '&', '<' and '>' become "&amp;", "&lt;", "&gt;"; each CR LF
//    pair, lone CR or lone LF becomes "&#13;". In an 8-bit rich text every
//    character above 255 becomes a decimal reference "&#N;" (a surrogate pair
//    is one character) and every other character its byte; in a UTF-16BE
//    rich text (beginning FE FF) every other character is its code unit, and
//    all of the new text, escapes included, is written in code units.
// 3. Close with "</span>" when a span was kept, then "</p></body>", or
//    "</body>" when only a body tag was found.
//
// A rich text read as 8-bit unless it begins FE FF; tags are matched on
// characters (code units in UTF-16BE), lower case, and a tag name ends at
// '>', '/' or white space, so "<pre" is no "<p". A '>' inside a quoted
// attribute value does not end the tag.
#include "host/pdf/richtext_sync.h"

#include <cstdint>
#include <vector>

#include "host/pdf/registry.h"
#include "hostapi/text_rules.h"

namespace host::pdf {

namespace {

// The rich text as characters: bytes, or code units after the mark.
struct Units {
  const std::string& text;
  std::size_t first;  // byte offset of the first character
  int width;          // bytes per character
  std::size_t count() const { return (text.size() - first) / width; }
  unsigned at(std::size_t i) const {
    std::size_t b = first + i * width;
    if (width == 1) return static_cast<unsigned char>(text[b]);
    return (static_cast<unsigned char>(text[b]) << 8) | static_cast<unsigned char>(text[b + 1]);
  }
  std::size_t endByte(std::size_t i) const { return first + (i + 1) * width; }  // one past character i
};

bool isSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Index of the '>' that ends the first start tag named `name` from
// character `from` on, or -1; its '<' goes to *start.
long tagEnd(const Units& u, const char* name, std::size_t from = 0, std::size_t* start = nullptr) {
  std::size_t n = u.count();
  std::size_t length = std::char_traits<char>::length(name);
  for (std::size_t i = from; i < n; ++i) {
    if (u.at(i) != '<' || i + 1 + length > n) continue;
    bool match = true;
    for (std::size_t k = 0; k < length && match; ++k) match = u.at(i + 1 + k) == static_cast<unsigned char>(name[k]);
    if (!match) continue;
    std::size_t j = i + 1 + length;
    if (j < n && !(u.at(j) == '>' || u.at(j) == '/' || isSpace(u.at(j)))) continue;
    unsigned quote = 0;
    for (; j < n; ++j) {
      unsigned c = u.at(j);
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        if (start != nullptr) *start = i;
        return static_cast<long>(j);
      }
    }
    return -1;  // the tag never ends: nothing after it is text
  }
  return -1;
}

// The contents as characters (code points; a lone surrogate stands as it is).
std::vector<std::uint32_t> charactersOf(const std::string& contents) {
  std::vector<std::uint32_t> out;
  if (!hostapi::Has_utf16_mark(contents.data(), contents.size())) {
    for (unsigned char c : contents) out.push_back(c);
    return out;
  }
  std::vector<std::uint32_t> units;
  for (std::size_t i = 2; i + 1 < contents.size(); i += 2)
    units.push_back((static_cast<unsigned char>(contents[i]) << 8) | static_cast<unsigned char>(contents[i + 1]));
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// Appends characters to an 8-bit or a UTF-16BE rich text.
struct Writer {
  std::string& out;
  bool wide;
  void unit(std::uint32_t u) {
    if (wide) out += static_cast<char>((u >> 8) & 0xFF);
    out += static_cast<char>(u & 0xFF);
  }
  void ascii(const char* s) {
    for (; *s != '\0'; ++s) unit(static_cast<unsigned char>(*s));
  }
  void character(std::uint32_t c) {
    if (wide && c > 0xFFFF) {  // back into its surrogate pair
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else if (!wide && c > 255) {
      ascii(("&#" + std::to_string(c) + ";").c_str());
    } else {
      unit(c);
    }
  }
};

}  // namespace

bool richTextForContents(const std::string& richText, const std::string& contents, std::string& out) {
  bool wide = hostapi::Has_utf16_mark(richText.data(), richText.size());
  Units units{richText, wide ? 2u : 0u, wide ? 2 : 1};
  long end = tagEnd(units, "p");
  bool paragraph = end >= 0;
  if (!paragraph) end = tagEnd(units, "body");
  if (end < 0) return false;

  std::string result = richText.substr(0, units.endByte(static_cast<std::size_t>(end)));
  std::size_t spanStart = 0;
  const long spanEnd = tagEnd(units, "span", static_cast<std::size_t>(end) + 1, &spanStart);
  if (spanEnd >= 0) {
    const std::size_t from = units.endByte(spanStart) - units.width;
    result += richText.substr(from, units.endByte(static_cast<std::size_t>(spanEnd)) - from);
  }
  Writer w{result, wide};
  std::vector<std::uint32_t> chars = charactersOf(contents);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    std::uint32_t c = chars[i];
    if (c == '&') {
      w.ascii("&amp;");
    } else if (c == '<') {
      w.ascii("&lt;");
    } else if (c == '>') {
      w.ascii("&gt;");
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n') ++i;
      w.ascii("&#13;");
    } else {
      w.character(c);
    }
  }
  if (spanEnd >= 0) w.ascii("</span>");
  w.ascii(paragraph ? "</p></body>" : "</body>");
  out.swap(result);
  return true;
}

void syncRichText(QPDFObjectHandle annot, const std::string& contents) {
  QPDFObjectHandle subtype = keyOf(annot, "/Subtype");
  if (!subtype.isName() || subtype.getName() != "/FreeText") return;
  QPDFObjectHandle rc = keyOf(annot, "/RC");
  if (!rc.isString()) return;
  std::string updated;
  if (richTextForContents(rc.getStringValue(), contents, updated))
    annot.replaceKey("/RC", QPDFObjectHandle::newString(updated));
}

}  // namespace host::pdf
