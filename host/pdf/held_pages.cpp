// Pages held as records (held_pages.h).
#include "host/pdf/held_pages.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/pdf/light_file.h"
#include "host/pdf/light_pages.h"
#include "host/pdf/light_qpdf.h"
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

namespace {

// Every held page handed to qpdf as the light reader reads it from the
// file, with the /Annots its record says: what readPagesLightly hands over
// for the pages it does not hold, and cheaper than qpdf's own reading of
// each page (a full save reads them all). false, and nothing handed over,
// when the file cannot be read so again.
bool handOverHeld(Doc& d) {
  if (d.fileFd < 0) return false;
  MappedFile mapping(d.fileFd);
  if (!mapping.ok()) return false;
  std::string why;
  std::unique_ptr<light::File> file = light::File::open(mapping.bytes(), why);
  if (!file) return false;
  std::vector<std::pair<std::size_t, QPDFObjectHandle>> pages;
  std::vector<std::pair<QPDFObjGen, QPDFObjectHandle>> annots;
  light::Value value;
  light::SharedScalars shared;
  for (std::size_t i = 0; i < d.heldPages.size() && i < d.pages.size(); ++i) {
    const HeldPage& p = d.heldPages[i];
    if (!p.held) continue;
    QPDFObjGen og = d.pages.idOf(i);
    if (!file->object(light::Ref{og.getObj(), og.getGen()}, value, why) || value.kind != light::Value::kDict)
      return false;
    QPDFObjectHandle page = light::toQpdf(*d.qpdf, value, &shared);
    if (p.changed) {
      QPDFObjectHandle list = QPDFObjectHandle::newArray();
      for (const QPDFObjGen& item : p.annots) list.appendItem(d.qpdf->getObject(item));
      page.replaceKey("/Annots", list);
    }
    pages.emplace_back(i, page);
    // Annotations it left in the file come along the same way when they
    // are loose objects no entry wrote to (one in an object stream qpdf
    // reads with its stream).
    if (!p.annotationsInFile) continue;
    for (const QPDFObjGen& item : p.annots) {
      if (item.getObj() > d.lastFileObject || d.changes.changed.count(item) || d.changes.freed.count(item)) continue;
      const light::XrefEntry* e = file->entry(item.getObj());
      if (e == nullptr || e->type != light::XrefEntry::kLoose || e->gen != item.getGen()) continue;
      if (!file->object(light::Ref{item.getObj(), item.getGen()}, value, why)) return false;
      annots.emplace_back(item, light::toQpdf(*d.qpdf, value, &shared));
    }
  }
  if (mapping.changed()) return false;
  for (auto& [i, page] : pages) d.qpdf->replaceObject(d.pages.idOf(i), page);
  for (auto& [og, annot] : annots) d.qpdf->replaceObject(og, annot);
  return true;
}

}  // namespace

void materializeHeld(Doc& d) {
  // Stamps first: a page's /Annots then names objects that exist.
  materializeStamps(d);
  if (d.heldPages.empty()) return;
  // A held page is the file's object (what changed is in its record), and
  // nothing wrote to its qpdf object: handing it over again is the same.
  if (!handOverHeld(d)) materializeChanged(d);
  d.heldChanged = 0;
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
