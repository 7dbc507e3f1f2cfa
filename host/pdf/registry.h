// The document registry: what the host keeps for each open document, its
// held pages and the low-level objects handed out during a command. Internal
// to host/pdf.
#pragma once

#include <cstdint>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// Second word of a low-level object the host keeps for the command's
// duration (a direct object); generation numbers never come near it.
constexpr std::uint32_t kKeptGen = 0x80000000u;

class AppearanceProvider;

struct Doc {
  std::uint32_t serial = 0;  // the document handle's value
  std::string path;
  std::unique_ptr<QPDF> qpdf;
  std::vector<QPDFObjectHandle> pages;   // in page order
  std::vector<std::uint32_t> pageRecOf;  // page index -> page handle, 0 before the first acquire
  // FreeText annotations the host created: they get an appearance stream on save.
  std::vector<QPDFObjGen> created;
  QPDFObjectHandle defaultAppearance;               // shared /DA string of new FreeText annotations
  QPDFObjectHandle appearanceResources;             // shared /Resources of their appearance streams
  std::shared_ptr<AppearanceProvider> appearances;  // writes their data on save
  // The last values set, shared by the annotations that get the same one:
  // a command sets the same title and flags on every page.
  QPDFObjectHandle annotType, lastSubtype, lastTitle, lastFlags;
  std::unordered_set<std::string> warningsSeen;
  std::vector<std::string> warningsPending;
  bool encrypted = false;
};

struct PageRec {
  Doc* doc = nullptr;
  std::int32_t index = 0;
  QPDFObjectHandle page;
  int holds = 0;
};

class Registry : public Attachment {
 public:
  int heldPages() const override { return held_; }
  void commandEnded() override;

  Doc& add(std::unique_ptr<Doc> doc);
  void close(hostapi::Document handle);
  Doc& doc(hostapi::Document handle);  // raises kErrBadHandle
  Doc& store(hostapi::CosDoc handle);  // raises kErrBadHandle

  hostapi::Page acquire(Doc& d, std::int32_t index);
  void release(hostapi::Page page);
  PageRec& heldPage(hostapi::Page page);  // raises kErrBadHandle unless held

  // The document annotations and objects refer to: the active view's, else
  // the one opened last.
  Doc& current(Host& h);

  // The dictionary of an annotation, or a null handle when it is not valid.
  QPDFObjectHandle annotation(Host& h, hostapi::Annot annot);
  QPDFObjectHandle object(Host& h, hostapi::CosObj obj);  // raises kErrBadHandle
  hostapi::CosObj handleOf(const QPDFObjectHandle& obj);
  // Bytes of a string object that stay valid until the command ends.
  const std::string& keepString(hostapi::CosObj obj, std::string bytes);

 private:
  std::vector<std::unique_ptr<Doc>> docs_;  // serial - 1; null once closed
  std::vector<PageRec> pages_;              // page handle - 1
  int held_ = 0;
  Doc* last_ = nullptr;
  // Objects without an object number handed out during the current command.
  std::vector<QPDFObjectHandle> kept_;
  std::uint32_t keptBase_ = 1;
  std::unordered_map<std::uint64_t, std::string> keptStrings_;
  // The annotation asked about last: commands ask several things in a row.
  QPDFObjGen lastAnnotId_;
  Doc* lastAnnotDoc_ = nullptr;
  QPDFObjectHandle lastAnnot_;
};

Registry& registry(Host& h);  // raises kErrGeneral when the layer is not installed

// The value under a key, or null. Unlike getKey it makes nothing for a
// missing key (qpdf builds a described null object each time).
QPDFObjectHandle keyOf(QPDFObjectHandle dict, const std::string& key);

// Fixed point and PDF numbers.
hostapi::Fixed fixedFromNumber(double v);
QPDFObjectHandle numberFromFixed(hostapi::Fixed f);
// A normalised rectangle from a /Rect-like array; false when it is not one.
bool rectFromArray(QPDFObjectHandle array, hostapi::FixedRect& out);
QPDFObjectHandle arrayFromRect(const hostapi::FixedRect& r);

// Appearance streams for the FreeText annotations the host created (appearance.cpp).
void buildAppearances(Doc& d);
// The default appearance string of a new FreeText annotation.
extern const char kDefaultAppearance[];

}  // namespace host::pdf
