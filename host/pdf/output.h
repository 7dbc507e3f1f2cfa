// Output that loses nothing silently: a file written through a buffer where
// every write, flush, sync and close is checked, a qpdf pipeline onto it, and
// the read-back check of a written PDF's header and trailer.
#pragma once

#include <cstddef>
#include <qpdf/Pipeline.hh>
#include <string>
#include <vector>

namespace host::pdf {

// Throws HostError(kErrWriteFailed) naming the file on any failure.
class CheckedFile {
 public:
  CheckedFile(int fd, std::string path);
  ~CheckedFile();  // closes a file that is still open, ignoring errors
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  void write(const unsigned char* data, std::size_t length);
  void flush();
  void sync();   // flush, then fsync
  void close();  // flush, then close

 private:
  [[noreturn]] void fail(const char* what, int error);
  int fd_;
  std::string path_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
};

// The last stage of QPDFWriter's output.
class CheckedPipeline : public Pipeline {
 public:
  explicit CheckedPipeline(CheckedFile& file) : Pipeline("checked file", nullptr), file_(file) {}
  void write(unsigned char const* data, size_t length) override { file_.write(data, length); }
  void finish() override { file_.flush(); }

 private:
  CheckedFile& file_;
};

// Reads a written file back: it starts with a PDF header and ends with a
// trailer whose startxref points inside the file at a cross-reference table
// or stream. Throws HostError(kErrWriteFailed) otherwise.
void checkWrittenPdf(const std::string& path);

}  // namespace host::pdf
