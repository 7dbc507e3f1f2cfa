// Small rules about texts that the plug-in and the host both apply, kept in
// one place so that both sides read a text alike. Plain inline functions on
// bytes and lengths, without classes or allocation: the plug-in calls them
// from its C-style code, the host and the tool from theirs.
#pragma once

#include <cstdint>

namespace hostapi {

// The byte order mark that starts a PDF text string in UTF-16BE.
constexpr unsigned char kUtf16MarkHigh = 0xFE;
constexpr unsigned char kUtf16MarkLow = 0xFF;

// True when the text's first two bytes are the UTF-16BE mark FE FF. A length
// below 2 (or negative) is no UTF-16 text.
inline bool Has_utf16_mark(const char* text, long long length) {
  return text != nullptr && length >= 2 && static_cast<unsigned char>(text[0]) == kUtf16MarkHigh &&
         static_cast<unsigned char>(text[1]) == kUtf16MarkLow;
}

}  // namespace hostapi

// --- rich text: code units, mark-up state, font lists ---
//
// Rich text is 8-bit (one byte a unit, unit size 1) or UTF-16BE (two bytes a
// unit, high byte first, unit size 2). Positions below count units, not
// bytes. In UTF-16BE text a unit is mark-up only when its high byte is 00, so
// comparing whole units with ASCII characters never takes U+013A for ':'.

inline unsigned qm_rich_unit(const unsigned char* t, std::int32_t k, int unit) {
  return unit == 1 ? t[k] : (static_cast<unsigned>(t[2 * k]) << 8) | t[2 * k + 1];
}

inline bool qm_rich_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where a scan of rich text stands: inside a tag or not, and the quote that
// will close the attribute value it is in (0: in none).
struct QmMarkupState {
  int inTag;
  unsigned quote;
  int afterEquals;  // inside a tag, the last unit that is not blank was '='
};

// Moves the state over unit c. A quote opens a value only right after '=' in
// a tag; the same quote closes it; '<' and '>' inside a value are text.
inline void qm_markup_step(QmMarkupState* s, unsigned c) {
  if (s->quote != 0) {
    if (c == s->quote) s->quote = 0;
    return;
  }
  if (s->inTag == 0) {
    if (c == '<') {
      s->inTag = 1;
      s->afterEquals = 0;
    }
    return;
  }
  if (c == '>') {
    s->inTag = 0;
  } else if ((c == '"' || c == '\'') && s->afterEquals != 0) {
    s->quote = c;
    s->afterEquals = 0;
  } else if (c == '=') {
    s->afterEquals = 1;
  } else if (!qm_rich_blank(c)) {
    s->afterEquals = 0;
  }
}

inline bool qm_rich_alpha(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool qm_rich_digit(unsigned c) { return c >= '0' && c <= '9'; }
inline bool qm_rich_hex(unsigned c) { return qm_rich_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The units of the character or entity reference whose '&' is at k (&#123;,
// &#x1F;, &name;), its ';' included; 0 when no reference starts there.
inline std::int32_t qm_rich_reference_units(const unsigned char* t, std::int32_t n, int unit, std::int32_t k) {
  const std::int32_t kLongest = 40;
  if (k + 2 >= n || qm_rich_unit(t, k, unit) != '&') return 0;
  std::int32_t j = k + 1;
  bool (*body)(unsigned) = qm_rich_alpha;
  if (qm_rich_unit(t, j, unit) == '#') {
    ++j;
    body = qm_rich_digit;
    if (j < n && (qm_rich_unit(t, j, unit) == 'x' || qm_rich_unit(t, j, unit) == 'X')) {
      ++j;
      body = qm_rich_hex;
    }
  }
  const std::int32_t from = j;
  while (j < n && j - k < kLongest &&
         (body(qm_rich_unit(t, j, unit)) || (body == qm_rich_alpha && j > from && qm_rich_digit(qm_rich_unit(t, j, unit)))))
    ++j;
  if (j == from || j >= n || qm_rich_unit(t, j, unit) != ';') return 0;
  return j + 1 - k;
}

// "font-family:" at k, case as written.
inline bool qm_font_keyword_at(const unsigned char* t, std::int32_t n, int unit, std::int32_t k) {
  const char* keyword = "font-family:";
  for (std::int32_t i = 0; keyword[i] != '\0'; ++i)
    if (k + i >= n || qm_rich_unit(t, k + i, unit) != static_cast<unsigned char>(keyword[i])) return false;
  return true;
}
constexpr std::int32_t kQmFontKeywordUnits = 12;

// The end of a font list whose names start at unit from, in a text of n
// units, the list standing in a value that `quote` closes (0: in none): the
// first ';' that closes no reference, or the quote that closes the value (in
// no value: a ';', '"', '<' or '>'). -1 when the text ends first.
inline std::int32_t qm_font_list_end(const unsigned char* t, std::int32_t n, int unit, std::int32_t from,
                                     unsigned quote) {
  for (std::int32_t k = from; k < n;) {
    const unsigned c = qm_rich_unit(t, k, unit);
    if (c == ';') return k;
    if (quote != 0 ? c == quote : (c == '"' || c == '<' || c == '>')) return k;
    if (c == '&') {
      const std::int32_t r = qm_rich_reference_units(t, n, unit, k);
      if (r > 0) {
        k += r;
        continue;
      }
    }
    ++k;
  }
  return -1;
}

// A quote around a name: an apostrophe, or a double quote that does not
// close the value the list stands in.
inline bool qm_font_name_quote(unsigned c, unsigned quote) { return c == '\'' || (c == '"' && quote != '"'); }

// The next font list from unit *at on: its keyword's first unit in *keyword,
// its names from *from to *end (the unit that ends it, or n when it has
// none), the closing quote of the value it stands in in *quote. state is the
// mark-up state at *at and is moved with the scan (to the list's first name).
// False when no keyword follows.
inline bool qm_next_font_list(const unsigned char* t, std::int32_t n, int unit, std::int32_t* at, QmMarkupState* state,
                              std::int32_t* keyword, std::int32_t* from, std::int32_t* end, unsigned* quote) {
  for (std::int32_t k = *at; k < n; ++k) {
    if (qm_rich_unit(t, k, unit) == 'f' && qm_font_keyword_at(t, n, unit, k)) {
      *keyword = k;
      *from = k + kQmFontKeywordUnits;
      *quote = state->quote;
      for (std::int32_t j = k; j < *from; ++j) qm_markup_step(state, qm_rich_unit(t, j, unit));
      const std::int32_t e = qm_font_list_end(t, n, unit, *from, *quote);
      *end = e < 0 ? n : e;
      *at = *from;
      return true;
    }
    qm_markup_step(state, qm_rich_unit(t, k, unit));
  }
  *at = n;
  return false;
}

// Copies the names of the list [from, end) as 8-bit text into out (size
// bytes), one after another, each ended by a zero byte, without name quotes
// and blanks around a name; a unit above U+00FF becomes '?'. Returns the
// number of names; names that do not fit are left out.
inline int qm_font_names(const unsigned char* t, int unit, std::int32_t from, std::int32_t end, unsigned quote, char* out,
                         std::int32_t size) {
  int names = 0;
  std::int32_t used = 0;
  std::int32_t k = from;
  while (k <= end && size > 0) {
    std::int32_t stop = k;
    while (stop < end && qm_rich_unit(t, stop, unit) != ',') ++stop;
    std::int32_t a = k, b = stop;
    while (a < b && (qm_rich_blank(qm_rich_unit(t, a, unit)) || qm_font_name_quote(qm_rich_unit(t, a, unit), quote))) ++a;
    while (b > a && (qm_rich_blank(qm_rich_unit(t, b - 1, unit)) || qm_font_name_quote(qm_rich_unit(t, b - 1, unit), quote)))
      --b;
    if (b > a && used + (b - a) + 1 <= size) {
      for (std::int32_t j = a; j < b; ++j) {
        const unsigned c = qm_rich_unit(t, j, unit);
        out[used++] = c < 0x100 ? static_cast<char>(c) : '?';
      }
      out[used++] = '\0';
      ++names;
    }
    k = stop + 1;
  }
  return names;
}
