// Output that loses nothing silently: a file written through a buffer where
// every write, flush, sync and close is checked, a qpdf pipeline onto it, and
// the read-back check of a written PDF's header and trailer.
#pragma once

#include <cstddef>
#include <exception>
#include <qpdf/Pipeline.hh>
#include <string>
#include <vector>

namespace host::pdf {

// Throws HostError(kErrWriteFailed) naming the file on any failure.
class CheckedFile {
 public:
  // `name` is the file messages name (the target, not a temporary file).
  // failAfter >= 0 is a test control: writing past that many bytes fails
  // as on a full disk. With closes false the descriptor stays the caller's:
  // close() and the destructor leave it open.
  CheckedFile(int fd, std::string name, long long failAfter = -1, bool closes = true);
  ~CheckedFile();  // closes a file that is still open, ignoring errors
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  // After a failure has been thrown, write and flush do nothing (they may be
  // called again while the error unwinds), and sync and close throw again.
  void write(const unsigned char* data, std::size_t length);
  void flush();
  void sync();   // flush, then fsync
  void close();  // flush, then close (when it closes the descriptor)

 private:
  [[noreturn]] void fail(const char* what, int error);
  int fd_;
  std::string path_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  long long written_ = 0;
  long long failAfter_;
  int failed_ = 0;  // errno of the first failure
  bool closes_;
};

// The last stage of QPDFWriter's output. qpdf finishes pipelines from
// destructors, so nothing here may throw: the first failure is kept, later
// data is dropped, and the caller's sync() or close() throws it.
class CheckedPipeline : public Pipeline {
 public:
  explicit CheckedPipeline(CheckedFile& file) : Pipeline("checked file", nullptr), file_(file) {}
  void write(unsigned char const* data, size_t length) override {
    try {
      file_.write(data, length);
    } catch (const std::exception&) {
      // kept in the file; reported by sync() and close()
    }
  }
  void finish() override {
    try {
      file_.flush();
    } catch (const std::exception&) {
      // as above
    }
  }

 private:
  CheckedFile& file_;
};

// Reads a written file back: it starts with a PDF header and ends with a
// trailer whose startxref points inside the file at a cross-reference table
// or stream. Throws HostError(kErrWriteFailed) otherwise. The second form
// reads an open descriptor and names the file `name` in its message.
void checkWrittenPdf(const std::string& path);
void checkWrittenPdf(int fd, const std::string& name);

}  // namespace host::pdf
