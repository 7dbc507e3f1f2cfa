// Fuzzes the light reader of a file's bytes against qpdf on the same bytes:
// where qpdf reads the pages without a warning and the light reader reads
// them too, both must list the same page objects in order, and every page,
// annotation and other object the light reader reads must be the object qpdf
// reads; and where qpdf repairs the file or its page tree, the light reader
// must not read the pages. A disagreement aborts; a crash, a hang or a read out of bounds is a
// sanitizer's finding. Inputs either reader refuses are not findings.
//
// An input that starts with "%PDF" is the file. One that starts with "#S"
// builds a file of updates: each byte after it adds an object, a page tree,
// a free entry, a new generation or an object stream, or ends a section as
// a table, a stream (with or without a predictor) or a hybrid, so that the
// cross-reference chain comes in every combination qpdf reads cleanly. Any
// other input is the text of one object, put into a small sound file twice,
// once as a loose object and once in an object stream, so that the object
// syntax meets qpdf's parser without the rest of the file in the way.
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
  if (a.lightReadsPages && a.qpdfRepairsPages) {
    std::fprintf(stderr, "the light reader reads the pages of a file qpdf repairs: %s\n", a.detail.c_str());
    std::abort();
  }
}

std::string body(int id, unsigned pick) {
  static const int kPages[] = {3, 4, 6, 7};
  if (id == 2) {
    std::string kids;
    int count = 0;
    for (int k = 0; k < 4; ++k)
      if (pick & (1u << k)) {
        kids += std::to_string(kPages[(k + (pick >> 4)) % 4]) + " 0 R ";
        ++count;
      }
    return "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  }
  if (id == 5 || id == 8) return "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (" + std::to_string(pick) + ") >>";
  return std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]") + (pick & 1 ? " /Annots [5 0 R 8 0 R]" : "") +
         " >>";
}

std::string withUpdates(const std::string& ops) {
  qmtest::LightPdf p;
  p.loose(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.loose(2, body(2, 3));
  p.loose(3, body(3, 0));
  p.loose(4, body(4, 1));
  p.loose(5, body(5, 0));
  int next = 10;
  bool open = true;
  for (std::size_t i = 0; i + 1 < ops.size() && i < 128; i += 2) {
    auto op = static_cast<unsigned char>(ops[i]) % 10;
    auto arg = static_cast<unsigned char>(ops[i + 1]);
    int id = 2 + arg % 7;  // 2 to 8
    open = true;
    switch (op) {
      case 0: p.loose(2, body(2, arg)); break;
      case 1: p.loose(id, body(id, arg)); break;
      case 2: p.objectStream(next++, {{id, body(id, arg)}, {2 + (arg / 7) % 7, body(2 + (arg / 7) % 7, arg / 3)}}); break;
      case 3: p.free(id, arg % 3); break;
      case 4: p.loose(id, body(id, arg), 1 + arg % 2); break;
      case 5: p.table(); open = false; break;
      case 6: p.stream(next++, true); open = false; break;
      case 7: p.stream(next++, false); open = false; break;
      case 8: p.hybrid(next++); open = false; break;
      default: p.loose(8, body(8, arg)); break;
    }
  }
  if (open) p.table();
  return p.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.compare(0, 4, "%PDF") == 0) {
    compare(bytes);
  } else if (bytes.compare(0, 2, "#S") == 0) {
    compare(withUpdates(bytes.substr(2)));
  } else {
    compare(qmtest::oneObjectFile(bytes, false, "/Annots [4 0 R]"));
    compare(qmtest::oneObjectFile(bytes, true, "/Annots [4 0 R]"));
  }
  return 0;
}
