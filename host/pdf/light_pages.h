// The pages of a cleanly parsing file, read by the light reader of its own
// bytes instead of qpdf's page walk. Internal to host/pdf.
#pragma once

#include <cstddef>
#include <memory>
#include <qpdf/QPDF.hh>
#include <string>
#include <string_view>

#include "host/pdf/registry.h"

namespace host::pdf {

// A regular file mapped into memory for the length of a read, its bytes
// whole. A file that becomes shorter meanwhile does not end the program:
// the pages it lost read as zeros, and changed() says so.
class MappedFile {
 public:
  explicit MappedFile(int fd);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return data_ != nullptr; }
  std::string_view bytes() const { return {data_, size_}; }
  bool changed() const;
  // Lets the system take back the pages read so far (they are read from
  // the file again when touched): a pass over a large file then does not
  // keep all of it in memory.
  void release() const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = 0;  // its place among the mappings the bus-error handler guards
};

namespace light {
class File;
class SharedScalars;
struct Value;
}  // namespace light

// Objects of a file read again from its bytes into a scratch qpdf document,
// so that the document qpdf holds never reads them (an update's printing
// of changed held pages, a listing of annotations left in the file). The
// scratch document is made anew, and the file's pages let go, every
// kPerScratch objects: the references those objects name pile up in it.
class RereadFile {
 public:
  explicit RereadFile(int fd);
  ~RereadFile();
  // Whether the file maps and its cross-reference sections read.
  bool ok() const { return file_ != nullptr; }
  // The value of an object; false on a doubt or once the file became shorter.
  bool value(QPDFObjGen og, light::Value& out, std::string& why) const;
  // A value read made into an object of the scratch document.
  QPDFObjectHandle object(const light::Value& v);
  // The scratch document the last object() was made in.
  QPDF& scratch() { return *scratch_; }

 private:
  static constexpr int kPerScratch = 1000;
  MappedFile mapping_;
  std::unique_ptr<light::File> file_;
  std::unique_ptr<QPDF> scratch_;
  std::unique_ptr<light::SharedScalars> shared_;
  int made_ = 0;
};

// Whether open may read pages with the light reader: yes unless the
// environment says QM_PAGE_READER=qpdf (the tests run the suite both ways).
bool lightPagesAllowed();

// Reads the page list of the document qpdf has just opened from the file's
// bytes (fd: a descriptor of that same file), and hands qpdf the page
// dictionaries and the annotations their /Annots name, parsed by the light
// reader, before anything else reads them. false, with a reason and nothing
// changed, on any doubt: an encrypted file, a cross-reference view that is
// not qpdf's, a page tree the light reader does not take as it stands. The
// objects it gives qpdf are those qpdf would make of the same bytes.
// With `fewAnnotations`, the annotations of held pages that are no widgets
// are read for the doubts but not handed over (HeldPage::annotationsInFile).
// Without `holdPages`, no page is held as a record: every one is handed over.
bool readPagesLightly(Doc& d, int fd, bool fewAnnotations, bool holdPages, std::string& why);

}  // namespace host::pdf
