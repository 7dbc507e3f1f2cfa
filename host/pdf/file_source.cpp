// The block-reading input of qpdf. Its positions behave as those of qpdf's
// input from memory: a read at or past the end gives nothing, a seek before
// the start fails, unreading steps back one byte.
#include "host/pdf/file_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace host::pdf {

namespace {

// Small blocks, many kept: objects read out of file order (a full save's
// writer, a file whose objects are not in order) cost a small read each.
constexpr long long kBlock = 16 * 1024;
constexpr std::size_t kBlocksKept = 32;

}  // namespace

FileSource::FileSource(int fd, std::string name, long long size) : fd_(fd), name_(std::move(name)), size_(size) {
  blocks_.resize(kBlocksKept);
}

FileSource::~FileSource() { ::close(fd_); }

const FileSource::Block& FileSource::blockAt(long long offset) {
  long long start = offset - offset % kBlock;
  // Reads mostly go on in the block read last.
  if (last_ < blocks_.size() && blocks_[last_].start == start) return blocks_[last_];
  Block* oldest = &blocks_.front();
  for (Block& b : blocks_) {
    if (b.start == start) {
      b.used = ++clock_;
      last_ = static_cast<std::size_t>(&b - blocks_.data());
      return b;
    }
    if (b.used < oldest->used) oldest = &b;
  }
  std::size_t length = static_cast<std::size_t>(std::min(kBlock, size_ - start));
  oldest->start = -1;
  oldest->bytes.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, oldest->bytes.data() + done, length - done, static_cast<off_t>(start) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(name_ + ": read error: " + std::strerror(errno));
    if (n == 0) throw std::runtime_error(name_ + ": the file became shorter while it was read");
    done += static_cast<std::size_t>(n);
  }
  oldest->start = start;
  oldest->used = ++clock_;
  last_ = static_cast<std::size_t>(oldest - blocks_.data());
  return *oldest;
}

void FileSource::seek(qpdf_offset_t offset, int whence) {
  long long to = 0;
  switch (whence) {
    case SEEK_SET:
      to = offset;
      break;
    case SEEK_END:
      to = size_ + offset;
      break;
    case SEEK_CUR:
      to = at_ + offset;
      break;
    default:
      throw std::logic_error("seek with an unknown origin");
  }
  if (to < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
  at_ = to;
}

size_t FileSource::read(char* buffer, size_t length) {
  if (at_ >= size_) {
    last_offset = size_;
    return 0;
  }
  last_offset = at_;
  if (watch_) watch_(at_);
  std::size_t done = 0;
  while (done < length && at_ < size_) {
    const Block& b = blockAt(at_);
    std::size_t from = static_cast<std::size_t>(at_ - b.start);
    std::size_t n = std::min(length - done, b.bytes.size() - from);
    std::memcpy(buffer + done, b.bytes.data() + from, n);
    done += n;
    at_ += static_cast<long long>(n);
  }
  return done;
}

void FileSource::unreadCh(char) {
  if (at_ > 0) --at_;
}

qpdf_offset_t FileSource::findAndSkipNextEOL() {
  if (at_ >= size_) {
    last_offset = size_;
    at_ = size_;
    return size_;
  }
  // The first CR or LF from here; then past every CR and LF after it.
  long long eol = -1;
  while (at_ < size_) {
    const Block& b = blockAt(at_);
    std::size_t from = static_cast<std::size_t>(at_ - b.start);
    const char* p = b.bytes.data() + from;
    const char* end = b.bytes.data() + b.bytes.size();
    while (p < end && *p != '\r' && *p != '\n') ++p;
    at_ = b.start + (p - b.bytes.data());
    if (p < end) {
      eol = at_;
      break;
    }
  }
  if (eol < 0) return size_;
  ++at_;
  while (at_ < size_) {
    const Block& b = blockAt(at_);
    char c = b.bytes[static_cast<std::size_t>(at_ - b.start)];
    if (c != '\r' && c != '\n') break;
    ++at_;
  }
  return eol;
}

}  // namespace host::pdf
