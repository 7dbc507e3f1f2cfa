// Stand-ins for the private-profile (INI) readers. The file is read afresh on
// every call, as the system's readers see an edited file at once; the lookup
// works on the bytes in memory and never reads or writes past them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "winapi/controls.h"
#include "winapi/winapi.h"

namespace {

struct Span {
  const char* p = nullptr;
  std::size_t n = 0;
};

// What the system counts as blank around names and values; 0x1A is the old
// end-of-file mark some editors leave behind.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A; }

Span trim(Span s) {
  while (s.n > 0 && isBlank(static_cast<unsigned char>(s.p[0]))) {
    ++s.p;
    --s.n;
  }
  while (s.n > 0 && isBlank(static_cast<unsigned char>(s.p[s.n - 1]))) --s.n;
  return s;
}

Span trimmed(const char* text) { return trim(Span{text, std::strlen(text)}); }

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool sameName(Span a, Span b) {
  if (a.n != b.n) return false;
  for (std::size_t i = 0; i < a.n; ++i)
    if (fold(static_cast<unsigned char>(a.p[i])) != fold(static_cast<unsigned char>(b.p[i]))) return false;
  return true;
}

Span spanOf(std::string_view v) { return Span{v.data(), v.size()}; }
std::string_view viewOf(Span s) { return std::string_view(s.p, s.n); }

using winapi::ProfileLine;
using LineKind = winapi::ProfileLine::Kind;

// --- the text as the readers see it ---

// The ANSI code page of this stand-in, Windows-1252: bytes 0x80 to 0x9F for
// these characters (0 where the code page leaves the byte undefined, which
// maps to the character of the same number).
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A character in the ANSI code page, as the system narrows it: the byte of
// the code page, the full-width forms of ASCII and the ideographic space as
// their ASCII characters, anything else '?'.
char narrowed(std::uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kWindows1252High[i] == c || (kWindows1252High[i] == 0 && c == 0x80u + static_cast<unsigned>(i)))
      return static_cast<char>(0x80 + i);
  if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char>(c - 0xFF01 + 0x21);
  if (c == 0x3000) return ' ';
  return '?';
}

// UTF-16 code units to characters, a pair of surrogates as one; a lone
// surrogate is a character no code page holds.
std::string narrowUtf16(const unsigned char* p, std::size_t n, bool bigEndian) {
  std::string out;
  out.reserve(n / 2);
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i] | p[i + 1] << 8);
  };
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    std::uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    }
    out += narrowed(c);
  }
  return out;
}

// UTF-8 to characters; a byte that starts no valid sequence is a character no
// code page holds.
std::string narrowUtf8(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    unsigned char b = p[i];
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    std::uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < n;
    for (int k = 1; valid && k <= extra; ++k) {
      unsigned char t = p[i + static_cast<std::size_t>(k)];
      valid = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3Fu);
    }
    if (!valid || (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000)) {
      out += '?';
      ++i;
      continue;
    }
    out += narrowed(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Calls visit(line) for every line of the text, until it returns false. A
// line ends at LF or CR; the breaks after it, however many, end it too (a
// CR LF pair is one break for the line numbers).
template <typename Visit>
void eachLine(std::string_view text, Visit visit) {
  std::size_t at = 0, number = 1;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    ProfileLine line = winapi::classifyProfileLine(text.substr(at, end - at));
    line.number = number;
    if (!visit(line)) return;
    at = end;
    while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) {
      if (!(text[at] == '\n' && at > 0 && text[at - 1] == '\r')) ++number;
      ++at;
    }
  }
}

// The value of a key in the first section of that name. A comment line is a
// key of its own, named with its ';', as the system reads it.
enum class Lookup { kMissing, kValue };
Lookup findValue(std::string_view text, Span section, Span key, Span& value) {
  Lookup result = Lookup::kMissing;
  bool inSection = false, sectionSeen = false;
  eachLine(text, [&](const ProfileLine& line) {
    if (line.kind == LineKind::kSection) {
      if (inSection) return false;  // only the first section of the name counts
      inSection = !sectionSeen && sameName(spanOf(line.name), section);
      sectionSeen = sectionSeen || inSection;
      return true;
    }
    if ((line.kind == LineKind::kKey || line.kind == LineKind::kComment) && inSection &&
        sameName(spanOf(line.name), key)) {
      // A key without '=' has no value: the default stands.
      if (line.hasValue) {
        value = spanOf(line.value);
        result = Lookup::kValue;
      }
      return false;
    }
    return true;
  });
  return result;
}

// The value as it is handed over, cut to size - 1: nothing from an embedded
// zero byte on, and one pair of matching quotes around it removed. The
// system copies what follows the opening quote and takes the closing one off
// only when all of it fitted: a quoted value whose text just fills the buffer
// loses its last character too.
DWORD copyValue(Span v, LPSTR out, DWORD size) {
  if (const void* zero = std::memchr(v.p, '\0', v.n))
    v.n = static_cast<std::size_t>(static_cast<const char*>(zero) - v.p);
  if (v.n >= 2 && (v.p[0] == '"' || v.p[0] == '\'') && v.p[v.n - 1] == v.p[0]) {
    Span rest{v.p + 1, v.n - 1};  // the text and the closing quote
    std::size_t n = rest.n < size - 1 ? rest.n : size - 1;
    if (size >= rest.n && n > 0) --n;
    if (n > 0) std::memcpy(out, rest.p, n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
  }
  std::size_t n = v.n < size - 1 ? v.n : size - 1;
  if (n > 0) std::memcpy(out, v.p, n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

// A list of names, each zero-terminated, ended by one more zero; a list that
// does not fit keeps what fits of its last name and answers size - 2.
struct NameList {
  LPSTR out;
  DWORD size;
  DWORD used = 0;
  bool cut = false;

  bool add(Span name) {
    if (cut || name.n == 0) return !cut;
    DWORD room = size - 1 - used;  // the final zero is kept free
    if (name.n + 1 >= room) {
      std::size_t keep = room - 1;
      if (keep > 0) std::memcpy(out + used, name.p, keep);
      used += static_cast<DWORD>(keep);
      out[used++] = '\0';
      out[used] = '\0';
      cut = true;
      return false;
    }
    std::memcpy(out + used, name.p, name.n);
    used += static_cast<DWORD>(name.n);
    out[used++] = '\0';
    return true;
  }
  DWORD finish() {
    if (cut) return size - 2;
    out[used] = '\0';
    return used;
  }
};

// The section names, or the names of a section's keys that have a value
// (comment lines are not keys to list).
DWORD listNames(std::string_view text, bool haveText, LPCSTR section, LPSTR out, DWORD size) {
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  NameList list{out, size};
  if (haveText) {
    bool inSection = false, sectionSeen = false;
    Span wanted = section != nullptr ? trimmed(section) : Span{};
    eachLine(text, [&](const ProfileLine& line) {
      if (section == nullptr) return line.kind != LineKind::kSection || list.add(spanOf(line.name));
      if (line.kind == LineKind::kSection) {
        if (inSection) return false;
        inSection = !sectionSeen && sameName(spanOf(line.name), wanted);
        sectionSeen = sectionSeen || inSection;
        return true;
      }
      return line.kind != LineKind::kKey || !line.hasValue || !inSection || list.add(spanOf(line.name));
    });
  }
  return list.finish();
}

// The most of a file the readers take in: a settings file is a few hundred
// bytes, and a link to an endless device must not read until memory runs out.
// The tool notes a larger file (tool/commands.cpp knows the same figure).
constexpr std::size_t kProfileReadLimit = 1u << 20;

// The file, up to kProfileReadLimit bytes, or false when it cannot be read.
// Only a regular file is read: it is opened without waiting, so a FIFO cannot
// block, and a device is not read at all.
bool readFile(LPCSTR fileName, std::string& contents) {
  if (fileName == nullptr) return false;
  int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ok = true;
    try {
      char chunk[8192];
      while (contents.size() < kProfileReadLimit) {
        std::size_t want = std::min(sizeof chunk, kProfileReadLimit - contents.size());
        ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        contents.append(chunk, static_cast<std::size_t>(n));
      }
    } catch (...) {
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

namespace winapi {

ProfileLine classifyProfileLine(std::string_view raw) {
  ProfileLine line;
  Span s = trim(spanOf(raw));
  if (s.n == 0) return line;
  if (s.p[0] == '[') {
    // The header runs to the last ']' of the line; a line without one is no header.
    const char* close = nullptr;
    for (std::size_t i = s.n; i > 1; --i)
      if (s.p[i - 1] == ']') {
        close = s.p + i - 1;
        break;
      }
    if (close == nullptr) {
      line.kind = ProfileLine::kNotAHeader;
      line.name = viewOf(s);
      return line;
    }
    line.kind = ProfileLine::kSection;
    line.name = viewOf(trim(Span{s.p + 1, static_cast<std::size_t>(close - (s.p + 1))}));
    return line;
  }
  line.kind = s.p[0] == ';' ? ProfileLine::kComment : ProfileLine::kKey;
  const char* eq = static_cast<const char*>(std::memchr(s.p, '=', s.n));
  if (eq == nullptr) {
    line.name = viewOf(s);
    return line;
  }
  line.name = viewOf(trim(Span{s.p, static_cast<std::size_t>(eq - s.p)}));
  line.value = viewOf(trim(Span{eq + 1, static_cast<std::size_t>(s.p + s.n - (eq + 1))}));
  line.hasValue = true;
  return line;
}

std::string profileText(const char* contents, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(contents);
  if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return narrowUtf8(p + 3, length - 3);
  if (length >= 2 && p[0] == 0xFF && p[1] == 0xFE) return narrowUtf16(p + 2, length - 2, false);
  if (length >= 2 && p[0] == 0xFE && p[1] == 0xFF) return narrowUtf16(p + 2, length - 2, true);
  return std::string(contents, length);
}

void forEachProfileLine(std::string_view text, const std::function<bool(const ProfileLine&)>& visit) {
  eachLine(text, [&](const ProfileLine& line) { return visit(line); });
}

ProfileNumber readProfileNumber(std::string_view text) {
  ProfileNumber r;
  std::size_t i = 0;
  // Everything up to the space character counts as blank here.
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'o' || text[i + 1] == 'b')) {
    base = text[i + 1] == 'x' ? 16 : text[i + 1] == 'o' ? 8 : 2;
    i += 2;
  }
  // Unsigned arithmetic keeps the low 32 bits of a value too large for them.
  std::uint32_t value = 0;
  long double exact = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a' + 10)
                     : c >= 'A' && c <= 'Z' ? static_cast<unsigned>(c - 'A' + 10)
                                            : 99u;
    if (digit >= base) break;
    r.digits = true;
    value = value * base + digit;
    exact = exact * base + digit;
  }
  if (negative) {
    value = 0u - value;
    exact = -exact;
  }
  r.value = static_cast<INT>(value);
  r.wrapped = exact > 2147483647.0L || exact < -2147483648.0L;
  r.trailing = i < text.size();
  return r;
}

INT profileInt(std::string_view text) { return readProfileNumber(text).value; }

DWORD profileString(const char* contents, std::size_t length, LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                    LPSTR returned, DWORD size) {
  if (returned == nullptr || size == 0) return 0;
  std::string text = contents != nullptr ? profileText(contents, length) : std::string();
  if (section == nullptr || key == nullptr) return listNames(text, contents != nullptr, section, returned, size);
  Span value;
  if (contents != nullptr && findValue(text, trimmed(section), trimmed(key), value) == Lookup::kValue)
    return copyValue(value, returned, size);
  // The system drops trailing blanks of the default.
  Span def{defaultValue != nullptr ? defaultValue : "", 0};
  def.n = std::strlen(def.p);
  while (def.n > 0 && def.p[def.n - 1] == ' ') --def.n;
  std::size_t n = def.n < size - 1 ? def.n : size - 1;
  if (n > 0) std::memcpy(returned, def.p, n);
  returned[n] = '\0';
  return static_cast<DWORD>(n);
}

}  // namespace winapi

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                                                 DWORD size, LPCSTR fileName) {
  if (returned == nullptr || size == 0) return 0;
  std::string contents;
  bool found = false;
  try {
    found = readFile(fileName, contents);
    return winapi::profileString(found ? contents.data() : nullptr, contents.size(), section, key, defaultValue,
                                 returned, size);
  } catch (...) {
    returned[0] = '\0';
    return 0;
  }
}

// The value read as the string reader reads it into a buffer of 30 characters
// (a longer one is cut there), then as a number: blanks, a sign, a base prefix
// ("0x", "0o", "0b"), digits; the default when the key is missing or empty.
extern "C" UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
  char value[30];
  if (GetPrivateProfileStringA(section, key, "", value, sizeof value, fileName) == 0)
    return static_cast<UINT>(defaultValue);
  return static_cast<UINT>(winapi::profileInt(value));
}
