// The /ID of a file written in full, made from the bytes written, so that
// the same document and run give the same file, byte for byte, and another
// document another identifier. QPDFWriter writes a fixed placeholder in its
// place (setStaticID); IdentifyingPipeline hashes the output on its way to
// the file, in blocks, and putIdentifier then writes the result over the
// placeholder. qpdf's own identifier from the contents digests the output in
// the many small pieces the writer makes, which costs several percent of a
// large full save. Only for files written without encryption: an encrypted
// file's keys are made from its /ID as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <qpdf/Pipeline.hh>
#include <string>
#include <vector>

namespace host::pdf {

// Passes everything on to `next` in blocks and hashes it. Nothing here
// throws (qpdf finishes pipelines from destructors); `next` must not either.
class IdentifyingPipeline : public Pipeline {
 public:
  explicit IdentifyingPipeline(Pipeline* next);
  void write(unsigned char const* data, size_t length) override;
  void finish() override;
  // The 16 bytes of the identifier of what went through; after finish().
  std::string identifier() const;

 private:
  void hashStripes(std::size_t length);  // the whole stripes of the first `length` bytes of the block
  void flushBlock();
  std::vector<unsigned char> block_;
  std::size_t used_ = 0;
  std::uint64_t lanes_[4];
  std::uint64_t total_ = 0;      // bytes hashed
  std::uint64_t result_[2] = {0, 0};
};

// Writes `identifier` (16 bytes) over the placeholder the writer put in the
// /ID of the written file `fd`: the second element, and the first too when
// it holds the same placeholder and `own` (the first element of the
// document's own /ID, null when it has none) is not that placeholder: the
// writer keeps a document's own first element. Then syncs the file. Throws
// HostError(kErrWriteFailed) naming `name` when the /ID is not where the
// trailer or cross-reference stream says, or the file cannot be read or
// written.
void putIdentifier(int fd, const std::string& name, const std::string& identifier, const std::string* own);

}  // namespace host::pdf
