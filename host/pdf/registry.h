// The document registry: what the host keeps for each open document, its
// held pages and the low-level objects handed out during a command. Internal
// to host/pdf.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/object_set.h"
#include "host/pdf/held_pages.h"
#include "host/pdf/held_stamps.h"
#include "host/pdf/page_list.h"
#include "hostapi/types.h"

namespace host::pdf {

// Second word of a low-level object the host keeps for the command's
// duration (a direct object); generation numbers never come near it.
constexpr std::uint32_t kKeptGen = 0x80000000u;

class AppearanceProvider;
class FileSource;

// A page's annotations while removals go on (Doc::removalsItems): item i is
// always the i-th one left. Removing one marks its slot gone in a tree of
// counts (log n steps) instead of moving every item after it, so a page
// losing a tenth of its many annotations does not cost its count squared.
class HeldAnnots {
 public:
  void assign(std::vector<QPDFObjectHandle> items);
  std::size_t size() const { return left_; }
  QPDFObjectHandle& operator[](std::size_t i) { return items_[slot(i)]; }
  void erase(std::size_t i);
  // What is left, in order; nothing is held after.
  std::vector<QPDFObjectHandle> take();

 private:
  std::size_t slot(std::size_t i) const;  // where the i-th item left sits
  std::vector<QPDFObjectHandle> items_;
  std::vector<std::uint32_t> counts_;  // Fenwick tree over the slots: 1 for each item left
  std::size_t left_ = 0;
};
struct DocEdits;      // host/pdf/page_edit.cpp
class FileObjects;   // host/pdf/file_objects.cpp

struct Doc {
  std::uint32_t serial = 0;  // the document handle's value
  std::string path;
  std::unique_ptr<QPDF> qpdf;
  PageList pages;  // in page order, with each page's handle (recordOf)
  // FreeText annotations the host created: they get an appearance stream on save.
  std::vector<QPDFObjGen> created;
  // Those of them still held as records (held_stamps.h), and the subtype
  // name their dictionaries share.
  HeldStamps stamps;
  QPDFObjectHandle stampSubtype;
  // The pages held as records (held_pages.h), by page index; empty when
  // none is.
  std::vector<HeldPage> heldPages;
  // The descriptor qpdf reads the file through (its input source's, open as
  // long as the document): held pages are read again from it.
  int fileFd = -1;
  // That input source (qpdf owns it, for as long as the document).
  FileSource* source = nullptr;
  std::size_t heldChanged = 0;                      // how many of them got an annotation
  std::shared_ptr<AppearanceProvider> appearances;  // writes their data on save; their fonts and resources

  // Values the objects the host makes in this document share, so that a
  // command that stamps every page does not make the same value once per page.
  // The rule that makes sharing safe: only values that no entry changes in
  // place are shared. Names, strings and numbers cannot be changed in place
  // at all. Rectangle arrays could be, so no entry does: annotSetRect gives
  // the annotation a new array of its own instead of changing the one it has,
  // and Cos.dictPut puts a copy of a direct array or dictionary, so a value
  // handed out by Cos.dictGet never becomes part of a second object. An entry
  // added later that changes an array or dictionary in place must first give
  // the object its own copy of what it changes (ownCopy). Nothing here is
  // shared with another document.
  struct Shared {
    QPDFObjectHandle annotType;          // /Annot
    QPDFObjectHandle subtype;            // the subtype name given last
    QPDFObjectHandle title;              // the title string set last
    std::string titleText;               // the text it was made of, and in which code page
    int titleCodePage = 0;
    QPDFObjectHandle flags;              // the flags number set last
    QPDFObjectHandle defaultAppearance;  // /DA of a new FreeText annotation
    // /DA of a saved FreeText annotation, by its font size in tenths of a point.
    std::unordered_map<int, QPDFObjectHandle> appearanceDA;
    // Whole numbers from 0 up: rectangles repeat them on every page.
    std::vector<QPDFObjectHandle> integers;
    // The rectangle given to addNewAnnot last and its array: a command
    // stamping pages of one size gives every stamp the same rectangle.
    hostapi::FixedRect rect{};
    QPDFObjectHandle rectArray;
  } shared;

  // What the page-tree nodes asked about give their pages by inheritance
  // (pageBox): each node's /MediaBox and /CropBox, found once instead of by
  // a walk up the tree from every page. `step` is how far above the node the
  // value was found, -1 for nowhere. Every object those walks read is in
  // `boxSources`; a write to any of them (noteChanged, noteFreed) drops both,
  // so what is kept is always what a walk would find now. The values are the
  // handles the nodes hold, so a change inside a value is seen as it is.
  struct NodeBoxes {
    QPDFObjectHandle media, crop;
    int mediaStep = -1, cropStep = -1;
  };
  std::unordered_map<std::uint64_t, NodeBoxes> nodeBoxes;
  std::unordered_set<std::uint64_t> boxSources;

  // The annotation asked about last: commands ask several things of one in a
  // row. The handle is the indirect object itself, which getObject would
  // return again; no entry replaces or removes an indirect object.
  QPDFObjGen lastAnnotId;
  QPDFObjectHandle lastAnnot;

  // The light reader read the pages from the file's bytes (light_pages.h);
  // else why it did not, when it tried.
  bool pagesReadLightly = false;
  std::string lightDoubt;

  std::unordered_set<std::string> warningsSeen;
  std::vector<std::string> warningsPending;
  bool encrypted = false;
  // The password that opened it, for reading a full save of it back.
  std::string password;
  // qpdf reported damage in the file (at open, or reading an object since):
  // it read past or rebuilt parts of it, so offsets in it are not to be
  // trusted.
  bool repaired = false;

  // What the commands run on the document changed, as the entries that write
  // record it (noteChanged, noteFreed): the file's own objects written to,
  // and those no longer used. Objects numbered above lastFileObject are new.
  // An incremental save writes exactly these; reports of a run read them.
  struct Changes {
    ObjectSet changed;
    std::set<QPDFObjGen> freed;
  } changes;
  // The highest object number of the file as opened: its /Size less one, or
  // the highest its cross-reference sections list when that is higher.
  int lastFileObject = 0;
  // The highest object number of qpdf's cross-reference table, when the
  // light reader compared it with its own (its copy costs as much as the
  // compare); -1 when Registry::add reads the table itself.
  int highestXrefObject = -1;
  // The number the next object the host makes gets (newObject): every
  // number above lastFileObject is the host's, so none is ever used twice,
  // and qpdf never counts the file's objects (which reads all of them).
  int nextObject = 1;
  // Streams the host writes into an update itself (appearances made for an
  // incremental save), so that qpdf never numbers a stream, which reads
  // every object of the file first. In the document each is an empty
  // dictionary that holds the number; here, by number, the dictionary the
  // update writes (one for every equal appearance) and where the data comes from.
  bool hostWritesStreams = false;
  std::map<int, QPDFObjectHandle> hostStreams;
  std::shared_ptr<QPDFObjectHandle::StreamDataProvider> hostStreamData;
  // What the page edits keep for this document (its page-tree index, counts).
  std::shared_ptr<DocEdits> edits;
  // The file's objects read from its bytes (file_objects.h), made at the
  // first such read of a command and let go at its end; tried: made or
  // found not to be possible.
  std::shared_ptr<FileObjects> fileObjects;
  bool fileObjectsTried = false;
  // The page losing annotations, and its /Annots held apart while the
  // removals go on: qpdf's arrays rebuild every item at each removal, so a
  // page of many tagged annotations would cost its count squared (HeldAnnots
  // avoids the same with its own items). Registry puts them back into the
  // page as an array (settleRemovals) before any entry but those that read
  // the annotations by index sees the page or the file.
  QPDFObjectHandle removalsPage;
  HeldAnnots removalsItems;
  // The file as opened, so a save can tell that it changed since.
  long long fileSize = -1;
  long long fileModified = 0;  // nanoseconds
};

// An object number and generation as one key.
inline std::uint64_t objectKey(QPDFObjGen og) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(og.getObj())) << 32) |
         static_cast<std::uint32_t>(og.getGen());
}

// Records that an entry wrote to an indirect object of the document (or to a
// direct value inside it): a new object needs no record; a freed one that is
// written to again is no longer freed.
void noteChanged(Doc& d, QPDFObjGen owner);
// Records that an object of the file is no longer used (a removed
// annotation, a deleted page).
void noteFreed(Doc& d, QPDFObjGen object);
// Makes a direct object an indirect one of the document, numbered by the
// host (Doc::nextObject).
QPDFObjectHandle newObject(Doc& d, QPDFObjectHandle direct);
// A new stream: qpdf numbers it (which reads every object of the file once),
// and the host's numbers go on above it.
QPDFObjectHandle newStreamObject(Doc& d);
// The indirect object whose bytes hold the page's /Annots array: the array
// itself when it is indirect, else the page.
QPDFObjGen annotsOwner(const QPDFObjectHandle& page);

// Puts the annotations of the page losing some back into the page as an
// array; nothing when no page is.
void settleRemovals(Doc& d);
// The held annotations of the page when it is the one losing annotations,
// else null.
HeldAnnots* removalsOf(Doc& d, const QPDFObjectHandle& page);

struct PageRec {
  Doc* doc = nullptr;
  std::int32_t index = 0;
  QPDFObjectHandle page;
  int holds = 0;
};

class Registry : public DocumentLayer {
 public:
  int heldPages() const override { return held_; }
  void commandEnded() override;

  Doc& add(std::unique_ptr<Doc> doc);
  void close(hostapi::Document handle);
  Doc& doc(hostapi::Document handle);  // raises kErrBadHandle; settles removals, materializes what is held
  // The same, leaving held stamps and pages as records: for callers that
  // read no page or annotation of the document (its page count, path,
  // warnings) or read held ones from their records themselves.
  Doc& docKeepingStamps(hostapi::Document handle);
  Doc& store(hostapi::CosDoc handle);  // raises kErrBadHandle

  hostapi::Page acquire(Doc& d, std::int32_t index);
  void release(hostapi::Page page);
  PageRec& heldPage(hostapi::Page page);  // raises kErrBadHandle unless held
  // The same, leaving the annotations of a page losing some held (for the
  // entries that count, index and remove annotations: removalsOf).
  PageRec& heldPageAmidRemovals(hostapi::Page page);
  // Records misuse when the handle's document has been closed (a stale handle).
  void stalePage(std::uintptr_t id);

  // The document annotations and objects refer to: the active view's, else
  // the one opened last.
  Doc& current(Host& h);

  // The dictionary of an annotation, or a null handle when it is not valid;
  // a held stamp is made a qpdf object first.
  QPDFObjectHandle annotation(Host& h, hostapi::Annot annot);
  // The record of an annotation that is a held stamp, else nullptr.
  HeldStamp* heldStamp(Host& h, hostapi::Annot annot);
  QPDFObjectHandle object(Host& h, hostapi::CosObj obj);  // raises kErrBadHandle
  // The handle of a value; a direct value is kept for the command's duration
  // together with the indirect object it is part of (`owner`).
  hostapi::CosObj handleOf(const QPDFObjectHandle& obj, QPDFObjGen owner = QPDFObjGen());
  // The handle of a scalar the file's bytes hold under `key` of its object
  // `owner` (file_objects.h), kept for the command's duration as where it
  // is and read from the file again when asked for.
  hostapi::CosObj fileValueHandle(Doc& d, QPDFObjGen owner, hostapi::Atom key);
  // The indirect object whose bytes hold the value of a handle: the object
  // itself, or the owner of a kept direct value.
  QPDFObjGen ownerOf(hostapi::CosObj obj) const;
  // Bytes of a string object that stay valid until the command ends.
  const std::string& keepString(hostapi::CosObj obj, std::string bytes);

 private:
  Doc& openDoc(hostapi::Document handle);  // raises kErrBadHandle
  void settleAll();
  std::vector<std::unique_ptr<Doc>> docs_;  // serial - 1; null once closed
  std::vector<PageRec> pages_;              // page handle - 1
  int held_ = 0;
  Doc* last_ = nullptr;
  // Objects without an object number handed out during the current command.
  std::vector<QPDFObjectHandle> kept_;
  std::vector<QPDFObjGen> keptOwners_;
  // Where a kept file value is (its entry of kept_ is a null handle): its
  // document's serial and its key; else no atom.
  struct KeptFileValue {
    std::uint32_t doc = 0;
    hostapi::Atom key = hostapi::kNullAtom;
  };
  std::vector<KeptFileValue> keptKeys_;
  std::uint32_t keptBase_ = 1;
  std::unordered_map<std::uint64_t, std::string> keptStrings_;
};

Registry& registry(Host& h);  // raises kErrGeneral when the layer is not installed

// The value under a key (a null for a missing key), looked up once: asking
// first whether the key is there would find and resolve the value twice.
QPDFObjectHandle keyOf(const QPDFObjectHandle& dict, const std::string& key);
// The value under a key, or a new null: also for what is not a dictionary
// (a damaged document may hold anything where a dictionary belongs).
inline QPDFObjectHandle valueAt(QPDFObjectHandle dict, const std::string& key) {
  return dict.isDictionary() ? keyOf(dict, key) : QPDFObjectHandle::newNull();
}

// A copy of a direct array or dictionary, its direct arrays and dictionaries
// copied too, that shares no container with the original; any other value
// (a scalar, an indirect object) as it is.
QPDFObjectHandle ownCopy(QPDFObjectHandle value);

// Fixed point and PDF numbers. A whole number may be the document's shared
// integer object.
hostapi::Fixed fixedFromNumber(double v);
QPDFObjectHandle integerOf(Doc& d, long long v);
QPDFObjectHandle numberFromFixed(Doc& d, hostapi::Fixed f);
// A normalised rectangle from a /Rect-like array; false when it is not one.
bool rectFromArray(QPDFObjectHandle array, hostapi::FixedRect& out);
// A new array for a rectangle, normalised; its numbers may be shared.
QPDFObjectHandle arrayFromRect(Doc& d, const hostapi::FixedRect& r);
// The same, or the array given for an equal rectangle just before (Doc::Shared).
QPDFObjectHandle sharedArrayFromRect(Doc& d, const hostapi::FixedRect& r);
// What a viewer shows of a page: its crop box clipped to its media box, as
// inherited (host/pdf/entries_pdf.cpp). Raises what reading the page raises.
hostapi::FixedRect viewedPageBox(Doc& d, QPDFObjectHandle page);

// Appearance streams for the FreeText annotations the host created (appearance.cpp).
void buildAppearances(Doc& d);
// The default appearance string of a new FreeText annotation.
extern const char kDefaultAppearance[];

}  // namespace host::pdf
