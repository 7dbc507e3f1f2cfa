// The light reader against qpdf on the same bytes: where both read the
// pages without doubt or repair, the page lists must be the same objects in
// the same order, and every page dictionary and every object its /Annots
// names must convert to what qpdf reads there. Shared by the tests and the
// fuzz target.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <string>
#include <vector>

#include "host/pdf/light_file.h"
#include "host/pdf/light_qpdf.h"

namespace qmtest {

struct LightAgreement {
  enum Outcome {
    kAgree,        // both read the pages and every compared object alike
    kLightDoubts,  // the light reader refused (detail: its reason)
    kQpdfRepairs,  // qpdf warned or threw: it repairs or gives up, so no comparison
    kDisagree,     // both read, with different results (detail: what differs)
  };
  Outcome outcome = kAgree;
  std::string detail;
  bool lightReadsPages = false;  // whatever qpdf does
  // qpdf warned or threw opening the file or walking its pages: it repairs
  // what the light reader must then refuse.
  bool qpdfRepairsPages = false;
  int pages = 0;
  int objects = 0;  // page and annotation objects compared
};

// `everyObject` also compares every other object the light reader reads
// (up to that many object numbers; 0: only pages and annotations).
inline LightAgreement compareLightWithQpdf(const std::string& bytes, int everyObject = 0) {
  namespace light = host::pdf::light;
  LightAgreement r;
  std::string why;
  auto file = light::File::open(bytes, why);
  std::vector<light::Ref> pages;
  std::vector<light::Value> dictionaries;
  r.lightReadsPages = file && light::readPages(*file, pages, dictionaries, why);
  QPDF q;
  q.setSuppressWarnings(true);
  std::vector<QPDFObjectHandle> qpages;
  try {
    q.processMemoryFile("input", bytes.data(), bytes.size());
    qpages = q.getAllPages();
  } catch (const std::exception& e) {
    r.outcome = LightAgreement::kQpdfRepairs;
    r.qpdfRepairsPages = true;
    r.detail = e.what();
    return r;
  }
  if (q.anyWarnings()) {
    r.outcome = LightAgreement::kQpdfRepairs;
    r.qpdfRepairsPages = true;
    r.detail = std::string("qpdf warned: ") + q.getWarnings().front().what();
    return r;
  }
  if (!r.lightReadsPages) {
    r.outcome = LightAgreement::kLightDoubts;
    r.detail = why;
    return r;
  }
  auto disagree = [&](const std::string& what) {
    r.outcome = LightAgreement::kDisagree;
    r.detail = what;
    return r;
  };
  if (pages.size() != qpages.size()) return disagree("page counts differ");
  // Compares one object (read unless `read` is false); false on a doubt of
  // the light reader.
  auto same = [&](light::Ref ref, light::Value& v, std::string& differs, bool read = true) {
    std::string whyNot;
    if (read && !file->object(ref, v, whyNot)) return false;
    std::string mine, theirs;
    try {
      mine = light::toQpdf(q, v).unparse();
      theirs = q.getObject(ref.id, ref.gen).unparseResolved();
    } catch (const std::exception& e) {
      theirs = std::string("qpdf threw: ") + e.what();
    }
    ++r.objects;
    if (mine != theirs) differs = "object " + std::to_string(ref.id) + " " + std::to_string(ref.gen) + ": " + mine +
                                  " | qpdf: " + theirs;
    return true;
  };
  std::string differs;
  bool lightDoubted = false;
  for (std::size_t i = 0; i < pages.size() && differs.empty(); ++i) {
    QPDFObjGen og = qpages[i].getObjGen();
    if (og.getObj() != pages[i].id || og.getGen() != pages[i].gen)
      return disagree("page " + std::to_string(i + 1) + " is object " + std::to_string(pages[i].id) + " " +
                      std::to_string(pages[i].gen) + ", qpdf's " + og.unparse(' '));
    light::Value& page = dictionaries[i];
    same(pages[i], page, differs, false);
    const light::Value* annots = page.get("Annots");
    light::Value held;
    if (annots && annots->kind == light::Value::kRef) {
      if (!same(annots->ref, held, differs)) {
        lightDoubted = true;
        continue;
      }
      annots = &held;
    }
    if (!annots || annots->kind != light::Value::kArray) continue;
    for (const auto& a : annots->items) {
      if (a.kind != light::Value::kRef) continue;
      light::Value annot;
      if (!same(a.ref, annot, differs)) lightDoubted = true;
      if (!differs.empty()) break;
    }
  }
  for (std::int32_t id = 1; id < file->entryLimit() && id <= everyObject && differs.empty(); ++id) {
    const light::XrefEntry* e = file->entry(id);
    if (!e || e->type == light::XrefEntry::kFree) continue;
    light::Value v;
    same(light::Ref{id, e->type == light::XrefEntry::kLoose ? e->gen : 0}, v, differs);
  }
  r.pages = static_cast<int>(pages.size());
  // Reading the objects may have made qpdf repair something after all.
  if (q.anyWarnings()) {
    r.outcome = LightAgreement::kQpdfRepairs;
    r.detail = "qpdf warned reading the objects";
    return r;
  }
  if (!differs.empty()) return disagree(differs);
  if (lightDoubted) {
    r.outcome = LightAgreement::kLightDoubts;
    r.detail = "an annotation does not read";
  }
  return r;
}

}  // namespace qmtest
