// The light reader: cross-reference sections, object streams and the object
// syntax, read straight from the file's bytes. Everything here is strict on
// purpose: where the general reader would warn, repair or guess, this one
// gives up with a reason, so that whatever it does read is read exactly as
// the general reader reads it.
#include "host/pdf/light_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <utility>

namespace host::pdf::light {

// The scan returns the first entry whose key matches, as a pointer into entries that holds only
// while that list is left alone. Keys are stored without their slash and with # escapes decoded,
// so callers ask for "Length". An absent key gives null, while a key whose value is the null
// object gives a Value of kind kNull; callers that treat the two alike must test both.
const Value* Value::get(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// The general reader looks for startxref in this many final bytes only.
constexpr std::size_t kStartXrefReach = 1054;
// Shared by findStartXref and File::open, which must look at the same final bytes: open searches
// again for the startxref that findStartXref has already found.
constexpr std::size_t kTailWindow = 4096;
// Bounds the recursion of Parser::value through arrays and dictionaries, and with it the call
// stack a hostile nesting can use. The reason text in value() spells out the number, so change
// both together.
constexpr int kMaxNesting = 64;
// Bounds the stack of open nodes in readPagesInto, whose reason text repeats the number.
constexpr int kMaxTreeDepth = 256;
// The largest 18-digit number is below 10^18 and the 64-bit limit is above 9 * 10^18, so digits
// can be accumulated without an overflow check, and two parsed integers can be added without one.
constexpr int kMaxDigits = 18;
// Decoded streams larger than this are not read (a stream that inflates
// without bound must not take the process down).
constexpr std::size_t kMaxDecoded = std::size_t{64} << 20;
// Decoded object streams kept at once, and the bytes they may hold together
// (the one read last always stays).
constexpr std::size_t kCachedStreams = 8;
constexpr std::size_t kCachedBytes = std::size_t{32} << 20;

// White space this reader skips.
bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }
// What ends a token besides a delimiter: white space, and NUL and vertical
// tab, which qpdf takes as white space too; where a token should start, this
// reader makes them a doubt.
bool isWhite(unsigned char c) { return isSpace(c) || c == 0 || c == '\v'; }
bool isDelimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
// NUL and vertical tab are not regular, so they end a token, but skipSpace does not pass them:
// where a value should start, they end in "a token is not a value".
bool isRegular(unsigned char c) { return !isWhite(c) && !isDelimiter(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Gives 0 to 15, or -1 for anything that is no hex digit; callers test the sign before they
// combine two digits.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over bytes with the object syntax. Every failure sets why and
// returns false; the cursor never reads outside [begin, end).
class Parser {
 public:
  // The parser keeps a view of the bytes and a reference to the caller's reason string, so both
  // must outlive it.
  Parser(std::string_view bytes, std::size_t at, std::string& why) : s_(bytes), p_(at), why_(why) {}

  std::size_t pos() const { return p_; }
  // Takes any position without a check. A position past the end is harmless to the readers below,
  // as they compare with the size before they touch a byte.
  void seek(std::size_t at) { p_ = at; }
  bool atEnd() const { return p_ >= s_.size(); }

  // Skips white space and comments.
  void skipSpace() {
    while (p_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[p_]);
      // The comment's line end is left in place for the next round, which skips it as white space.
      // A comment that runs to the end of the bytes leaves the cursor at the end.
      if (c == '%') {
        while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
      } else if (isSpace(c)) {
        ++p_;
      } else {
        break;
      }
    }
  }

  // Whether a keyword (a run of regular characters) equal to `word` is next;
  // consumes it when so.
  bool keyword(std::string_view word) {
    // The position is clamped before the subtraction because a cursor past the end would make the
    // unsigned difference wrap and let compare run with a position it throws on.
    if (s_.size() - std::min(p_, s_.size()) < word.size() || s_.compare(p_, word.size(), word) != 0) return false;
    std::size_t after = p_ + word.size();
    // The word must end here: "obj" matches in "obj<<" but not in "object". The end of the bytes
    // counts as an end too.
    if (after < s_.size() && isRegular(static_cast<unsigned char>(s_[after]))) return false;
    p_ = after;
    return true;
  }

  // An unsigned integer of plain digits followed by a delimiter.
  bool plainUnsigned(std::int64_t& out) {
    // Works on a copy of the cursor, so a failed attempt leaves both the position and out
    // untouched; number() and header() can then go another way or give their own reason.
    std::size_t q = p_;
    std::int64_t v = 0;
    int digits = 0;
    while (q < s_.size() && isDigit(static_cast<unsigned char>(s_[q]))) {
      if (++digits > kMaxDigits) return false;
      v = v * 10 + (s_[q] - '0');
      ++q;
    }
    // "12/" and "12" at the end of the bytes are accepted; "12.5" and "12a" are not, as '.' and
    // 'a' are regular characters.
    if (digits == 0 || (q < s_.size() && isRegular(static_cast<unsigned char>(s_[q])))) return false;
    p_ = q;
    out = v;
    return true;
  }

  // One value. A dictionary followed by "stream" is read as the dictionary:
  // callers look for the keyword.
  bool value(Value& out, int depth) {
    // The parts of out are appended to, not replaced, so out must be a fresh Value. After a
    // failure it may be half filled and is not to be used. The outermost value has depth 0 and
    // each container passes depth + 1, so 64 levels are read and the next is refused.
    if (depth >= kMaxNesting) return fail("it nests deeper than 64");
    skipSpace();
    if (atEnd()) return fail("a value is missing");
    auto c = static_cast<unsigned char>(s_[p_]);
    switch (c) {
      case '/':
        out.kind = Value::kName;
        return name(out.text);
      case '(':
        out.kind = Value::kString;
        return literal(out.text);
      case '<':
        // The second byte decides between a dictionary and a hex string, so this test has to come
        // before the string case.
        if (p_ + 1 < s_.size() && s_[p_ + 1] == '<') return dictionary(out, depth);
        out.kind = Value::kString;
        return hex(out.text);
      case '[': {
        ++p_;
        out.kind = Value::kArray;
        for (;;) {
          skipSpace();
          if (atEnd()) return fail("an array is not closed");
          if (s_[p_] == ']') {
            ++p_;
            return true;
          }
          // The element is built in place and filled through a reference to it. The nested call
          // works on that element alone, so the vector does not grow while the reference is in
          // use.
          out.items.emplace_back();
          if (!value(out.items.back(), depth + 1)) return false;
        }
      }
      default:
        break;
    }
    // qpdf reads no reference at the top of an object, only the integer.
    if (c == '+' || c == '-' || c == '.' || isDigit(c)) return number(out, depth > 0);
    if (keyword("null")) {
      out.kind = Value::kNull;
      return true;
    }
    if (keyword("true")) {
      out.kind = Value::kBool;
      out.boolean = true;
      return true;
    }
    if (keyword("false")) {
      out.kind = Value::kBool;
      out.boolean = false;
      return true;
    }
    return fail("a token is not a value");
  }

  // Returns false so that a caller can set the reason and leave in one statement.
  bool fail(const char* reason) {
    why_ = reason;
    return false;
  }

 private:
  // Starts on the slash and decodes # escapes, so /Le#6egth and /Length give the same text and
  // compare equal everywhere below.
  bool name(std::string& out) {
    ++p_;
    while (p_ < s_.size() && isRegular(static_cast<unsigned char>(s_[p_]))) {
      char c = s_[p_];
      if (c == '#') {
        int hi = p_ + 1 < s_.size() ? hexValue(static_cast<unsigned char>(s_[p_ + 1])) : -1;
        int lo = p_ + 2 < s_.size() ? hexValue(static_cast<unsigned char>(s_[p_ + 2])) : -1;
        // "#41" gives 4 * 16 + 1 = 65, the letter A. "#00" is refused, as is a # without two hex
        // digits after it.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return fail("a name has a bad # escape");
        out.push_back(static_cast<char>(hi * 16 + lo));
        p_ += 3;
      } else {
        out.push_back(c);
        ++p_;
      }
    }
    // A lone slash is a doubt here, not a name without characters.
    if (out.empty()) return fail("a name is empty");
    return true;
  }

  // A literal string: escapes decoded, every line end (CR, LF or CR LF)
  // read as one LF, a backslash before a line end continues the line.
  bool literal(std::string& out) {
    ++p_;
    // Unescaped parentheses may nest. In "(a(b)c)" the count goes 1, 2, 1, 0: the inner pair is
    // kept as text and the last one closes the string, giving "a(b)c".
    int open = 1;
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '(') {
        ++open;
        out.push_back(c);
      } else if (c == ')') {
        if (--open == 0) return true;
        out.push_back(c);
      } else if (c == '\r') {
        if (p_ < s_.size() && s_[p_] == '\n') ++p_;
        out.push_back('\n');
      } else if (c == '\\') {
        // A backslash as the last byte leaves the loop and is reported as a string that is not
        // closed.
        if (p_ >= s_.size()) break;
        char e = s_[p_++];
        switch (e) {
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case '(':
          case ')':
          case '\\':
            out.push_back(e);
            break;
          case '\n':
            break;
          case '\r':
            if (p_ < s_.size() && s_[p_] == '\n') ++p_;
            break;
          default: {
            if (e < '0' || e > '7') return fail("a string has an unknown escape");
            int v = e - '0';
            // Up to two more octal digits join the first: "\101" gives 1 * 64 + 0 * 8 + 1 = 65,
            // and "\53" followed by another character gives 43. Three digits can reach 511, hence
            // the check against 255 before the cast.
            for (int i = 0; i < 2 && p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '7'; ++i)
              v = v * 8 + (s_[p_++] - '0');
            if (v > 255) return fail("a string has an octal escape above 255");
            out.push_back(static_cast<char>(v));
          }
        }
      } else {
        out.push_back(c);
      }
    }
    return fail("a string is not closed");
  }

  bool hex(std::string& out) {
    ++p_;
    // Holds the first digit of a pair, or -1 between pairs. It outlives white space, so "<4 A>"
    // still gives the one byte 0x4A.
    int pending = -1;
    while (p_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[p_++]);
      if (c == '>') {
        // With an odd number of digits the last one counts as followed by 0: "<4A5>" gives the
        // bytes 0x4A and 0x50.
        if (pending >= 0) out.push_back(static_cast<char>(pending * 16));
        return true;
      }
      if (isSpace(c)) continue;
      int v = hexValue(c);
      if (v < 0) return fail("a hex string holds a character that is no hex digit");
      if (pending < 0) {
        pending = v;
      } else {
        out.push_back(static_cast<char>(pending * 16 + v));
        pending = -1;
      }
    }
    return fail("a hex string is not closed");
  }

  // Called with the cursor on "<<". It recurses through value(), so a dictionary inside a
  // dictionary counts toward the nesting limit.
  bool dictionary(Value& out, int depth) {
    p_ += 2;
    out.kind = Value::kDict;
    for (;;) {
      skipSpace();
      if (atEnd()) return fail("a dictionary is not closed");
      if (s_[p_] == '>') {
        if (p_ + 1 < s_.size() && s_[p_ + 1] == '>') {
          p_ += 2;
          return true;
        }
        return fail("a dictionary is not closed");
      }
      if (s_[p_] != '/') return fail("a dictionary key is not a name");
      std::string key;
      if (!name(key)) return false;
      // A repeated key is refused because get() would quietly settle on the first. Keys are
      // compared decoded, so two spellings of one name are caught as well.
      for (const auto& e : out.entries)
        if (e.first == key) return fail("a dictionary has a key twice");
      Value v;
      skipSpace();
      // Checked here to give the precise reason; value() would find the '>' to be no value and say
      // less.
      if (!atEnd() && s_[p_] == '>') return fail("a dictionary key has no value");
      if (!value(v, depth + 1)) return false;
      out.entries.emplace_back(std::move(key), std::move(v));
    }
  }

  // An integer, a real, or (where `refs` allows) a reference "N G R".
  bool number(Value& out, bool refs) {
    std::size_t start = p_;
    std::size_t q = p_;
    // Reading this byte needs no bounds check: value() calls only after it has seen a sign, a dot
    // or a digit at the cursor.
    bool sign = s_[q] == '+' || s_[q] == '-';
    if (sign) ++q;
    std::size_t intStart = q;
    while (q < s_.size() && isDigit(static_cast<unsigned char>(s_[q]))) ++q;
    std::size_t intDigits = q - intStart;
    bool real = false;
    std::size_t fracDigits = 0;
    if (q < s_.size() && s_[q] == '.') {
      real = true;
      ++q;
      std::size_t f = q;
      while (q < s_.size() && isDigit(static_cast<unsigned char>(s_[q]))) ++q;
      fracDigits = q - f;
    }
    // "-.5" and "5." pass with one digit each; "." and "+" alone do not.
    if (intDigits + fracDigits == 0) return fail("a number has no digits");
    // Catches what follows the digits without a break, such as "1-2", "1.2.3" or "1e5".
    if (q < s_.size() && isRegular(static_cast<unsigned char>(s_[q]))) return fail("a number is malformed");
    p_ = q;
    if (real) {
      if (intDigits + fracDigits > 64) return fail("a real is too long");
      out.kind = Value::kReal;
      // A real keeps its spelling, sign included, so nothing is lost to rounding.
      out.text.assign(s_.data() + start, q - start);
      return true;
    }
    // Leading zeros count toward the limit. It is checked before the loop because the accumulation
    // itself has no overflow test.
    if (intDigits > static_cast<std::size_t>(kMaxDigits)) return fail("an integer has more than 18 digits");
    std::int64_t v = 0;
    for (std::size_t i = intStart; i < q; ++i) v = v * 10 + (s_[i] - '0');
    if (s_[start] == '-') v = -v;
    out.kind = Value::kInteger;
    out.integer = v;
    // "N G R": both plain unsigned integers.
    if (sign || !refs) return true;
    // A reference needs two tokens of lookahead, so the end of the integer is remembered. In "[1 2
    // 3]" the 1 is followed by a plain 2 but then by no R: the cursor returns to just after the 1,
    // and 2 is read as the next element.
    std::size_t back = p_;
    skipSpace();
    std::int64_t gen = 0;
    if (!atEnd() && isDigit(static_cast<unsigned char>(s_[p_])) && plainUnsigned(gen)) {
      skipSpace();
      if (keyword("R")) {
        // Once the R is seen there is no way back to integers: "0 0 R" or a generation above 65535
        // fails the whole value.
        if (v < 1 || v > std::numeric_limits<std::int32_t>::max() || gen > 65535)
          return fail("a reference names no valid object");
        out.kind = Value::kRef;
        // The object number was stored here as an integer a moment ago; it is cleared so that a
        // reference carries its number in ref alone.
        out.integer = 0;
        out.ref = Ref{static_cast<std::int32_t>(v), static_cast<std::int32_t>(gen)};
        return true;
      }
    }
    p_ = back;
    return true;
  }

  std::string_view s_;
  std::size_t p_;
  // Written through fail(). keyword and plainUnsigned return false without touching it, as a miss
  // there is often only a choice between readings; their callers set a reason when it is a
  // failure.
  std::string& why_;
};

// Inflates zlib data; false when it is damaged, truncated, followed by
// anything but white space, or larger than `limit`.
bool inflateAll(std::string_view in, std::size_t limit, std::string& out, std::string& why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    why = "a stream cannot be inflated";
    return false;
  }
  out.clear();
  // The first guess is four times the input and at least 4096 bytes, capped at limit + 1. The one
  // byte beyond the limit is what shows that a stream wants more than it may have.
  out.resize(std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 4096), limit + 1));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  int rc = Z_OK;
  std::size_t done = 0;
  std::size_t fed = 0;
  while (rc == Z_OK) {
    if (done == out.size()) {
      // The buffer has reached limit + 1 bytes, they are all filled and the stream has not ended.
      // The loop stops with rc still Z_OK, which the check below turns into "too large".
      if (out.size() > limit) break;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    // zlib counts in 32 bits: feed and drain in pieces.
    auto inChunk = static_cast<uInt>(std::min<std::size_t>(in.size() - fed, 1u << 30));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
    z.avail_in = inChunk;
    auto outChunk = static_cast<uInt>(std::min<std::size_t>(out.size() - done, 1u << 30));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = outChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // zlib leaves the unused amounts in avail_in and avail_out. Subtracting them keeps fed at the
    // first unread input byte, which the check for trailing bytes relies on.
    fed += inChunk - z.avail_in;
    done += outChunk - z.avail_out;
    // zlib reports Z_BUF_ERROR when it can make no progress. With room left in the output, that
    // means the input ended before the compressed data did.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out
    // Here the output piece was full, which is no error: the next round enlarges the buffer and
    // goes on.
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  // Z_STREAM_END is zlib's word that the data is complete and its checksum matched; any other
  // result refuses the stream, even if all the bytes seemed to come out.
  if (rc != Z_STREAM_END) {
    why = done > limit ? "a stream inflates too large" : "a stream's compressed data is damaged";
    return false;
  }
  // White space may follow because the raw data, cut by /Length, can include a line end before
  // "endstream".
  for (std::size_t i = fed; i < in.size(); ++i)
    if (!isSpace(static_cast<unsigned char>(in[i]))) {
      why = "a stream has bytes after its compressed data";
      return false;
    }
  out.resize(done);
  return true;
}

// Undoes the PNG predictors (rows of a filter byte and `columns` bytes, one
// byte per pixel).
bool unpredict(std::string& data, std::size_t columns, std::string& why) {
  // Each row is one filter byte and then the columns: with 4 columns, 50 bytes are 10 rows and 40
  // bytes come out. Empty data has no rows and gives an empty result.
  std::size_t row = columns + 1;
  if (columns == 0 || data.size() % row != 0) {
    why = "a stream's predicted data does not fill its rows";
    return false;
  }
  std::size_t rows = data.size() / row;
  std::string out(rows * columns, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t r = 0; r < rows; ++r) {
    unsigned char type = in[r * row];
    const unsigned char* src = in + r * row + 1;
    unsigned char* dst = o + r * columns;
    // Points at the previous row as already decoded, in the output. The first row has none, and
    // the pixels above it count as 0.
    const unsigned char* up = r ? dst - columns : nullptr;
    for (std::size_t i = 0; i < columns; ++i) {
      // The neighbours to the left, above, and above to the left, all decoded values. Outside the
      // row or above the first one they are 0.
      int a = i ? dst[i - 1] : 0;
      int b = up ? up[i] : 0;
      int c = (up && i) ? up[i - 1] : 0;
      int x = src[i];
      switch (type) {
        case 0:
          break;
        case 1:
          x += a;
          break;
        case 2:
          x += b;
          break;
        case 3:
          x += (a + b) / 2;
          break;
        case 4: {
          // The Paeth filter takes the neighbour closest to a + b - c, with ties going to a, then
          // b. For a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is
          // added.
          int p = a + b - c;
          int pa = p > a ? p - a : a - p;
          int pb = p > b ? p - b : b - p;
          int pc = p > c ? p - c : c - p;
          x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          why = "a stream has an unknown PNG row filter";
          return false;
      }
      // The sum is meant to wrap at 256: 200 + 100 is stored as 44.
      dst[i] = static_cast<unsigned char>(x);
    }
  }
  // The data is replaced once every row is decoded; after a failure it still holds the predicted
  // bytes.
  data.swap(out);
  return true;
}

// A single filter or a one-element array of it; nullptr for none.
const Value* single(const Value* v, bool& ok) {
  // Null comes back both for "none" and for an array with too many elements, so callers must look
  // at ok before they trust the result. An empty array counts as none.
  ok = true;
  if (!v || v->kind == Value::kNull) return nullptr;
  if (v->kind == Value::kArray) {
    if (v->items.empty()) return nullptr;
    if (v->items.size() != 1) ok = false;
    return ok ? &v->items[0] : nullptr;
  }
  return v;
}

// Decodes a stream's data by its dictionary: no filter, or FlateDecode with
// no predictor or a PNG predictor.
bool decodeStream(const Value& dict, std::string_view raw, std::size_t limit, std::string& out, std::string& why) {
  bool ok = true;
  const Value* filter = single(dict.get("Filter"), ok);
  // Both spellings of one filter pass, /FlateDecode and [/FlateDecode]. A chain of filters fails
  // through ok.
  if (!ok || (filter && (filter->kind != Value::kName || filter->text != "FlateDecode"))) {
    why = "a stream has a filter other than FlateDecode";
    return false;
  }
  const Value* parms = single(dict.get("DecodeParms"), ok);
  if (!ok || (parms && parms->kind != Value::kDict)) {
    why = "a stream has decode parameters that are not one dictionary";
    return false;
  }
  if (!filter) {
    if (parms) {
      why = "a stream has decode parameters without a filter";
      return false;
    }
    if (raw.size() > limit) {
      why = "a stream is too large";
      return false;
    }
    out.assign(raw.data(), raw.size());
    return true;
  }
  if (!inflateAll(raw, limit, out, why)) return false;
  if (!parms) return true;
  // The values that hold when a key is absent: no predictor, one column, one color, eight bits.
  std::int64_t predictor = 1, columns = 1, colors = 1, bits = 8;
  for (const auto& [k, v] : parms->entries) {
    std::int64_t* slot = k == "Predictor"          ? &predictor
                         : k == "Columns"          ? &columns
                         : k == "Colors"           ? &colors
                         : k == "BitsPerComponent" ? &bits
                                                   : nullptr;
    // Other keys have no bearing on how this decoder works and are passed over, whatever their
    // kind.
    if (!slot) continue;
    if (v.kind != Value::kInteger) {
      why = "a stream's decode parameters are not integers";
      return false;
    }
    *slot = v.integer;
  }
  if (predictor == 1) return true;
  // The values 10 to 15 are treated alike because in all of them each row names its own filter in
  // its first byte. The cap on columns is 1,048,576, which keeps the row size small enough for
  // plain arithmetic.
  if (predictor < 10 || predictor > 15 || colors != 1 || bits != 8 || columns < 1 || columns > (1 << 20)) {
    why = "a stream has a predictor other than PNG on bytes";
    return false;
  }
  return unpredict(out, static_cast<std::size_t>(columns), why);
}

using Entries = std::vector<std::pair<std::int64_t, XrefEntry>>;

// A decoded object stream. The header keeps the order of the stream, because an entry names its
// object by index into it; the sorted starts serve to find where an object ends. Offsets count
// from the start of data, /First already added. Once in the cache it is shared as const and does
// not change.
struct ObjectStream {
  std::string data;
  std::vector<std::pair<std::int32_t, std::size_t>> header;  // object number, offset into data
  std::vector<std::size_t> starts;                           // the offsets, sorted
};

// Whether a cross-reference stream may start at `at`: white space, then a
// digit (before a table, white space is what qpdf warns of).
bool startsStream(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && isSpace(static_cast<unsigned char>(bytes[at]))) ++at;
  return at < bytes.size() && isDigit(static_cast<unsigned char>(bytes[at]));
}

}  // namespace

struct File::Impl {
  // A view, not a copy: whoever calls File::open must keep the bytes alive and unchanged as long
  // as the File is used.
  std::string_view bytes;
  // The newest section's dictionary; those of older sections are dropped after their /Prev is
  // followed.
  Value trailer;
  std::int64_t lastXref = 0;
  bool newestIsStream = false;
  // Indexed by object number, side by side with present. A slot means something only where present
  // is set, as the rest hold default entries. Both vectors must keep the same length.
  std::vector<XrefEntry> entries;
  std::vector<std::uint8_t> present;
  // Numbers of cross-reference streams qpdf reads as those streams, whatever
  // the view says of them.
  std::vector<std::int32_t> readOtherwise;
  bool readsOtherwise(std::int64_t id) const {
    return std::find(readOtherwise.begin(), readOtherwise.end(), id) != readOtherwise.end();
  }

  // Guards the cache alone. The other fields are filled in File::open and are only read
  // afterwards, so the const methods use them without a lock.
  mutable std::mutex cacheLock;
  mutable std::list<std::pair<std::int64_t, std::shared_ptr<const ObjectStream>>> cache;  // most recent first

  // Takes any 64-bit number, negative or past the end, so callers can ask before they index
  // entries.
  bool has(std::int64_t id) const {
    return id >= 0 && static_cast<std::size_t>(id) < present.size() && present[static_cast<std::size_t>(id)];
  }
  // Enters a section's entries where no newer section has one; false on
  // an entry beyond the newest /Size (the vectors are that long).
  bool put(const Entries& list) {
    for (const auto& [id, e] : list) {
      auto i = static_cast<std::size_t>(id);
      if (i >= present.size()) return false;
      // Sections arrive newest first, so the first entry for a number wins. That holds for free
      // entries too: an object freed in a newer section stays free although an older one has it in
      // use.
      if (present[i]) continue;
      present[i] = 1;
      entries[i] = e;
    }
    return true;
  }

  bool readTable(std::size_t at, Value& dict, Entries& inUse, Entries& free, std::string& why);
  bool readXrefStream(std::size_t at, Value& dict, Entries& out, std::string& why);
  bool streamAt(std::size_t at, Ref expect, bool checkRef, Value& dict, std::string_view& raw, bool indirectLength,
                std::string& why) const;
  bool looseObject(Ref ref, std::int64_t offset, Value& out, std::string& why) const;
  std::shared_ptr<const ObjectStream> objectStream(std::int64_t number, std::string& why) const;
  bool header(Parser& p, Ref& ref) const;
};

// "N G obj" at the parser's position, after white space (qpdf skips it too).
bool File::Impl::header(Parser& p, Ref& ref) const {
  std::int64_t id = 0, gen = 0;
  p.skipSpace();
  if (!p.plainUnsigned(id)) return false;
  p.skipSpace();
  if (!p.plainUnsigned(gen)) return false;
  p.skipSpace();
  if (!p.keyword("obj")) return false;
  // Number 0 passes here; File::open deals with it for cross-reference streams, and a Ref read by
  // the parser starts at 1.
  if (id > std::numeric_limits<std::int32_t>::max() || gen > 65535) return false;
  ref = Ref{static_cast<std::int32_t>(id), static_cast<std::int32_t>(gen)};
  return true;
}

// The stream object at `at`: its dictionary and raw data, the parser left
// after "endobj". The data's length comes from /Length: a direct integer, or
// when `indirectLength` allows it a loose object holding one.
bool File::Impl::streamAt(std::size_t at, Ref expect, bool checkRef, Value& dict, std::string_view& raw,
                          bool indirectLength, std::string& why) const {
  // Callers pass a fresh dict, as the parser appends to it. With checkRef false any object number
  // is accepted, as for a cross-reference stream, which is found by its offset alone.
  Parser p(bytes, at, why);
  Ref ref;
  if (!header(p, ref) || (checkRef && !(ref == expect))) {
    why = "an object's header is not where its entry points";
    return false;
  }
  p.skipSpace();
  if (p.atEnd() || bytes.compare(p.pos(), 2, "<<") != 0) {
    why = "a stream's dictionary is missing";
    return false;
  }
  if (!p.value(dict, 0)) return false;
  p.skipSpace();
  if (!p.keyword("stream")) {
    why = "an object is not a stream";
    return false;
  }
  std::size_t q = p.pos();
  // The data starts right after CR LF or LF. A CR alone is refused, as it leaves open whether the
  // next byte is already data. No other white space is skipped, since it might belong to the data.
  if (q < bytes.size() && bytes[q] == '\r' && q + 1 < bytes.size() && bytes[q + 1] == '\n')
    q += 2;
  else if (q < bytes.size() && bytes[q] == '\n')
    q += 1;
  else {
    why = "a stream's data does not start on a new line";
    return false;
  }
  const Value* len = dict.get("Length");
  // Stays -1 when /Length is absent, is of another kind, or is a reference where none is allowed;
  // the range check below then refuses it.
  std::int64_t length = -1;
  if (len && len->kind == Value::kInteger) {
    length = len->integer;
  } else if (len && len->kind == Value::kRef && indirectLength) {
    // Needs the finished entries, which is why readXrefStream, still collecting them, forbids an
    // indirect length. The length has to be a loose object: reading an object stream thus never
    // requires another object stream first.
    const XrefEntry* e = has(len->ref.id) ? &entries[static_cast<std::size_t>(len->ref.id)] : nullptr;
    Value lv;
    if (!e || readsOtherwise(len->ref.id) || e->type != XrefEntry::kLoose || e->gen != len->ref.gen ||
        !looseObject(len->ref, e->offset, lv, why) || lv.kind != Value::kInteger) {
      why = "a stream's /Length is not an integer";
      return false;
    }
    length = lv.integer;
  }
  // The sign is tested before the cast, and q is at most the size, so the subtraction cannot wrap.
  if (length < 0 || static_cast<std::uint64_t>(length) > bytes.size() - q) {
    why = "a stream's /Length is missing or wrong";
    return false;
  }
  raw = bytes.substr(q, static_cast<std::size_t>(length));
  p.seek(q + static_cast<std::size_t>(length));
  p.skipSpace();
  // Finding "endstream" where /Length says the data ends is the proof that the length is right;
  // the keyword is not searched for elsewhere.
  if (!p.keyword("endstream")) {
    why = "a stream's /Length is wrong";
    return false;
  }
  p.skipSpace();
  if (!p.keyword("endobj")) {
    why = "a stream object does not end with endobj";
    return false;
  }
  return true;
}

// Parses anew on every call and caches nothing, so it takes no lock. The header at the offset must
// name the very object and generation asked for: an entry for 7 0 that leads to "8 0 obj" is
// refused.
bool File::Impl::looseObject(Ref ref, std::int64_t offset, Value& out, std::string& why) const {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) {
    why = "an object's entry points outside the file";
    return false;
  }
  Parser p(bytes, static_cast<std::size_t>(offset), why);
  Ref found;
  if (!header(p, found) || !(found == ref)) {
    why = "an object's header is not where its entry points";
    return false;
  }
  // The parser appends, so whatever the caller left in out has to go first.
  out = Value{};
  if (!p.value(out, 0)) return false;
  p.skipSpace();
  if (p.keyword("endobj")) return true;
  // A stream gets a reason of its own, to tell it apart from a damaged object. It is still a
  // failure, as out cannot carry the stream's data.
  if (out.kind == Value::kDict && p.keyword("stream")) {
    why = "the object is a stream";
    return false;
  }
  why = "an object has something other than endobj after its value";
  return false;
}

// The lock is held for the lookup and again for the insertion, not while decoding, so a large
// stream does not hold up other readers. Two callers that miss at the same time both decode it,
// and each gets a good result.
std::shared_ptr<const ObjectStream> File::Impl::objectStream(std::int64_t number, std::string& why) const {
  {
    std::lock_guard<std::mutex> hold(cacheLock);
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (it->first == number) {
        // Moves the entry to the front. Splicing a list keeps its iterators valid, so it can be
        // read afterwards, and the returned shared pointer keeps the stream alive even if the
        // cache drops it.
        cache.splice(cache.begin(), cache, it);
        return it->second;
      }
  }
  if (readsOtherwise(number)) {
    why = "a cross-reference stream's object number names another object";
    return nullptr;
  }
  // The stream must be a loose object: an object stream inside another one is not followed, which
  // also rules out a cycle.
  if (!has(number) || entries[static_cast<std::size_t>(number)].type != XrefEntry::kLoose) {
    why = "an object stream has no entry of its own";
    return nullptr;
  }
  const XrefEntry& e = entries[static_cast<std::size_t>(number)];
  if (e.offset < 0 || static_cast<std::uint64_t>(e.offset) >= bytes.size()) {
    why = "an object stream's entry points outside the file";
    return nullptr;
  }
  Value dict;
  std::string_view raw;
  if (!streamAt(static_cast<std::size_t>(e.offset), Ref{static_cast<std::int32_t>(number), e.gen}, true, dict, raw,
                true, why))
    return nullptr;
  const Value* type = dict.get("Type");
  const Value* n = dict.get("N");
  const Value* first = dict.get("First");
  if (!type || type->kind != Value::kName || type->text != "ObjStm" || !n || n->kind != Value::kInteger ||
      n->integer < 0 || !first || first->kind != Value::kInteger || first->integer < 0) {
    why = "an object stream's dictionary is not one of an object stream";
    return nullptr;
  }
  auto s = std::make_shared<ObjectStream>();
  if (!decodeStream(dict, raw, kMaxDecoded, s->data, why)) return nullptr;
  // Each object takes more than one byte of header, so an /N above the data's size cannot be true.
  // Testing it first bounds the loop, and the test of /First keeps the subtractions below from
  // wrapping.
  if (static_cast<std::uint64_t>(first->integer) > s->data.size() ||
      static_cast<std::uint64_t>(n->integer) > s->data.size()) {
    why = "an object stream's header does not fit";
    return nullptr;
  }
  auto firstAt = static_cast<std::size_t>(first->integer);
  // The header's view ends at /First, so a number cannot run on into the first object's bytes.
  std::string_view headerBytes(s->data.data(), firstAt);
  Parser hp(headerBytes, 0, why);
  for (std::int64_t i = 0; i < n->integer; ++i) {
    std::int64_t id = 0, off = 0;
    hp.skipSpace();
    // A number that does not parse ends the loop early; the count check after it reports the
    // malformed header.
    if (!hp.plainUnsigned(id)) break;
    hp.skipSpace();
    if (!hp.plainUnsigned(off)) break;
    if (id < 1 || id > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(off) >= s->data.size() - firstAt) {
      why = "an object stream's header names an object outside it";
      return nullptr;
    }
    // Offsets are written relative to /First and stored relative to the data: with /First 20, an
    // offset of 5 becomes 25.
    s->header.emplace_back(static_cast<std::int32_t>(id), firstAt + static_cast<std::size_t>(off));
  }
  if (s->header.size() != static_cast<std::size_t>(n->integer)) {
    why = "an object stream's header is malformed";
    return nullptr;
  }
  std::vector<std::int32_t> ids;
  ids.reserve(s->header.size());
  for (const auto& h : s->header) {
    ids.push_back(h.first);
    s->starts.push_back(h.second);
  }
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    why = "an object stream holds an object twice";
    return nullptr;
  }
  // The header need not list the objects by rising offset, but File::object searches these with
  // upper_bound, which needs them sorted.
  std::sort(s->starts.begin(), s->starts.end());
  std::lock_guard<std::mutex> hold(cacheLock);
  cache.emplace_front(number, s);
  std::size_t held = 0;
  for (const auto& c : cache) held += c.second->data.size();
  // Drops the least recently used streams until both limits hold, sparing the one just added.
  // Three streams of 15 MiB hold 45 MiB, above 32, so the oldest goes and 30 remain.
  while (cache.size() > 1 && (cache.size() > kCachedStreams || held > kCachedBytes)) {
    held -= cache.back().second->data.size();
    cache.pop_back();
  }
  return s;
}

// A cross-reference table at `at` ("xref", subsections, "trailer" and its
// dictionary): its in-use and its free entries apart, as the free ones
// count after those of a /XRefStm stream.
bool File::Impl::readTable(std::size_t at, Value& dict, Entries& inUse, Entries& free, std::string& why) {
  Parser p(bytes, at, why);
  if (!p.keyword("xref")) {
    why = "its cross-reference table does not start with xref";
    return false;
  }
  // Moves q over blanks and one line end (CR, LF or CR LF). It reports false when something else
  // follows; q may have moved by then, so callers give up.
  auto eol = [&](std::size_t& q) {
    while (q < bytes.size() && (bytes[q] == ' ' || bytes[q] == '\t')) ++q;
    if (q < bytes.size() && bytes[q] == '\r') {
      ++q;
      if (q < bytes.size() && bytes[q] == '\n') ++q;
      return true;
    }
    if (q < bytes.size() && bytes[q] == '\n') {
      ++q;
      return true;
    }
    return false;
  };
  std::size_t q = p.pos();
  if (!eol(q)) {
    why = "a cross-reference table's xref line is malformed";
    return false;
  }
  // Collects the numbers of all subsections, in use or free, so that the duplicate check covers
  // the table as a whole.
  std::vector<std::int64_t> seen;
  // qpdf finds a table without a subsection invalid.
  bool subsections = false;
  for (;; subsections = true) {
    // The entries are read straight from the bytes through q, behind the parser's back, so the
    // parser has to be set to q at the top of each round.
    p.seek(q);
    p.skipSpace();
    if (p.keyword("trailer")) {
      if (subsections) break;
      why = "a cross-reference table has no subsection";
      return false;
    }
    q = p.pos();
    std::int64_t start = 0, count = 0;
    p.seek(q);
    if (!p.plainUnsigned(start)) {
      why = "a cross-reference subsection's header is malformed";
      return false;
    }
    q = p.pos();
    // One space separates the two numbers of the header, which is stricter than the blanks allowed
    // at the end of its line.
    if (q >= bytes.size() || bytes[q] != ' ') {
      why = "a cross-reference subsection's header is malformed";
      return false;
    }
    p.seek(q + 1);
    // The comma expression first takes the position after the count, then lets eol move it, so q
    // ends on the first byte of the first entry.
    if (!p.plainUnsigned(count) || (q = p.pos(), !eol(q))) {
      why = "a cross-reference subsection's header is malformed";
      return false;
    }
    // Entries are 20 bytes each. Dividing the remaining bytes avoids an overflow, and it
    // guarantees that the loop below can read a full entry each time without a bounds check. The
    // sum is computed last, when both numbers are known to be small.
    if (start > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(count) > (bytes.size() - q) / 20 ||
        start + count > std::numeric_limits<std::int32_t>::max()) {
      why = "a cross-reference subsection is longer than the file";
      return false;
    }
    // Room for the subsection at once (its count fits the file): grown by
    // doubling, the lists of a large table would hold up to twice its size.
    seen.reserve(seen.size() + static_cast<std::size_t>(count));
    inUse.reserve(inUse.size() + static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i, q += 20) {
      const char* l = bytes.data() + q;
      // The fixed layout of an entry: ten digits, a space, five digits, a space, n or f, and two
      // bytes of line end. "0000000017 00000 n" with a space and LF after it is a loose object at
      // offset 17, generation 0.
      bool ok = l[10] == ' ' && l[16] == ' ' && (l[17] == 'n' || l[17] == 'f') &&
                ((l[18] == ' ' && (l[19] == '\r' || l[19] == '\n')) || (l[18] == '\r' && l[19] == '\n'));
      std::int64_t offset = 0;
      std::int32_t gen = 0;
      for (int k = 0; ok && k < 10; ++k) {
        ok = isDigit(static_cast<unsigned char>(l[k]));
        offset = offset * 10 + (l[k] - '0');
      }
      for (int k = 11; ok && k < 16; ++k) {
        ok = isDigit(static_cast<unsigned char>(l[k]));
        gen = gen * 10 + (l[k] - '0');
      }
      if (!ok) {
        why = "a cross-reference table has a malformed entry";
        return false;
      }
      XrefEntry e;
      e.type = l[17] == 'n' ? XrefEntry::kLoose : XrefEntry::kFree;
      // In a free entry these digits are not an offset, so they are not kept.
      e.offset = l[17] == 'n' ? offset : 0;
      e.gen = gen;
      seen.push_back(start + i);
      (e.type == XrefEntry::kLoose ? inUse : free).emplace_back(start + i, e);
    }
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    why = "a cross-reference table lists an object twice";
    return false;
  }
  dict = Value{};
  p.skipSpace();
  if (p.atEnd() || bytes.compare(p.pos(), 2, "<<") != 0 || !p.value(dict, 0)) {
    // value() may have left a more exact reason, which is kept. This relies on why being empty
    // when the table is entered; File::open clears it at its start.
    if (why.empty()) why = "a trailer is not a dictionary";
    return false;
  }
  // qpdf reads a dictionary followed by "stream" as a stream, and a trailer
  // that is one as damage.
  p.skipSpace();
  if (p.keyword("stream")) {
    why = "a trailer is followed by stream data";
    return false;
  }
  return true;
}

// A cross-reference stream at `at`: its dictionary and its entries.
bool File::Impl::readXrefStream(std::size_t at, Value& dict, Entries& out, std::string& why) {
  std::string_view raw;
  if (!streamAt(at, Ref{}, false, dict, raw, false, why)) {
    // Recognizes the failure by the text streamAt gives it and rewords it for a section found by
    // offset. Change the text in one place and it must change in the other.
    if (why == "an object's header is not where its entry points")
      why = "its startxref or a /Prev points at no section";
    return false;
  }
  const Value* type = dict.get("Type");
  if (!type || type->kind != Value::kName || type->text != "XRef") {
    why = "a cross-reference stream is not of /Type /XRef";
    return false;
  }
  const Value* size = dict.get("Size");
  const Value* w = dict.get("W");
  if (!size || size->kind != Value::kInteger || size->integer < 0 ||
      size->integer > std::numeric_limits<std::int32_t>::max() || !w || w->kind != Value::kArray ||
      w->items.size() != 3) {
    why = "a cross-reference stream's /Size or /W is malformed";
    return false;
  }
  int widths[3];
  for (int i = 0; i < 3; ++i) {
    const Value& v = w->items[static_cast<std::size_t>(i)];
    // Up to eight bytes fit the 64-bit field. The middle field must have a width, which also makes
    // the row size at least 1 for the division below.
    if (v.kind != Value::kInteger || v.integer < 0 || v.integer > 8 || (i == 1 && v.integer == 0)) {
      why = "a cross-reference stream's /W is malformed";
      return false;
    }
    widths[i] = static_cast<int>(v.integer);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (const Value* index = dict.get("Index")) {
    if (index->kind != Value::kArray || index->items.size() % 2 != 0) {
      why = "a cross-reference stream's /Index is malformed";
      return false;
    }
    for (std::size_t i = 0; i < index->items.size(); i += 2) {
      const Value& a = index->items[i];
      const Value& b = index->items[i + 1];
      if (a.kind != Value::kInteger || b.kind != Value::kInteger || a.integer < 0 || b.integer < 0 ||
          a.integer + b.integer > std::numeric_limits<std::int32_t>::max()) {
        why = "a cross-reference stream's /Index is malformed";
        return false;
      }
      ranges.emplace_back(a.integer, b.integer);
    }
  } else {
    // Without /Index the rows describe the numbers from 0 up to /Size.
    ranges.emplace_back(0, size->integer);
  }
  std::size_t rowSize = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
  std::uint64_t rows = 0;
  for (const auto& r : ranges) rows += static_cast<std::uint64_t>(r.second);
  // Dividing, rather than multiplying, keeps the check itself from overflowing. After it, the
  // product of rows and row size is at most 64 MiB.
  if (rows > kMaxDecoded / rowSize) {
    why = "a cross-reference stream is too large";
    return false;
  }
  std::string data;
  // The limit leaves room for one predictor byte per row, as the data still carries them while it
  // is inflated. With /W [1 2 1] and 10 rows that is 40 + 10 = 50 bytes.
  if (!decodeStream(dict, raw, rows * rowSize + rows, data, why)) return false;
  // The size must match exactly: the lambda below advances through the data without checking for
  // its end.
  if (data.size() != rows * rowSize) {
    why = "a cross-reference stream's data has the wrong size";
    return false;
  }
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  auto field = [&](int width, std::uint64_t& v) {
    v = 0;
    // The most significant byte comes first: the bytes 1 and 2 give 1 * 256 + 2 = 258. A width of
    // 0 reads nothing and gives 0.
    for (int k = 0; k < width; ++k) v = (v << 8) | *d++;
  };
  std::vector<std::int64_t> seen;
  for (const auto& [start, count] : ranges) {
    for (std::int64_t i = 0; i < count; ++i) {
      // When the type field has no width, each entry counts as type 1, an object at an offset.
      std::uint64_t t = 1, f1 = 0, f2 = 0;
      if (widths[0]) field(widths[0], t);
      field(widths[1], f1);
      field(widths[2], f2);
      // The third field is a generation for types 0 and 1, bounded by 65535, but an index within
      // an object stream for type 2, bounded by the 32-bit range it is stored in.
      if (t > 2 || f1 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          f2 > static_cast<std::uint64_t>(t == 2 ? std::numeric_limits<std::int32_t>::max() : 65535)) {
        why = "a cross-reference stream has a malformed entry";
        return false;
      }
      XrefEntry e;
      // The cast relies on the enum having the same numbers as the file: 0 free, 1 loose, 2 in an
      // object stream.
      e.type = static_cast<XrefEntry::Type>(t);
      // For type 2 this holds the number of the object stream, and gen the index inside it;
      // File::object reads them back that way.
      e.offset = t == 0 ? 0 : static_cast<std::int64_t>(f1);
      e.gen = static_cast<std::int32_t>(f2);
      if (t == 2 && (f1 == 0 || f1 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))) {
        why = "a cross-reference stream names an object stream that cannot exist";
        return false;
      }
      seen.push_back(start + i);
      out.emplace_back(start + i, e);
    }
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    why = "a cross-reference stream lists an object twice";
    return false;
  }
  return true;
}

// Follows the sections from the newest back through /Prev, merging their entries, then checks the
// result as a whole. Any doubt returns null with the reason in why; a File is handed out only when
// all checks have passed, with why empty.
std::unique_ptr<File> File::open(std::string_view bytes, std::string& why) {
  why.clear();
  if (bytes.size() < 8 || bytes.compare(0, 5, "%PDF-") != 0 || !isDigit(static_cast<unsigned char>(bytes[5])) ||
      bytes[6] != '.' || !isDigit(static_cast<unsigned char>(bytes[7]))) {
    why = "it does not start with a PDF header";
    return nullptr;
  }
  std::int64_t start = 0;
  if (!findStartXref(bytes, start, why)) return nullptr;
  // The general reader looks nearer the end and wants an integer token; a
  // file it would have to repair is not read here.
  {
    std::size_t windowStart = bytes.size() - std::min(bytes.size(), kTailWindow);
    // Searches the whole file yet finds the same place as findStartXref: both take the last
    // occurrence, and that call has just succeeded, so the result is not npos.
    std::size_t at = bytes.rfind("startxref");
    std::size_t q = at + 9;
    bool spaced = q < bytes.size() && isSpace(static_cast<unsigned char>(bytes[q]));
    while (q < bytes.size() && (bytes[q] == ' ' || bytes[q] == '\t' || bytes[q] == '\r' || bytes[q] == '\n')) ++q;
    while (q < bytes.size() && isDigit(static_cast<unsigned char>(bytes[q]))) ++q;
    bool delimited = q == bytes.size() || !isRegular(static_cast<unsigned char>(bytes[q]));
    if (at < windowStart || bytes.size() - at > kStartXrefReach || !spaced || !delimited || start == 0) {
      why = "its startxref is not one a reader finds without repair";
      return nullptr;
    }
  }
  std::unique_ptr<File> file(new File);
  auto impl = std::make_shared<Impl>();
  impl->bytes = bytes;
  impl->lastXref = start;
  std::vector<std::int64_t> visited;
  std::int64_t offset = start;
  bool newest = true;
  std::vector<std::size_t> streamSections;  // offsets of the cross-reference streams read
  for (;;) {
    // Each section's offset is remembered, so a /Prev that leads back to one already read ends the
    // walk instead of repeating it forever.
    if (std::find(visited.begin(), visited.end(), offset) != visited.end()) {
      why = "its cross-reference sections loop";
      return nullptr;
    }
    visited.push_back(offset);
    if (offset <= 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) {
      why = "a /Prev points outside the file";
      return nullptr;
    }
    auto at = static_cast<std::size_t>(offset);
    Value dict;
    bool isStream = false;
    // The section's entries in the order they count: a table's in-use ones,
    // then those of its /XRefStm stream, then its free ones.
    Entries first, more, last;
    if (bytes.compare(at, 4, "xref") == 0) {
      if (!impl->readTable(at, dict, first, last, why)) return nullptr;
      // A table can name a stream with further entries. That stream's own /Prev is not followed;
      // the chain goes on from the table's dictionary.
      if (const Value* xs = dict.get("XRefStm")) {
        if (xs->kind != Value::kInteger || xs->integer <= 0 ||
            static_cast<std::uint64_t>(xs->integer) >= bytes.size()) {
          why = "a /XRefStm is not an offset in the file";
          return nullptr;
        }
        Value streamDict;
        if (!impl->readXrefStream(static_cast<std::size_t>(xs->integer), streamDict, more, why)) return nullptr;
        streamSections.push_back(static_cast<std::size_t>(xs->integer));
        if (streamDict.get("Encrypt")) {
          why = "it is encrypted";
          return nullptr;
        }
      }
    } else if (startsStream(bytes, at)) {
      if (!impl->readXrefStream(at, dict, first, why)) return nullptr;
      streamSections.push_back(at);
      isStream = true;
    } else {
      why = newest ? "its startxref does not point at a cross-reference section"
                   : "a /Prev does not point at a cross-reference section";
      return nullptr;
    }
    if (dict.get("Encrypt")) {
      why = "it is encrypted";
      return nullptr;
    }
    const Value* prev = dict.get("Prev");
    if (prev && prev->kind != Value::kInteger) {
      why = "a /Prev is not an integer";
      return nullptr;
    }
    if (newest) {
      // No object number reaches the newest /Size (else the general reader
      // warns), and no file holds more objects than bytes.
      const Value* size = dict.get("Size");
      if (!size || size->kind != Value::kInteger || size->integer < 1 ||
          static_cast<std::uint64_t>(size->integer) > bytes.size()) {
        why = "its trailer's /Size is not one past its highest object number";
        return nullptr;
      }
      // The newest /Size fixes the length for all sections, so put() can refuse a number beyond it
      // in an older section too.
      impl->present.assign(static_cast<std::size_t>(size->integer), 0);
      impl->entries.assign(static_cast<std::size_t>(size->integer), XrefEntry{});
    }
    // The order of the three calls is the order of precedence, since put() keeps the first entry
    // it sees for a number.
    if (!impl->put(first) || !impl->put(more) || !impl->put(last)) {
      why = "its trailer's /Size is not one past its highest object number";
      return nullptr;
    }
    if (newest) {
      // prev points into this dictionary's entries and is read again below. It must remain a move
      // that hands the entries over as they are, not something that clears or rebuilds them.
      impl->trailer = std::move(dict);
      impl->newestIsStream = isStream;
      newest = false;
    }
    if (!prev) break;
    offset = prev->integer;
  }
  // The general reader warns unless /Size is one past the highest number.
  std::size_t limit = impl->present.size();
  while (limit > 0 && !impl->present[limit - 1]) --limit;
  // Drops the unused slots at the end, so that the length is one past the highest number listed.
  // With /Size 10 and 8 as the highest number, 9 slots remain and the file is refused.
  impl->present.resize(limit);
  impl->entries.resize(limit);
  const Value* size = impl->trailer.get("Size");
  if (!size || size->kind != Value::kInteger || size->integer != static_cast<std::int64_t>(limit)) {
    why = "its trailer's /Size is not one past its highest object number";
    return nullptr;
  }
  // A cross-reference stream's own number that the view gives another
  // object (or none): qpdf keeps the stream it read under that number, so
  // reading the object lightly would give something else. Its header may
  // follow white space after the offset that names it.
  for (std::size_t at : streamSections) {
    Parser p(bytes, at, why);
    p.skipSpace();
    // The position of the object number itself, after any white space. An entry may name either
    // this or the section's own offset and still mean the same stream.
    std::size_t digits = p.pos();
    Ref ref;
    if (!impl->header(p, ref)) continue;
    if (ref.id == 0) {
      // qpdf finds no section at an object numbered 0.
      why = "its startxref or a /Prev points at no section";
      return nullptr;
    }
    const XrefEntry* e = impl->has(ref.id) ? &impl->entries[static_cast<std::size_t>(ref.id)] : nullptr;
    bool itself = e != nullptr && e->type == XrefEntry::kLoose && e->gen == ref.gen &&
                  (e->offset == static_cast<std::int64_t>(at) || e->offset == static_cast<std::int64_t>(digits));
    if (!itself) impl->readOtherwise.push_back(ref.id);
  }
  why.clear();
  file->impl_ = std::move(impl);
  return file;
}

const Value& File::trailer() const { return impl_->trailer; }
std::int64_t File::lastXref() const { return impl_->lastXref; }
bool File::newestIsStream() const { return impl_->newestIsStream; }
// One past the highest object number listed, equal to the trailer's /Size; suitable as the length
// of a table indexed by object number.
std::int32_t File::entryLimit() const { return static_cast<std::int32_t>(impl_->present.size()); }
// Null means that no section lists the number. A free object does have an entry, so callers must
// look at its type as well.
const XrefEntry* File::entry(std::int32_t id) const {
  return impl_->has(id) ? &impl_->entries[static_cast<std::size_t>(id)] : nullptr;
}

// Reads one object and follows no reference inside it. Free, unlisted and mismatching objects all
// fail with a reason rather than giving null, so a caller cannot mistake them for a null object.
bool File::object(Ref ref, Value& out, std::string& why) const {
  const Impl& m = *impl_;
  if (m.readsOtherwise(ref.id)) {
    why = "a cross-reference stream's object number names another object";
    return false;
  }
  const XrefEntry* e = entry(ref.id);
  if (!e) {
    why = "an object has no entry";
    return false;
  }
  if (e->type == XrefEntry::kFree) {
    why = "an object's entry is free";
    return false;
  }
  if (e->type == XrefEntry::kLoose) {
    if (e->gen != ref.gen) {
      why = "an object's generation is not its entry's";
      return false;
    }
    return m.looseObject(ref, e->offset, out, why);
  }
  // Objects in object streams have generation 0; the entry's own gen field is an index here and
  // cannot be compared with the reference.
  if (ref.gen != 0) {
    why = "an object's generation is not its entry's";
    return false;
  }
  // The shared pointer has to stay in scope to the end, as the parser reads from its data while
  // other calls may push the stream out of the cache.
  auto s = m.objectStream(e->offset, why);
  if (!s) return false;
  auto index = static_cast<std::size_t>(e->gen);
  // The entry's index and the stream's header must agree on the object's number.
  if (index >= s->header.size() || s->header[index].first != ref.id) {
    why = "an object is not where its entry puts it in its object stream";
    return false;
  }
  std::size_t at = s->header[index].second;
  // Finds the next object's start as the first one beyond this object's own. With starts 20, 25
  // and 40, the object at 25 ends at 40; the last one ends with the data.
  auto next = std::upper_bound(s->starts.begin(), s->starts.end(), at);
  std::size_t end = next == s->starts.end() ? s->data.size() : *next;
  // The whole data stays in view, so a value that runs into the next object
  // (an integer followed by "0 R" there) is seen and refused.
  Parser p(s->data, at, why);
  out = Value{};
  if (!p.value(out, 0)) return false;
  p.skipSpace();
  // After the value and white space the cursor must stand exactly on the next start. Stopping
  // short means leftover bytes, and going past it means the value swallowed part of its neighbour.
  if (p.pos() != end) {
    why = "an object in an object stream has something after its value";
    return false;
  }
  return true;
}

namespace {

// The page tree walk; each leaf's dictionary goes to `dictionaries` when given.
bool readPagesInto(const File& file, std::vector<Ref>& pages, std::vector<Value>* dictionaries, std::string& why,
                   const std::function<void()>& nowAndThen) {
  constexpr std::size_t kNodesBetweenCalls = 4096;
  std::size_t entered = 0;
  pages.clear();
  if (dictionaries) dictionaries->clear();
  const Value* root = file.trailer().get("Root");
  if (!root || root->kind != Value::kRef) {
    why = "its trailer's /Root is not a reference";
    return false;
  }
  Value catalog;
  if (!file.object(root->ref, catalog, why)) return false;
  const Value* type = catalog.get("Type");
  if (catalog.kind != Value::kDict || !type || type->kind != Value::kName || type->text != "Catalog") {
    why = "its catalog is not a dictionary of /Type /Catalog";
    return false;
  }
  const Value* top = catalog.get("Pages");
  if (!top || top->kind != Value::kRef) {
    why = "its catalog's /Pages is not a reference";
    return false;
  }
  // Marks the nodes already entered. It refuses cycles and also a page listed under two parents.
  std::vector<std::uint8_t> met(static_cast<std::size_t>(file.entryLimit()), 0);
  // An intermediate node whose kids are being visited. firstLeaf is the number of pages found
  // before it was opened, so the pages under it can be counted when it closes.
  struct Frame {
    Ref node;
    Value kids;
    std::size_t next = 0;
    std::int64_t count = 0;
    std::size_t firstLeaf = 0;
  };
  // An explicit stack instead of recursion, so the depth of the tree does not use up the call
  // stack.
  std::vector<Frame> stack;
  // Opens a node of the tree: pushes an intermediate node, appends a leaf.
  auto enter = [&](Ref r) {
    if (nowAndThen && ++entered % kNodesBetweenCalls == 0) nowAndThen();
    // A number outside the table is not judged here: file.object refuses it, so the write to met
    // below has a valid index.
    if (r.id >= 0 && r.id < file.entryLimit() && met[static_cast<std::size_t>(r.id)]) {
      why = "a page or page tree node is met twice";
      return false;
    }
    Value node;
    if (!file.object(r, node, why)) return false;
    met[static_cast<std::size_t>(r.id)] = 1;
    if (node.kind != Value::kDict) {
      why = "a page tree node is not a dictionary";
      return false;
    }
    const Value* t = node.get("Type");
    // Not const, since the array is later moved out of the node rather than copied.
    Value* kids = nullptr;
    for (auto& [k, v] : node.entries)
      if (k == "Kids") kids = &v;
    if (t && t->kind == Value::kName && t->text == "Page" && !kids) {
      pages.push_back(r);
      // The node is moved in the same step as its reference is appended, so the two lists stay
      // parallel. Nothing may read node after this.
      if (dictionaries) dictionaries->push_back(std::move(node));
      return true;
    }
    if (!t || t->kind != Value::kName || t->text != "Pages") {
      why = "a page tree node has no /Type /Pages or a page no /Type /Page";
      return false;
    }
    const Value* count = node.get("Count");
    if (!kids || kids->kind != Value::kArray || !count || count->kind != Value::kInteger) {
      why = "a page tree node has no /Kids array or no /Count";
      return false;
    }
    for (const auto& k : kids->items)
      if (k.kind != Value::kRef) {
        why = "a page tree node's /Kids is not an array of references";
        return false;
      }
    if (stack.size() >= static_cast<std::size_t>(kMaxTreeDepth)) {
      why = "the page tree is deeper than 256";
      return false;
    }
    Frame f;
    f.node = r;
    f.count = count->integer;
    f.firstLeaf = pages.size();
    // The array moves last: kids points into node, and the count has to be taken while node is
    // whole.
    f.kids = std::move(*kids);
    stack.push_back(std::move(f));
    return true;
  };
  if (!enter(top->ref)) return false;
  // The top node was accepted but opened no frame, so it must have been a leaf.
  if (stack.empty()) {
    why = "its catalog's /Pages is a page, not a page tree node";
    pages.clear();
    return false;
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.kids.items.size()) {
      // The reference is copied and next advanced before enter() runs, because enter() may grow
      // the stack and leave f dangling. The continue fetches the top frame anew.
      Ref kid = f.kids.items[f.next++].ref;
      if (!enter(kid)) {
        pages.clear();
        return false;
      }
      continue;
    }
    // All kids are done, nested ones included. If 3 pages were known when the node opened and 8
    // are now, its /Count must be 5.
    if (static_cast<std::int64_t>(pages.size() - f.firstLeaf) != f.count) {
      why = "a page tree node's /Count disagrees with its pages";
      pages.clear();
      return false;
    }
    stack.pop_back();
  }
  return true;
}

}  // namespace

bool readPages(const File& file, std::vector<Ref>& pages, std::string& why, const std::function<void()>& nowAndThen) {
  if (readPagesInto(file, pages, nullptr, why, nowAndThen)) return true;
  pages.clear();
  return false;
}

// On success pages[i] and dictionaries[i] belong to the same page; on failure both lists are left
// empty, so a partial tree is never seen.
bool readPages(const File& file, std::vector<Ref>& pages, std::vector<Value>& dictionaries, std::string& why) {
  if (readPagesInto(file, pages, &dictionaries, why, nullptr)) return true;
  pages.clear();
  dictionaries.clear();
  return false;
}

bool findStartXref(std::string_view bytes, std::int64_t& offset, std::string& why) {
  return findStartXref(bytes, static_cast<std::int64_t>(bytes.size()), offset, why);
}

// tail may be just the end of the file, so the full size is passed apart: the offset found is
// measured from the start of the file and checked against that. offset is written on success
// alone.
bool findStartXref(std::string_view tail, std::int64_t fileSize, std::int64_t& offset, std::string& why) {
  tail = tail.substr(tail.size() - std::min(tail.size(), kTailWindow));
  std::size_t at = tail.rfind("startxref");
  if (at == std::string_view::npos) {
    why = "it has no startxref near its end";
    return false;
  }
  std::size_t p = at + 9;
  while (p < tail.size() && (tail[p] == ' ' || tail[p] == '\t' || tail[p] == '\r' || tail[p] == '\n')) ++p;
  std::int64_t size = fileSize;
  std::int64_t v = 0;
  bool digits = false;
  // Stopping once v exceeds the file's size keeps a long run of digits from overflowing; such a
  // value is refused below anyway.
  while (p < tail.size() && isDigit(static_cast<unsigned char>(tail[p])) && v <= size) {
    v = v * 10 + (tail[p] - '0');
    digits = true;
    ++p;
  }
  if (!digits || v >= size) {
    why = "its startxref points outside the file";
    return false;
  }
  offset = v;
  return true;
}

}  // namespace host::pdf::light
