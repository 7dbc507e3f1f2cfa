// Signatures and whether an incremental save is possible.
#include "host/pdf/revisions.h"

#include <unordered_set>

#include "host/pdf/failures.h"
#include "host/pdf/incremental.h"
#include "host/pdf/registry.h"

namespace host::pdf {

namespace {

// Form fields nest through /Kids; a field's type may be inherited. The walk
// stops at a depth no real form reaches and never visits a field twice, so a
// loop in a damaged form ends.
bool anySignedField(QPDFObjectHandle fields, std::unordered_set<int>& seen, int depth, bool inheritedSig) {
  constexpr int kDeepestForm = 64;
  if (!fields.isArray() || depth > kDeepestForm) return false;
  for (int i = 0; i < fields.getArrayNItems(); ++i) {
    QPDFObjectHandle field = fields.getArrayItem(i);
    if (!field.isDictionary()) continue;
    if (field.isIndirect() && !seen.insert(field.getObjectID()).second) continue;
    QPDFObjectHandle type = keyOf(field, "/FT");
    bool sig = type.isName() ? type.getName() == "/Sig" : inheritedSig;
    QPDFObjectHandle value = keyOf(field, "/V");
    if (sig && !value.isNull()) return true;
    if (anySignedField(keyOf(field, "/Kids"), seen, depth + 1, sig)) return true;
  }
  return false;
}

}  // namespace

bool isSigned(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  try {
    std::unordered_set<int> seen;
    QPDFObjectHandle form = keyOf(d.qpdf->getRoot(), "/AcroForm");
    return form.isDictionary() && anySignedField(keyOf(form, "/Fields"), seen, 0, false);
  } catch (...) {
    rethrowAsHostError("reading the document's form", FailureMapping());
  }
}

bool canSaveIncrementally(Host& h, hostapi::Document doc, std::string& why) {
  return incrementalPossible(registry(h).doc(doc), why);
}

}  // namespace host::pdf
