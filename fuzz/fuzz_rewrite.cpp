// Fuzzes the rewriting of 8-bit rich text.
#include "fuzz/rewrite_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::settingsFrom(data, size);
  fuzz::run(data, size, false);
  return 0;
}
