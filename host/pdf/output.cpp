// Checked output and the read-back check of a written PDF.
#include "host/pdf/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/core/errors.h"
#include "host/pdf/light_file.h"

namespace host::pdf {

namespace {
// Gathers output in a fixed buffer, writes it to a descriptor with each system call checked, and
// then tests that a finished file has the outer shape of a PDF. Bytes go from write() through
// flush() to the descriptor; sync() and close() flush first. The first error is kept in the object
// and governs later calls. The read-back check is separate: it looks only at the header, the tail
// and the start of the cross-reference section, and parses no objects.
constexpr std::size_t kBufferSize = 1 << 16;
// How much of the end the trailer check reads.
constexpr std::size_t kTailSize = 4096;
}  // namespace

CheckedFile::CheckedFile(int fd, std::string name, long long failAfter, bool closes)
    : fd_(fd), path_(std::move(name)), buffer_(kBufferSize), failAfter_(failAfter), closes_(closes) {}

// Does not flush: bytes still in the buffer are lost unless flush(), sync() or close() ran before.
CheckedFile::~CheckedFile() {
  if (fd_ >= 0 && closes_) ::close(fd_);
}

// Records the error before throwing, so later write() and flush() calls return quietly while
// sync() and close() throw it again.
void CheckedFile::fail(const char* what, int error) {
  failed_ = error;
  throw HostError(kErrWriteFailed, "cannot " + std::string(what) + " " + path_ + ": " + std::strerror(error));
}

void CheckedFile::write(const unsigned char* data, std::size_t length) {
  if (failed_ != 0) return;
  if (fd_ < 0) fail("write", EBADF);
  while (length > 0) {
    if (used_ == buffer_.size()) flush();
    std::size_t n = std::min(length, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data, n);
    used_ += n;
    data += n;
    length -= n;
  }
}

void CheckedFile::flush() {
  if (failed_ != 0) return;
  if (fd_ < 0) fail("write", EBADF);
  std::size_t done = 0;
  while (done < used_) {
    // A negative failAfter_ means no limit. The test comes before the system call: with a limit of
    // 100000, the first full block of 65536 passes, and a second one (131072 in total) fails with
    // none of it written.
    if (failAfter_ >= 0 && written_ + static_cast<long long>(used_ - done) > failAfter_) fail("write", ENOSPC);
    ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    if (n == 0) fail("write", EIO);
    // A short write is no error; the loop goes on with the remainder.
    done += static_cast<std::size_t>(n);
    written_ += n;
  }
  used_ = 0;
}

void CheckedFile::sync() {
  if (failed_ != 0) fail("write", failed_);
  flush();
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) fail("sync", errno);
  }
}

void CheckedFile::close() {
  if (failed_ != 0) fail("write", failed_);
  flush();
  int fd = fd_;
  // Cleared before closing, so the destructor cannot close the same number again if fail() throws.
  fd_ = -1;
  if (closes_ && ::close(fd) != 0 && errno != EINTR) fail("close", errno);
}

namespace {

[[noreturn]] void notWritten(const std::string& path, const std::string& why) {
  throw HostError(kErrWriteFailed, "the file written to " + path + " does not read back as a PDF: " + why);
}

// Fills the whole length or returns false, also when the file ends early. pread leaves the
// descriptor's file position alone.
bool readAt(int fd, unsigned char* buffer, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void checkWrittenPdf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) notWritten(path, std::strerror(errno));
  // notWritten() throws, so a destructor closes the descriptor on every way out.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  checkWrittenPdf(fd, path);
}

void checkWrittenPdf(int fd, const std::string& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) notWritten(path, std::strerror(errno));
  auto size = static_cast<std::size_t>(info.st_size);
  unsigned char head[8];
  if (size < sizeof head || !readAt(fd, head, sizeof head, 0) || std::memcmp(head, "%PDF-", 5) != 0)
    notWritten(path, "no header");
  std::size_t tailSize = std::min(size, kTailSize);
  std::string tail(tailSize, '\0');
  if (!readAt(fd, reinterpret_cast<unsigned char*>(tail.data()), tailSize, static_cast<off_t>(size - tailSize)))
    notWritten(path, "cannot read its end");
  // The end: "startxref", an offset, "%%EOF" and at most a line end.
  std::size_t eof = tail.rfind("%%EOF");
  // The last marker counts, since an updated file may hold earlier ones. "%%EOF\r\n" passes; a
  // space after the marker does not.
  if (eof == std::string::npos || tail.find_first_not_of("\r\n", eof + 5) != std::string::npos)
    notWritten(path, "no end-of-file marker");
  std::int64_t found = 0;
  std::string why;
  if (!light::findStartXref(std::string_view(tail).substr(0, eof), static_cast<std::int64_t>(size), found, why))
    notWritten(path, why.find("no startxref") != std::string::npos ? "no startxref" : "startxref points past the end");
  auto offset = static_cast<std::size_t>(found);
  char at[32] = {};
  // One byte stays zero to end the text for strncmp and sscanf.
  std::size_t atLength = std::min(sizeof at - 1, size - offset);
  if (!readAt(fd, reinterpret_cast<unsigned char*>(at), atLength, static_cast<off_t>(offset)))
    notWritten(path, "cannot read the cross-reference section");
  // A table starts with "xref"; a stream is an object "N G obj".
  bool table = std::strncmp(at, "xref", 4) == 0;
  bool stream = false;
  if (!table) {
    int obj = 0, gen = 0;
    char word[4] = {};
    // The width in %3s keeps word within its four bytes and lets "12 0 obj<<" match too.
    stream = std::sscanf(at, "%d %d %3s", &obj, &gen, word) == 3 && obj > 0 && std::strcmp(word, "obj") == 0;
  }
  if (!table && !stream) notWritten(path, "startxref does not point at a cross-reference section");
}

}  // namespace host::pdf
