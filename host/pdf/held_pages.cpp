// Pages held as records (held_pages.h).
#include "host/pdf/held_pages.h"

#include <stdexcept>

#include "host/pdf/registry.h"

namespace host::pdf {

HeldPage* heldPageAt(Doc& d, std::size_t index) {
  if (index >= d.heldPages.size()) return nullptr;
  HeldPage& p = d.heldPages[index];
  return p.held ? &p : nullptr;
}

QPDFObjectHandle heldAnnotsArray(Doc& d, std::size_t index) {
  HeldPage* p = heldPageAt(d, index);
  if (p == nullptr) return QPDFObjectHandle();
  materializeStamps(d);
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  for (const QPDFObjGen& og : p->annots) annots.appendItem(d.qpdf->getObject(og));
  return annots;
}

void materializeChanged(Doc& d) {
  // Stamps first: a page's /Annots then names objects that exist.
  materializeStamps(d);
  if (d.heldChanged == 0) return;
  // No page was deleted while pages were held (a deletion makes them
  // objects first), so the records are still in page order.
  for (std::size_t i = 0; i < d.heldPages.size() && i < d.pages.size(); ++i) {
    HeldPage& p = d.heldPages[i];
    if (!p.held || !p.changed) continue;
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (const QPDFObjGen& og : p.annots) annots.appendItem(d.qpdf->getObject(og));
    d.pages[i].replaceKey("/Annots", annots);
    p = HeldPage();
  }
  d.heldChanged = 0;
}

void materializeHeld(Doc& d) {
  materializeChanged(d);
  d.heldPages.clear();
  d.heldPages.shrink_to_fit();
}

void releaseHeldPage(Doc& d, std::size_t index) {
  if (HeldPage* p = heldPageAt(d, index)) {
    if (p->changed) throw std::logic_error("a changed held page released without its annotations");
    *p = HeldPage();
  }
}

}  // namespace host::pdf
