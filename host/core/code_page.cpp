// Code page conversion through the system's converter: iconv, or on Windows
// the system's code page functions.
#include "host/core/code_page.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace host {

namespace {

void appendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Every byte as the character of its value.
std::string bytesAsCharacters(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) appendUtf8(out, c);
  return out;
}

#if !defined(_WIN32)
std::string iconvName(int codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }

// The converter of the code page used last, kept open: opening one costs
// far more than converting a short text, and a command converts a text for
// every annotation it writes. Handed out in its initial state.
class Converter {
 public:
  explicit Converter(int codePage) {
    Cache& c = cache();
    if (c.codePage != codePage || !c.opened) {
      c.close();
      c.cd = iconv_open("UTF-8", iconvName(codePage).c_str());
      c.codePage = codePage;
      c.opened = true;
    }
    cd = c.cd;
    if (ok()) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd;

 private:
  struct Cache {
    int codePage = 0;
    bool opened = false;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    void close() {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
      cd = reinterpret_cast<iconv_t>(-1);
      opened = false;
    }
    ~Cache() { close(); }
  };
  static Cache& cache() {
    thread_local Cache c;
    return c;
  }
};
#else
// The characters of bytes[from, from + count) as UTF-16, or false when a
// byte sequence is no character in the code page.
bool toWide(int codePage, const char* bytes, int count, std::wstring& out) {
  int n = MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, bytes, count, out.data(), n) == n;
}
#endif

}  // namespace

#if !defined(_WIN32)
bool codePageKnown(int codePage) { return codePage > 0 && Converter(codePage).ok(); }

std::string codePageToUtf8(const std::string& bytes, int codePage, int* invalid) {
  if (invalid != nullptr) *invalid = 0;
  Converter conv(codePage);
  if (!conv.ok()) return bytesAsCharacters(bytes);
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  char buffer[256];
  while (left > 0) {
    char* to = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t done = iconv(conv.cd, &in, &left, &to, &room);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // No character there (or one cut by the end): U+FFFD for one byte, and on.
      appendUtf8(out, 0xFFFD);
      if (invalid != nullptr) ++*invalid;
      ++in;
      --left;
      iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}
#else
bool codePageKnown(int codePage) { return codePage > 0 && IsValidCodePage(static_cast<UINT>(codePage)) != 0; }

std::string codePageToUtf8(const std::string& bytes, int codePage, int* invalid) {
  if (invalid != nullptr) *invalid = 0;
  if (!codePageKnown(codePage)) return bytesAsCharacters(bytes);
  // Whole runs where they convert; a byte that does not becomes U+FFFD.
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::wstring wide;
    std::size_t take = bytes.size() - i;
    while (take > 0 && !toWide(codePage, bytes.data() + i, static_cast<int>(take), wide)) take = take > 1 ? take / 2 : 0;
    if (take == 0) {
      appendUtf8(out, 0xFFFD);
      if (invalid != nullptr) ++*invalid;
      ++i;
      continue;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    out += utf8;
    i += take;
  }
  return out;
}
#endif

}  // namespace host
