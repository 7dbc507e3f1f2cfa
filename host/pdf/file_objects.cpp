// Reads of the file's own objects for the low-level entries (file_objects.h).
#include "host/pdf/file_objects.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/pdf/light_file.h"
#include "host/pdf/light_pages.h"
#include "host/pdf/light_qpdf.h"
#include "host/pdf/registry.h"

namespace host::pdf {

// The mapping and the light reader's view of the file, made at a
// command's first read and let go at its end (Registry::commandEnded); the
// object read last, since an entry and the next ask about the same one.
class FileObjects {
 public:
  explicit FileObjects(int fd) : mapping_(fd) {
    std::string why;
    if (mapping_.ok()) file_ = light::File::open(mapping_.bytes(), why);
  }
  bool ok() const { return file_ != nullptr && !mapping_.changed(); }

  const light::Value* dictionary(QPDFObjGen og) {
    if (!ok()) return nullptr;
    if (!lastRead_ || lastId_ != og) {
      // Each read touches a page or two of the mapping: let the system
      // take them back now and then, so a pass over every annotation does
      // not keep the whole file in memory.
      if (++reads_ % kReleaseEvery == 0) mapping_.release();
      std::string why;
      lastId_ = og;
      lastRead_ = true;
      lastOk_ = file_->object(light::Ref{og.getObj(), og.getGen()}, last_, why) && last_.kind == light::Value::kDict;
    }
    return lastOk_ && !mapping_.changed() ? &last_ : nullptr;
  }

  bool holds(QPDFObjGen og) const {
    const light::XrefEntry* e = file_->entry(og.getObj());
    if (e == nullptr) return false;
    return (e->type == light::XrefEntry::kLoose && e->gen == og.getGen()) ||
           (e->type == light::XrefEntry::kInStream && og.getGen() == 0);
  }

 private:
  static constexpr unsigned kReleaseEvery = 1024;
  MappedFile mapping_;
  std::unique_ptr<light::File> file_;
  QPDFObjGen lastId_;
  bool lastRead_ = false, lastOk_ = false;
  light::Value last_;
  unsigned reads_ = 0;
};

namespace {

// The document's reader when its objects may be read from the file (see
// file_objects.h), else nullptr.
FileObjects* readerFor(Doc& d, QPDFObjGen og) {
  if (!d.pagesReadLightly || d.repaired || d.encrypted || d.fileFd < 0) return nullptr;
  if (og.getObj() <= 0 || og.getObj() > d.lastFileObject || og.getGen() < 0 || og.getGen() > 0xFFFF) return nullptr;
  if (d.changes.changed.count(og) != 0 || d.changes.freed.count(og) != 0) return nullptr;
  if (!d.fileObjects) {
    d.fileObjectsTried = true;
    // Only for a document that left its annotations in the file: where they
    // were handed to qpdf at open, reading them again costs and saves nothing.
    if (std::none_of(d.heldPages.begin(), d.heldPages.end(), [](const HeldPage& p) { return p.annotationsInFile; }))
      return nullptr;
    // A file that changed since it was opened is qpdf's to read (and to doubt).
    struct stat info;
    bool same = ::fstat(d.fileFd, &info) == 0 && static_cast<long long>(info.st_size) == d.fileSize &&
                static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec == d.fileModified;
    if (same) d.fileObjects = std::make_shared<FileObjects>(d.fileFd);
  }
  return d.fileObjects && d.fileObjects->ok() ? d.fileObjects.get() : nullptr;
}

}  // namespace

const light::Value* fileDictionary(Doc& d, QPDFObjGen og) {
  if (d.fileObjectsTried && !d.fileObjects) return nullptr;
  FileObjects* f = readerFor(d, og);
  return f != nullptr ? f->dictionary(og) : nullptr;
}

QPDFObjectHandle fileValue(Doc& d, QPDFObjGen owner, const std::string& key) {
  const light::Value* v = d.fileObjects ? d.fileObjects->dictionary(owner) : nullptr;
  if (v != nullptr) v = v->get(key);
  if (v == nullptr || v->kind == light::Value::kRef || v->kind == light::Value::kArray ||
      v->kind == light::Value::kDict)
    throw HostError(kErrDamaged, "the file no longer holds the value it was read with");
  return light::toQpdf(*d.qpdf, *v);
}

bool fileHolds(Doc& d, QPDFObjGen og) {
  if (d.fileObjectsTried && !d.fileObjects) return false;
  FileObjects* f = readerFor(d, og);
  return f != nullptr && f->holds(og);
}

}  // namespace host::pdf
