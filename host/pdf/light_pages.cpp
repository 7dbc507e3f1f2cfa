// Pages read from the file's bytes. qpdf's page walk reads every page with
// its general machinery; the light reader walks the tree from the file's
// bytes. What it reads it hands to qpdf as the objects qpdf would have made,
// before anything else asks for them, so both paths go on with the same
// document. An object held in an object stream comes with every other
// object of that stream (Reader::streamMates says why).
#include "host/pdf/light_pages.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/pdf/light_file.h"
#include "host/pdf/light_qpdf.h"

namespace host::pdf {

// A file that becomes shorter while it is mapped raises SIGBUS where the
// pages it lost are read. While a file is mapped, the handler below puts a
// page of zeros in place of such a page and notes it, so the read goes on
// (and finds nothing it trusts) instead of the program dying; a fault
// anywhere else goes to the disposition there was before. The host maps
// files on one thread; a few may be mapped at once (a document's reads of
// its file's objects stay mapped while a save maps the file again).
namespace {

struct Guarded {
  const char* volatile start = nullptr;
  volatile std::size_t size = 0;
  volatile sig_atomic_t hit = 0;
};
constexpr int kGuardedMappings = 8;
Guarded guarded[kGuardedMappings];
volatile std::size_t guardedPage = 4096;
int guardedCount = 0;  // mappings in `guarded`; the handler is installed while there are any
struct sigaction previousBus;

void onBus(int sig, siginfo_t* info, void* context) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (Guarded& g : guarded) {
    const char* start = g.start;
    if (start == nullptr || at < start || at >= start + g.size) continue;
    std::size_t page = guardedPage;
    std::size_t from = static_cast<std::size_t>(at - start) / page * page;
    void* zeros = const_cast<char*>(start + from);
    if (::mmap(zeros, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      g.hit = 1;
      return;
    }
    break;
  }
  // Not a page of a mapping: as if this handler were not there (the
  // faulting access runs again under the disposition before).
  ::sigaction(SIGBUS, &previousBus, nullptr);
  (void)sig;
  (void)context;
}

}  // namespace

MappedFile::MappedFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
  int slot = 0;
  while (slot < kGuardedMappings && guarded[slot].start != nullptr) ++slot;
  if (slot == kGuardedMappings) return;  // not mapped: the caller reads the general way
  std::size_t size = static_cast<std::size_t>(info.st_size);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return;
  data_ = static_cast<const char*>(at);
  size_ = size;
  slot_ = slot;
  guardedPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  guarded[slot].size = size_;
  guarded[slot].hit = 0;
  guarded[slot].start = data_;
  if (guardedCount++ == 0) {
    struct sigaction bus {};
    bus.sa_sigaction = onBus;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    ::sigaction(SIGBUS, &bus, &previousBus);
  }
}

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
  if (--guardedCount == 0) ::sigaction(SIGBUS, &previousBus, nullptr);
  guarded[slot_].start = nullptr;
  ::munmap(const_cast<char*>(data_), size_);
}

bool MappedFile::changed() const { return data_ != nullptr && guarded[slot_].hit != 0; }

RereadFile::RereadFile(int fd) : mapping_(fd), shared_(std::make_unique<light::SharedScalars>()) {
  std::string why;
  if (mapping_.ok()) file_ = light::File::open(mapping_.bytes(), why);
}

RereadFile::~RereadFile() = default;

bool RereadFile::value(QPDFObjGen og, light::Value& out, std::string& why) const {
  return file_ != nullptr && file_->object(light::Ref{og.getObj(), og.getGen()}, out, why) && !mapping_.changed();
}

QPDFObjectHandle RereadFile::object(const light::Value& v) {
  if (!scratch_ || ++made_ % kPerScratch == 0) {
    scratch_ = std::make_unique<QPDF>();
    scratch_->emptyPDF();
    mapping_.release();
  }
  return light::toQpdf(*scratch_, v, shared_.get());
}

void MappedFile::release() const {
  if (data_ != nullptr) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

namespace {

// Whether the light reader's cross-reference view is qpdf's, entry by entry:
// if they differ, the two would not read the same objects.
bool sameView(const light::File& file, QPDF& q, int& highest, std::string& why) {
  std::size_t live = 0;
  for (std::int32_t id = 1; id < file.entryLimit(); ++id) {
    const light::XrefEntry* e = file.entry(id);
    if (e != nullptr && e->type != light::XrefEntry::kFree) ++live;
  }
  const std::map<QPDFObjGen, QPDFXRefEntry> table = q.getXRefTable();
  if (table.size() != live) {
    why = "the cross-reference entries differ in number from qpdf's";
    return false;
  }
  for (const auto& [og, entry] : table) {
    const light::XrefEntry* e = file.entry(og.getObj());
    bool same = false;
    if (e != nullptr && entry.getType() == 1)
      same = e->type == light::XrefEntry::kLoose && e->offset == entry.getOffset() && e->gen == og.getGen();
    else if (e != nullptr && entry.getType() == 2)
      same = e->type == light::XrefEntry::kInStream && e->offset == entry.getObjStreamNumber() &&
             e->gen == entry.getObjStreamIndex() && og.getGen() == 0;
    if (!same) {
      why = "the cross-reference entry of object " + std::to_string(og.getObj()) + " differs from qpdf's";
      return false;
    }
  }
  highest = table.empty() ? 0 : table.rbegin()->first.getObj();
  return true;
}

// Whether a reference names an object of the file; qpdf reads one that
// does not as null.
bool names(const light::File& file, light::Ref ref) {
  const light::XrefEntry* e = file.entry(ref.id);
  if (e == nullptr) return false;
  return (e->type == light::XrefEntry::kLoose && e->gen == ref.gen) ||
         (e->type == light::XrefEntry::kInStream && ref.gen == 0);
}

// Walks the pages and what their /Annots name, parsing each object once,
// and lists the objects to hand over.
class Reader {
 public:
  Reader(const light::File& file, std::vector<light::Ref>& out) : file_(file), out_(out) {}

  // A page and what its /Annots names. A loose page whose /Annots is
  // missing or a direct array of references is held (held_pages.h): it is
  // parsed here, for the doubts, but not handed over.
  // With `leave`, the annotations of a held page none of which is a widget
  // are read for the doubts but not handed over (`left`).
  bool page(light::Ref ref, std::string& why, bool mayHold, bool leave, bool& held, bool& left) {
    held = left = false;
    const light::XrefEntry* e = file_.entry(ref.id);
    if (mayHold && e != nullptr && e->type == light::XrefEntry::kLoose && e->gen == ref.gen &&
        seen_.count(ref.id) == 0) {
      if (!file_.object(ref, value_, why)) return false;
      if (value_.kind == light::Value::kDict && simpleAnnots(value_)) {
        seen_.insert(ref.id);
        held = true;
        noteParent();
        const light::Value* annots = value_.get("Annots");
        if (annots == nullptr) return true;
        std::vector<light::Ref> items;
        for (const light::Value& item : annots->items) items.push_back(item.ref);
        if (leave) {
          bool widget = false;
          for (const light::Ref& item : items) {
            if (!names(file_, item)) continue;
            // One read already (another page lists it too) was handed over.
            if (seen_.count(item.id) != 0) {
              widget = true;
              break;
            }
            if (!file_.object(item, value_, why)) return false;
            const light::Value* subtype = value_.kind == light::Value::kDict ? value_.get("Subtype") : nullptr;
            if (subtype == nullptr || subtype->kind != light::Value::kName || subtype->text == "Widget") widget = true;
          }
          if (!widget) {
            left = true;
            return true;
          }
        }
        bool read = false;
        for (const light::Ref& item : items)
          if (!take(item, why, read)) return false;
        return true;
      }
    }
    bool read = false;
    if (!take(ref, why, read)) return false;
    if (!read) return true;
    noteParent();
    const light::Value* annots = value_.get("Annots");
    if (annots == nullptr) return true;
    light::Value list = *annots;
    if (list.kind == light::Value::kRef) {
      if (!take(list.ref, why, read)) return false;
      if (!read) return true;
      list = std::move(value_);
    }
    if (list.kind != light::Value::kArray) return true;
    for (const light::Value& item : list.items)
      if (item.kind == light::Value::kRef && !take(item.ref, why, read)) return false;
    return true;
  }

  // Whether a page's /Annots is missing or a direct array of references.
  static bool simpleAnnots(const light::Value& page) {
    const light::Value* annots = page.get("Annots");
    if (annots == nullptr) return true;
    if (annots->kind != light::Value::kArray) return false;
    for (const light::Value& item : annots->items)
      if (item.kind != light::Value::kRef) return false;
    return true;
  }

  // Every other object of the object streams that hold what was read: qpdf
  // reads a stream whole the first time it needs one of its objects, and
  // then replaces every object of it, so either qpdf gets them all from
  // here or it reads the stream itself. Each is parsed once here too.
  bool streamMates(std::string& why) {
    if (streams_.empty()) return true;
    for (std::int32_t id = 1; id < file_.entryLimit(); ++id) {
      const light::XrefEntry* e = file_.entry(id);
      if (e == nullptr || e->type != light::XrefEntry::kInStream || !streams_.count(e->offset)) continue;
      if (!seen_.insert(id).second) continue;
      light::Ref ref{id, 0};
      if (!file_.object(ref, value_, why)) return false;
      out_.push_back(ref);
    }
    return true;
  }

  // The page just read names its /Parent (in value_).
  void noteParent() {
    const light::Value* parent = value_.get("Parent");
    if (parent != nullptr && parent->kind == light::Value::kRef)
      parents_.insert(objectKey(QPDFObjGen(parent->ref.id, parent->ref.gen)));
  }

  // The nodes the pages read name as their /Parent.
  const std::unordered_set<std::uint64_t>& parents() const { return parents_; }

 private:
  // Reads an object once into value_ (`read` then true); nothing to do for
  // one read already, or for a reference that names no object of the file
  // (qpdf reads it as null).
  bool take(light::Ref ref, std::string& why, bool& read) {
    read = false;
    const light::XrefEntry* e = file_.entry(ref.id);
    if (e == nullptr) return true;
    bool loose = e->type == light::XrefEntry::kLoose && e->gen == ref.gen;
    bool packed = e->type == light::XrefEntry::kInStream && ref.gen == 0;
    if (!loose && !packed) return true;
    if (!seen_.insert(ref.id).second) return true;
    if (!file_.object(ref, value_, why)) return false;
    out_.push_back(ref);
    if (packed) streams_.insert(e->offset);
    read = true;
    return true;
  }

  const light::File& file_;
  std::vector<light::Ref>& out_;
  std::unordered_set<std::int32_t> seen_;
  std::unordered_set<std::int64_t> streams_;
  std::unordered_set<std::uint64_t> parents_;
  light::Value value_;
};

// What a page-tree node passes down to its pages (Doc::nodeBoxes), read
// from the file as the walk of PDModel.pageBox reads it through qpdf: the
// node's own /MediaBox and /CropBox that are not null, else its /Parent's,
// and so on up, at most kDeepestBoxWalk nodes. Every node the walk names
// goes into `read`. false on any doubt (an object the light reader cannot
// read, a direct /Parent dictionary): pageBox then walks through qpdf.
constexpr int kDeepestBoxWalk = 256;  // as pageBox's walk

bool nodeBoxes(const light::File& file, QPDF& q, light::Ref start, light::SharedScalars& shared, Doc::NodeBoxes& out,
               std::vector<std::uint64_t>& read) {
  std::string why;
  light::Value node, target;
  light::Ref ref = start;
  bool media = false, crop = false;
  // A value found under a key: false when it is null (or names nothing), as
  // qpdf's hasKey says; `doubt` when its object cannot be read lightly.
  auto found = [&](const light::Value& v, QPDFObjectHandle& value, bool& doubt) {
    if (v.kind == light::Value::kNull) return false;
    if (v.kind != light::Value::kRef) {
      value = light::toQpdf(q, v, &shared);
      return true;
    }
    if (!names(file, v.ref)) return false;
    if (!file.object(v.ref, target, why)) {
      doubt = true;
      return false;
    }
    if (target.kind == light::Value::kNull) return false;
    if (target.kind == light::Value::kRef) {
      doubt = true;  // an object that is only a reference: left to qpdf
      return false;
    }
    value = q.getObject(v.ref.id, v.ref.gen);
    return true;
  };
  for (int depth = 0; depth < kDeepestBoxWalk && !(media && crop); ++depth) {
    read.push_back(objectKey(QPDFObjGen(ref.id, ref.gen)));
    if (!names(file, ref)) break;
    if (!file.object(ref, node, why)) return false;
    if (node.kind != light::Value::kDict) break;
    bool doubt = false;
    const light::Value* v = node.get("MediaBox");
    if (!media && v != nullptr && found(*v, out.media, doubt)) {
      media = true;
      out.mediaStep = depth;
    }
    v = node.get("CropBox");
    if (!crop && v != nullptr && found(*v, out.crop, doubt)) {
      crop = true;
      out.cropStep = depth;
    }
    if (doubt) return false;
    const light::Value* parent = node.get("Parent");
    if (parent == nullptr || parent->kind == light::Value::kNull) break;
    if (parent->kind == light::Value::kDict) return false;
    if (parent->kind != light::Value::kRef) break;
    ref = parent->ref;
  }
  return true;
}

// Fills Doc::nodeBoxes for the pages' parents from the file, so that
// pageBox reads no page-tree node through qpdf. A node the light reader
// has a doubt about is left for pageBox to walk.
void seedNodeBoxes(Doc& d, const light::File& file, const std::unordered_set<std::uint64_t>& parents,
                   light::SharedScalars& shared) {
  std::vector<std::uint64_t> read;
  for (std::uint64_t key : parents) {
    light::Ref ref{static_cast<std::int32_t>(key >> 32), static_cast<std::int32_t>(key & 0xFFFFFFFFu)};
    Doc::NodeBoxes boxes;
    read.clear();
    try {
      if (!nodeBoxes(file, *d.qpdf, ref, shared, boxes, read)) continue;
    } catch (const std::exception&) {
      continue;  // what qpdf cannot make of it, pageBox meets itself
    }
    d.nodeBoxes.emplace(key, std::move(boxes));
    d.boxSources.insert(read.begin(), read.end());
  }
}

}  // namespace

bool lightPagesAllowed() {
  const char* choice = std::getenv("QM_PAGE_READER");
  return choice == nullptr || std::strcmp(choice, "qpdf") != 0;
}

bool readPagesLightly(Doc& d, int fd, bool fewAnnotations, bool holdPages, std::string& why) {
  QPDF& q = *d.qpdf;
  if (q.isEncrypted()) {
    why = "the file is encrypted";
    return false;
  }
  MappedFile mapping(fd);
  if (!mapping.ok()) {
    why = "the file cannot be mapped";
    return false;
  }
  std::unique_ptr<light::File> file = light::File::open(mapping.bytes(), why);
  int highest = 0;
  if (!file || !sameView(*file, q, highest, why)) return false;
  std::vector<light::Ref> pages;
  if (!light::readPages(*file, pages, why, [&] { mapping.release(); })) return false;

  // Everything is read before qpdf gets any of it, so that a doubt leaves
  // qpdf's document as it was; then read again, one object at a time, and
  // handed over (holding every parsed value at once would cost more memory
  // than the objects qpdf makes of them).
  std::vector<light::Ref> handed;
  handed.reserve(pages.size());
  Reader reader(*file, handed);
  std::vector<bool> held(pages.size(), false), left(pages.size(), false);
  const bool mayHold = holdPages && heldRecordsAllowed();
  // Each pass lets the system take back the file's pages now and then.
  constexpr std::size_t kReleaseEvery = 4096;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if ((i + 1) % kReleaseEvery == 0) mapping.release();
    bool one = false, annotsLeft = false;
    if (!reader.page(pages[i], why, mayHold, fewAnnotations, one, annotsLeft)) return false;
    held[i] = one;
    left[i] = annotsLeft;
  }
  if (!reader.streamMates(why)) return false;
  if (mapping.changed()) {
    why = "the file became shorter while it was read";
    return false;
  }
  light::Value value;
  light::SharedScalars shared;
  std::size_t done = 0;
  for (const light::Ref& ref : handed) {
    if (++done % kReleaseEvery == 0) mapping.release();
    if (!file->object(ref, value, why)) {
      // Some objects are qpdf's already: the document cannot go on.
      if (mapping.changed()) throw HostError(kErrFileOpen, d.path + " became shorter while it was read");
      throw std::logic_error("the light reader read object " + std::to_string(ref.id) + " once but not twice: " + why);
    }
    q.replaceObject(QPDFObjGen(ref.id, ref.gen), light::toQpdf(q, value, &shared));
  }

  std::vector<QPDFObjGen> ids;
  ids.reserve(pages.size());
  for (const light::Ref& page : pages) ids.push_back(QPDFObjGen(page.id, page.gen));
  d.pages.assign(&q, std::move(ids));
  d.highestXrefObject = highest;
  seedNodeBoxes(d, *file, reader.parents(), shared);

  // The records of the held pages: their /Annots, and their box (from what
  // the page says and what its parents pass down: Doc::nodeBoxes, or read
  // through qpdf now that every object qpdf must not read itself is handed
  // over).
  std::vector<HeldPage> records(pages.size());
  bool any = false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!held[i]) continue;
    if (++done % kReleaseEvery == 0) mapping.release();
    if (!file->object(pages[i], value, why)) {
      if (mapping.changed()) throw HostError(kErrFileOpen, d.path + " became shorter while it was read");
      throw std::logic_error("the light reader read page " + std::to_string(pages[i].id) +
                             " once but not twice: " + why);
    }
    HeldPage& r = records[i];
    r.held = any = true;
    r.annotationsInFile = left[i];
    if (const light::Value* annots = value.get("Annots"))
      for (const light::Value& item : annots->items) r.annots.push_back(QPDFObjGen(item.ref.id, item.ref.gen));
    // Made from a map: replaceKey would read the parent through qpdf.
    std::map<std::string, QPDFObjectHandle> keys;
    for (const char* key : {"MediaBox", "CropBox", "Parent"})
      if (const light::Value* v = value.get(key)) keys.emplace(std::string("/") + key, light::toQpdf(q, *v, &shared));
    try {
      r.box = viewedPageBox(d, QPDFObjectHandle::newDictionary(keys));
      r.boxKnown = true;
    } catch (const std::exception&) {
      // Asked for, the box raises then from the page itself.
    }
  }
  if (any) d.heldPages = std::move(records);
  return true;
}

}  // namespace host::pdf
