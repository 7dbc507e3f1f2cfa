// The input qpdf reads a document from: the file's descriptor, read in
// blocks with pread and the blocks read last kept. qpdf's own file input seeks the
// C library's stream before almost every read, which costs a system call or
// two each time (most of the time of opening a large file); reading whole
// blocks at positions costs one call a block and keeps the memory small.
// Internal to host/pdf.
#pragma once

#include <qpdf/InputSource.hh>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host::pdf {

class FileSource : public InputSource {
 public:
  // Takes the descriptor (closed with the source); `name` is what qpdf's
  // messages call the file; `size` its length in bytes.
  FileSource(int fd, std::string name, long long size);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const& getName() const override { return name_; }
  // The descriptor it reads (it stays open as long as the source).
  int fd() const { return fd_; }
  qpdf_offset_t tell() override { return at_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { at_ = 0; }
  size_t read(char* buffer, size_t length) override;
  void unreadCh(char ch) override;
  // Told the offset of every read from now on; an empty function stops it.
  // It must not throw.
  void watchReads(std::function<void(long long)> watch) { watch_ = std::move(watch); }

 private:
  struct Block {
    long long start = -1;
    std::vector<char> bytes;
    unsigned long long used = 0;  // when it was last read, for replacing the oldest
  };
  // The block holding `offset` (offset below size_).
  const Block& blockAt(long long offset);

  int fd_;
  std::string name_;
  long long size_;
  long long at_ = 0;
  std::vector<Block> blocks_;
  unsigned long long clock_ = 0;
  std::size_t last_ = 0;  // the block read last
  std::function<void(long long)> watch_;
};

}  // namespace host::pdf
