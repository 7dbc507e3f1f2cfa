// Code page conversion through the system's iconv.
#include "host/core/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace host {

namespace {

std::string iconvName(int codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }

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

// One converter for the call; closed on every path.
struct Converter {
  iconv_t cd;
  explicit Converter(int codePage) : cd(iconv_open("UTF-8", iconvName(codePage).c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

bool codePageKnown(int codePage) { return codePage > 0 && Converter(codePage).ok(); }

std::string codePageToUtf8(const std::string& bytes, int codePage, int* invalid) {
  if (invalid != nullptr) *invalid = 0;
  std::string out;
  Converter conv(codePage);
  if (!conv.ok()) {
    for (unsigned char c : bytes) appendUtf8(out, c);
    return out;
  }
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

}  // namespace host
