// Fuzzes the extraction of plain text from 8-bit rich text.
#include "fuzz/extract_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run(data, size, false);
  return 0;
}
