// Fuzzes the light reader of a file's bytes against qpdf on the same bytes:
// where qpdf reads the pages without a warning and the light reader reads
// them too, both must list the same page objects in order, and every page,
// annotation and other object the light reader reads must be the object qpdf
// reads. A disagreement aborts; a crash, a hang or a read out of bounds is a
// sanitizer's finding. Inputs either reader refuses are not findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/pdf/light_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto a = qmtest::compareLightWithQpdf(bytes, 4096);
  if (a.outcome == qmtest::LightAgreement::kDisagree) {
    std::fprintf(stderr, "the light reader and qpdf disagree: %s\n", a.detail.c_str());
    std::abort();
  }
  return 0;
}
