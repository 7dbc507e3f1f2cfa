// Fuzzes the light reader of a file's bytes against qpdf on the same bytes:
// where qpdf reads the pages without a warning and the light reader reads
// them too, both must list the same page objects in order, and every page,
// annotation and other object the light reader reads must be the object qpdf
// reads. A disagreement aborts; a crash, a hang or a read out of bounds is a
// sanitizer's finding. Inputs either reader refuses are not findings.
//
// An input that starts with "%PDF" is the file. Any other input is the text
// of one object, put into a small sound file twice, once as a loose object
// and once in an object stream, so that the object syntax meets qpdf's
// parser without the rest of the file in the way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/pdf/light_agreement.h"
#include "tests/pdf/light_pdf_builder.h"

namespace {

void compare(const std::string& bytes) {
  auto a = qmtest::compareLightWithQpdf(bytes, 4096);
  if (a.outcome == qmtest::LightAgreement::kDisagree) {
    std::fprintf(stderr, "the light reader and qpdf disagree: %s\n", a.detail.c_str());
    std::abort();
  }
}

std::string withObject(const std::string& text, bool packed) {
  qmtest::LightPdf p;
  p.loose(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.loose(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.loose(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>");
  if (packed) {
    p.objectStream(5, {{4, text}});
    p.stream(6, false);
  } else {
    p.loose(4, text);
    p.table();
  }
  return p.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.compare(0, 4, "%PDF") == 0) {
    compare(bytes);
  } else {
    compare(withObject(bytes, false));
    compare(withObject(bytes, true));
  }
  return 0;
}
