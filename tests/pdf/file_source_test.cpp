// Reading files: the block-reading input qpdf reads documents through
// behaves as qpdf's own input from memory on the same bytes (the same
// positions, bytes and line ends after any sequence of seeks, reads, unreads
// and line skips, with line ends that straddle the 16 KB blocks and blocks
// pushed out of the cache); the mapping the light reader reads survives the
// file being cut short under it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <qpdf/BufferInputSource.hh>

#include <random>
#include <string>

#include "host/pdf/file_source.h"
#include "host/pdf/light_pages.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

TEST(FileSource, BehavesAsQpdfsMemoryInput) {
  constexpr long long kBlock = 16 * 1024;
  constexpr long long kBlocks = 48;  // more than the source keeps
  std::mt19937 random(7);
  // Text with runs of CR and LF, and runs around every block boundary.
  std::string bytes;
  while (static_cast<long long>(bytes.size()) < kBlocks * kBlock) {
    bytes += std::string(random() % 300, 'x');
    bytes += std::string(1 + random() % 3, random() % 2 ? '\r' : '\n');
  }
  for (long long b = kBlock; b < static_cast<long long>(bytes.size()); b += kBlock)
    bytes.replace(static_cast<std::size_t>(b - 2), 4, b % (2 * kBlock) ? "\r\n\r\n" : "ab\r\n");
  const std::string path = qmtest::makeTempDir("file-source") + "/bytes";
  qmtest::writeFile(path, bytes);

  BufferInputSource memory("bytes", bytes);
  host::pdf::FileSource file(::open(path.c_str(), O_RDONLY), "bytes", static_cast<long long>(bytes.size()));
  const auto size = static_cast<long long>(bytes.size());
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    switch (random() % 5) {
      case 0: {
        long long to = static_cast<long long>(random() % (size + 10));
        if (random() % 4 == 0) to = static_cast<long long>(1 + random() % (kBlocks - 1)) * kBlock - 2 + random() % 4;
        memory.seek(to, SEEK_SET);
        file.seek(to, SEEK_SET);
        break;
      }
      case 1: {
        long long back = -static_cast<long long>(random() % 100);
        memory.seek(back, SEEK_END);
        file.seek(back, SEEK_END);
        break;
      }
      case 2: {
        std::size_t n = random() % 3 == 0 ? random() % (3 * kBlock) : random() % 200;
        std::string a(n, '\0'), b(n, '\0');
        ASSERT_EQ(memory.read(a.data(), n), file.read(b.data(), n));
        ASSERT_EQ(a, b);
        ASSERT_EQ(memory.getLastOffset(), file.getLastOffset());
        break;
      }
      case 3:
        memory.unreadCh('x');
        file.unreadCh('x');
        break;
      case 4:
        ASSERT_EQ(memory.findAndSkipNextEOL(), file.findAndSkipNextEOL());
        break;
    }
    ASSERT_EQ(memory.tell(), file.tell());
  }
  EXPECT_THROW(file.seek(-1, SEEK_SET), std::runtime_error);
}

TEST(MappedFile, AFileCutShortUnderItReadsAsZerosInsteadOfEndingTheProgram) {
  const std::string path = qmtest::makeTempDir("mapped-file") + "/bytes";
  qmtest::writeFile(path, std::string(5 * 4096, 'x'));
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  {
    host::pdf::MappedFile mapped(fd);
    ASSERT_TRUE(mapped.ok());
    EXPECT_FALSE(mapped.changed());
    ASSERT_EQ(::ftruncate(fd, 100), 0);
    std::string_view bytes = mapped.bytes();
    std::size_t xs = 0, zeros = 0;
    for (char c : bytes) (c == 'x' ? xs : zeros) += c == 'x' || c == '\0' ? 1 : 0;
    // What the file still holds, then zeros: past the end in its last page
    // (the system's), in the pages it lost (the handler's).
    EXPECT_EQ(xs, 100u);
    EXPECT_EQ(zeros, 5u * 4096u - 100u);
    EXPECT_TRUE(mapped.changed());
  }
  ::close(fd);
}

}  // namespace
