// Fuzzes the private-profile reader: the input is the contents of a settings
// file; the keys the plug-in reads are looked up in it with several buffer
// sizes, and the name lists are read too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winapi/controls.h"
#include "winapi/winapi.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Reads into a block of exactly `size` bytes, so that the address sanitizer
// sees any write past it.
void lookUp(const std::vector<char>& contents, const char* section, const char* key, DWORD size) {
  char* buffer = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  const char* data = contents.empty() ? "" : contents.data();
  DWORD n = winapi::profileString(data, contents.size(), section, key, "Arial", buffer, size);
  if (size == 0) {
    check(n == 0);
  } else if (section != nullptr && key != nullptr) {
    check(n <= size - 1 && buffer[n] == '\0' && std::strlen(buffer) == n);
    if (n > 0) {
      (void)winapi::profileInt(std::string_view(buffer, n));
    }
  } else {
    check(size < 2 ? n == 0 : n <= size - 2 && buffer[n] == '\0');
  }
  std::free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> contents(data, data + size);
  static const char* const kKeys[] = {
      "change font", "not change font 1", "check font 20", "add Rect top", "title normal change", "", "a"};
  for (const char* key : kKeys)
    for (DWORD bufferSize : {0u, 1u, 2u, 7u, 64u, 256u}) lookUp(contents, "global", key, bufferSize);
  for (DWORD bufferSize : {0u, 1u, 2u, 3u, 16u, 256u}) {
    lookUp(contents, "global", nullptr, bufferSize);
    lookUp(contents, nullptr, nullptr, bufferSize);
  }
  return 0;
}
