// The pages of a cleanly parsing file, read by the light reader of its own
// bytes instead of qpdf's page walk. Internal to host/pdf.
#pragma once

#include <cstddef>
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
bool readPagesLightly(Doc& d, int fd, bool fewAnnotations, std::string& why);

}  // namespace host::pdf
