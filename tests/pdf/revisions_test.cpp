// Which documents carry a signature that a full save would void: hand-made
// documents with the signature in each place a signer puts it, and look-alikes
// that carry none.
#include "host/pdf/revisions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Object 1 is the catalog, 2 the page tree, 3 the page, 4 a signature value;
// the case adds to the catalog and the page, and objects from 5 on.
struct SignatureCase {
  const char* name;
  // Spliced as raw PDF text into the catalog's dictionary, as `page` is into the page's; an empty
  // string adds no key.
  const char* catalog;
  const char* page;
  // Whole objects in number order: more[0] becomes object 5 and more[1] object 6, so the
  // references in a case must follow that order.
  std::vector<std::string> more;
  bool isSigned;
};

// This is object 4 in every case, the unsigned ones too, so its mere presence in the file must not
// count as a signature.
const char kSigValue[] = "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 10] /Contents <00> >>";

// The signed cases vary where /FT and /V sit and how they are reached. In TypeInheritedInTheForm,
// widget 6 has /V but takes /FT from its parent 5; in WidgetOfAFieldNoFormLists, both are on
// parent 5, reached only from the page's widget. In ParentLoopWithoutSignature, objects 5 and 6
// name each other as /Parent, so a climb that never stops would hang here.
const SignatureCase kSignatureCases[] = {
    {"FieldInTheForm", "/AcroForm << /Fields [5 0 R] >>", "/Annots [5 0 R]",
     {"<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V 4 0 R /Rect [0 0 0 0] /P 3 0 R >>"}, true},
    {"TypeInheritedInTheForm", "/AcroForm << /Fields [5 0 R] >>", "/Annots [6 0 R]",
     {"<< /FT /Sig /T (group) /Kids [6 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /T (s) /V 4 0 R /Rect [0 0 0 0] >>"},
     true},
    {"WidgetOnlyInThePage", "/AcroForm << /Fields [] >>", "/Annots [5 0 R]",
     {"<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V 4 0 R /Rect [0 0 0 0] >>"}, true},
    {"WidgetOfAFieldNoFormLists", "", "/Annots [6 0 R]",
     {"<< /FT /Sig /T (s) /V 4 0 R /Kids [6 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [0 0 0 0] >>"},
     true},
    {"CertificationInPerms", "/Perms << /DocMDP 4 0 R >>", "", {}, true},
    {"EmptySignatureField", "/AcroForm << /Fields [5 0 R] >>", "/Annots [5 0 R]",
     {"<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /Rect [0 0 0 0] >>"}, false},
    {"TextFieldWithAValue", "/AcroForm << /Fields [5 0 R] >>", "/Annots [5 0 R]",
     {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (t) /V (text) /Rect [0 0 0 0] >>"}, false},
    {"SignatureTypeOnANonWidget", "", "/Annots [5 0 R]",
     {"<< /Type /Annot /Subtype /Text /FT /Sig /V 4 0 R /Rect [0 0 10 10] >>"}, false},
    {"ParentLoopWithoutSignature", "", "/Annots [5 0 R]",
     {"<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [0 0 0 0] >>", "<< /T (loop) /Parent 5 0 R >>"},
     false},
    {"PermsWithoutSignature", "/Perms << /UR3 (none) >>", "", {}, false},
};

class Signatures : public testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, FoundAnywhere) {
  const SignatureCase& c = GetParam();
  // Position decides the number: these four strings must stay objects 1 to 4, because the cases
  // refer to 3 0 R and 4 0 R literally.
  std::vector<std::string> objects = {
      std::string("<< /Type /Catalog /Pages 2 0 R ") + c.catalog + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ") + c.page + " >>", kSigValue};
  objects.insert(objects.end(), c.more.begin(), c.more.end());
  std::string dir = qmtest::makeTempDir("signatures");
  qmtest::writeFile(dir + "/in.pdf", qmtest::rawPdf(objects));
  host::Host h;
  host::pdf::installPdfEntries(h);
  hostapi::Document doc = host::pdf::openDocument(h, dir + "/in.pdf");
  EXPECT_EQ(host::pdf::isSigned(h, doc), c.isSigned);
  host::pdf::closeDocument(h, doc);
  fs::remove_all(dir);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Places, Signatures, testing::ValuesIn(kSignatureCases),
                         [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

}  // namespace
