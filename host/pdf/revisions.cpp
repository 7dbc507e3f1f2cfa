// Signatures and whether an incremental save is possible.
#include "host/pdf/revisions.h"

#include <unordered_set>

#include "host/pdf/failures.h"
#include "host/pdf/incremental.h"
#include "host/pdf/registry.h"

namespace host::pdf {

namespace {

// Form fields nest through /Kids and widgets name their field through
// /Parent; walks stop at a depth no real form reaches and never visit an
// object twice, so a loop in a damaged form ends.
constexpr int kDeepestForm = 64;

bool isSigName(QPDFObjectHandle type) { return type.isName() && type.getName() == "/Sig"; }

// A field's type may be inherited from the fields above it.
bool anySignedField(QPDFObjectHandle fields, std::unordered_set<int>& seen, int depth, bool inheritedSig) {
  if (!fields.isArray() || depth > kDeepestForm) return false;
  for (int i = 0; i < fields.getArrayNItems(); ++i) {
    QPDFObjectHandle field = fields.getArrayItem(i);
    if (!field.isDictionary()) continue;
    if (field.isIndirect() && !seen.insert(field.getObjectID()).second) continue;
    QPDFObjectHandle type = keyOf(field, "/FT");
    bool sig = type.isName() ? isSigName(type) : inheritedSig;
    if (sig && !keyOf(field, "/V").isNull()) return true;
    if (anySignedField(keyOf(field, "/Kids"), seen, depth + 1, sig)) return true;
  }
  return false;
}

// The value of a field attribute as a widget has it: its own, or that of
// the nearest field above it.
QPDFObjectHandle fieldAttribute(QPDFObjectHandle widget, const char* key) {
  std::unordered_set<int> seen;
  for (int depth = 0; widget.isDictionary() && depth <= kDeepestForm; ++depth) {
    QPDFObjectHandle v = keyOf(widget, key);
    if (!v.isNull()) return v;
    if (widget.isIndirect() && !seen.insert(widget.getObjectID()).second) break;
    widget = keyOf(widget, "/Parent");
  }
  return QPDFObjectHandle::newNull();
}

// A signature field that no form lists: a widget of a page whose field is
// a signature with a value.
bool anySignedWidget(Doc& d) {
  for (std::size_t k = 0; k < d.pages.size(); ++k) {
    // A held page's record lists its annotations, and says when those in
    // the file are no widgets (the host adds none).
    if (HeldPage* held = heldPageAt(d, k); held != nullptr && held->annotationsInFile) continue;
    QPDFObjectHandle annots = heldAnnotsArray(d, k);
    if (!annots.isInitialized()) {
      // Most pages have no annotations: asking costs less than reading a
      // missing key, which makes a new null.
      QPDFObjectHandle& page = d.pages[k];
      if (page.isDictionary() && !page.hasKey("/Annots")) continue;
      annots = keyOf(page, "/Annots");
    }
    if (!annots.isArray()) continue;
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      if (!a.isDictionary()) continue;
      QPDFObjectHandle subtype = keyOf(a, "/Subtype");
      if (!subtype.isName() || subtype.getName() != "/Widget") continue;
      if (isSigName(fieldAttribute(a, "/FT")) && !fieldAttribute(a, "/V").isNull()) return true;
    }
  }
  return false;
}

// The catalog's /Perms names signature dictionaries (certification and
// usage rights): each is a signature over the file.
bool anyPermissionSignature(QPDFObjectHandle catalog) {
  QPDFObjectHandle perms = keyOf(catalog, "/Perms");
  if (!perms.isDictionary()) return false;
  for (const std::string& key : perms.getKeys()) {
    QPDFObjectHandle sig = keyOf(perms, key);
    if (sig.isDictionary() && (!keyOf(sig, "/ByteRange").isNull() || !keyOf(sig, "/Contents").isNull())) return true;
  }
  return false;
}

}  // namespace

bool isSigned(Host& h, hostapi::Document doc) {
  // Held pages stay held (their records list their annotations); held
  // stamps are read as the objects they stand for.
  Doc& d = registry(h).docKeepingStamps(doc);
  materializeStamps(d);
  try {
    std::unordered_set<int> seen;
    QPDFObjectHandle catalog = d.qpdf->getRoot();
    QPDFObjectHandle form = keyOf(catalog, "/AcroForm");
    if (form.isDictionary() && anySignedField(keyOf(form, "/Fields"), seen, 0, false)) return true;
    return anyPermissionSignature(catalog) || anySignedWidget(d);
  } catch (...) {
    rethrowAsHostError("reading the document's form", FailureMapping());
  }
}

bool canSaveIncrementally(Host& h, hostapi::Document doc, std::string& why) {
  return incrementalPossible(registry(h).docKeepingStamps(doc), why);
}

}  // namespace host::pdf
