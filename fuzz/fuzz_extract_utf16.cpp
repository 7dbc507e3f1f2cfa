// Fuzzes the extraction of plain text from UTF-16BE rich text. Half of the
// inputs are widened (FE FF, then 00 and each byte after the first) so that
// the mark-up of the seeds reaches the scanner as units; the others are taken
// as they are.
#include "fuzz/extract_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && (data[0] & 1)) {
    std::vector<std::uint8_t> wide = {0xFE, 0xFF};
    for (std::size_t i = 1; i < size; ++i) {
      wide.push_back(0);
      wide.push_back(data[i]);
    }
    fuzz::run(wide.data(), wide.size(), true);
  } else {
    fuzz::run(data, size, true);
  }
  return 0;
}
