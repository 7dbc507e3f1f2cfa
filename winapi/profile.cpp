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

// One line of the file, classified.
enum class LineKind { kNothing, kSection, kKey };
struct Line {
  LineKind kind = LineKind::kNothing;
  Span name;              // section or key name
  Span value;             // key value, after the '='
  bool hasValue = false;  // the key line holds an '='
};

Line classify(Span raw) {
  Line line;
  Span s = trim(raw);
  if (s.n == 0 || s.p[0] == ';') return line;  // blank or comment
  if (s.p[0] == '[') {
    // The header runs to the last ']' of the line; a line without one is no header.
    const char* close = nullptr;
    for (std::size_t i = s.n; i > 1; --i)
      if (s.p[i - 1] == ']') {
        close = s.p + i - 1;
        break;
      }
    if (close == nullptr) return line;
    line.kind = LineKind::kSection;
    line.name = trim(Span{s.p + 1, static_cast<std::size_t>(close - (s.p + 1))});
    return line;
  }
  line.kind = LineKind::kKey;
  const char* eq = static_cast<const char*>(std::memchr(s.p, '=', s.n));
  if (eq == nullptr) {
    line.name = s;
    return line;
  }
  line.name = trim(Span{s.p, static_cast<std::size_t>(eq - s.p)});
  line.value = trim(Span{eq + 1, static_cast<std::size_t>(s.p + s.n - (eq + 1))});
  line.hasValue = true;
  return line;
}

// Calls visit(line) for every line of the contents, after a UTF-8 byte order
// mark, until it returns false.
template <typename Visit>
void forEachLine(const char* contents, std::size_t length, Visit visit) {
  std::size_t at = 0;
  if (length >= 3 && std::memcmp(contents, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < length) {
    const char* start = contents + at;
    // A line ends at LF or at CR (a CR LF pair leaves an empty line between).
    std::size_t n = 0;
    while (at + n < length && start[n] != '\n' && start[n] != '\r') ++n;
    if (!visit(classify(Span{start, n}))) return;
    at += n + 1;
  }
}

// The value of a key in the first section of that name.
enum class Lookup { kMissing, kValue };
Lookup findValue(const char* contents, std::size_t length, Span section, Span key, Span& value) {
  Lookup result = Lookup::kMissing;
  bool inSection = false, sectionSeen = false;
  forEachLine(contents, length, [&](const Line& line) {
    if (line.kind == LineKind::kSection) {
      if (inSection) return false;  // only the first section of the name counts
      inSection = !sectionSeen && sameName(line.name, section);
      sectionSeen = sectionSeen || inSection;
      return true;
    }
    if (line.kind == LineKind::kKey && inSection && sameName(line.name, key)) {
      // A key without '=' has no value: the default stands.
      if (line.hasValue) {
        value = line.value;
        result = Lookup::kValue;
      }
      return false;
    }
    return true;
  });
  return result;
}

// One pair of matching quotes around a value is not part of it; nor is
// anything from an embedded zero byte on.
Span unquote(Span v) {
  if (const void* zero = std::memchr(v.p, '\0', v.n))
    v.n = static_cast<std::size_t>(static_cast<const char*>(zero) - v.p);
  if (v.n >= 2 && (v.p[0] == '"' || v.p[0] == '\'') && v.p[v.n - 1] == v.p[0]) return Span{v.p + 1, v.n - 2};
  return v;
}

DWORD copyCut(Span v, LPSTR out, DWORD size) {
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

DWORD listNames(const char* contents, std::size_t length, LPCSTR section, LPSTR out, DWORD size) {
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  NameList list{out, size};
  if (contents != nullptr) {
    bool inSection = false, sectionSeen = false;
    Span wanted = section != nullptr ? trimmed(section) : Span{};
    forEachLine(contents, length, [&](const Line& line) {
      if (section == nullptr) return line.kind != LineKind::kSection || list.add(line.name);
      if (line.kind == LineKind::kSection) {
        if (inSection) return false;
        inSection = !sectionSeen && sameName(line.name, wanted);
        sectionSeen = sectionSeen || inSection;
        return true;
      }
      return line.kind != LineKind::kKey || !inSection || list.add(line.name);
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

DWORD profileString(const char* contents, std::size_t length, LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                    LPSTR returned, DWORD size) {
  if (returned == nullptr || size == 0) return 0;
  if (section == nullptr || key == nullptr) return listNames(contents, length, section, returned, size);
  Span value;
  if (contents != nullptr && findValue(contents, length, trimmed(section), trimmed(key), value) == Lookup::kValue)
    return copyCut(unquote(value), returned, size);
  // The system drops trailing blanks of the default.
  Span def{defaultValue != nullptr ? defaultValue : "", 0};
  def.n = std::strlen(def.p);
  while (def.n > 0 && def.p[def.n - 1] == ' ') --def.n;
  return copyCut(def, returned, size);
}

INT profileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Unsigned arithmetic keeps the low 32 bits of a value too large for them.
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<INT>(value);
}

}  // namespace winapi

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                                                 DWORD size, LPCSTR fileName) {
  if (returned == nullptr || size == 0) return 0;
  std::string contents;
  bool found = false;
  try {
    found = readFile(fileName, contents);
  } catch (...) {
    found = false;
  }
  return winapi::profileString(found ? contents.data() : nullptr, contents.size(), section, key, defaultValue, returned,
                               size);
}

extern "C" UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
  std::string contents;
  try {
    if (!readFile(fileName, contents)) return static_cast<UINT>(defaultValue);
  } catch (...) {
    return static_cast<UINT>(defaultValue);
  }
  Span value;
  if (findValue(contents.data(), contents.size(), trimmed(section), trimmed(key), value) != Lookup::kValue)
    return static_cast<UINT>(defaultValue);
  Span v = unquote(value);
  if (v.n == 0) return static_cast<UINT>(defaultValue);
  return static_cast<UINT>(winapi::profileInt(std::string_view(v.p, v.n)));
}
