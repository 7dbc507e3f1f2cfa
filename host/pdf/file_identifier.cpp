// The /ID of a file written in full, from the bytes written.
#include "host/pdf/file_identifier.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/core/errors.h"

namespace host::pdf {

namespace {

// Bytes hashed and passed on at a time; a whole number of stripes.
constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kStripe = 32;  // four 64-bit words, one to a lane

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;

std::uint64_t rotl(std::uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

std::uint64_t wordAt(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];  // little-endian whatever the host's order
  return v;
}

std::uint64_t mixIn(std::uint64_t lane, std::uint64_t word) { return rotl(lane + word * kPrime2, 31) * kPrime1; }

// Spreads every bit of v over the whole word.
std::uint64_t avalanche(std::uint64_t v) {
  v ^= v >> 33;
  v *= kPrime2;
  v ^= v >> 29;
  v *= kPrime3;
  v ^= v >> 32;
  return v;
}

// How much of the end is read to find the trailer, and from a
// cross-reference stream's start to find its dictionary's /ID.
constexpr std::size_t kTailSize = 4096;
constexpr std::size_t kDictionaryWindow = 4096;
constexpr std::size_t kIdHex = 32;  // 16 bytes in hex

[[noreturn]] void cannot(const std::string& name, const std::string& why) {
  throw HostError(kErrWriteFailed, "cannot set the identifier of " + name + ": " + why);
}

std::string readAt(int fd, const std::string& name, off_t at, std::size_t length) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot(name, std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

void writeAt(int fd, const std::string& name, off_t at, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) cannot(name, n < 0 ? std::strerror(errno) : "nothing was written");
    done += static_cast<std::size_t>(n);
  }
}

bool isHex(const std::string& s, std::size_t at, std::size_t length) {
  if (at + length > s.size()) return false;
  for (std::size_t i = at; i < at + length; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string hexOf(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

bool sameHex(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

IdentifyingPipeline::IdentifyingPipeline(Pipeline* next)
    : Pipeline("identifier", next), block_(kBlock), lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void IdentifyingPipeline::write(unsigned char const* data, size_t length) {
  while (length > 0) {
    std::size_t n = std::min(length, block_.size() - used_);
    std::memcpy(block_.data() + used_, data, n);
    used_ += n;
    data += n;
    length -= n;
    if (used_ == block_.size()) flushBlock();
  }
}

void IdentifyingPipeline::hashStripes(std::size_t length) {
  const unsigned char* p = block_.data();
  for (std::size_t at = 0; at + kStripe <= length; at += kStripe, p += kStripe)
    for (int lane = 0; lane < 4; ++lane) lanes_[lane] = mixIn(lanes_[lane], wordAt(p + 8 * lane));
  total_ += length / kStripe * kStripe;
}

// A full block: whole stripes only.
void IdentifyingPipeline::flushBlock() {
  hashStripes(used_);
  getNext()->write(block_.data(), used_);
  used_ = 0;
}

// The last block, which alone may end inside a stripe: its last few bytes
// go into the two halves of the result one word at a time.
void IdentifyingPipeline::finish() {
  hashStripes(used_);
  std::size_t whole = used_ / kStripe * kStripe;
  std::uint64_t a = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
  std::uint64_t b = (lanes_[0] * kPrime3) ^ rotl(lanes_[1], 27) ^ (lanes_[2] * kPrime4) ^ rotl(lanes_[3], 45);
  for (std::size_t at = whole; at < used_; at += 8) {
    unsigned char word[8] = {};
    std::memcpy(word, block_.data() + at, std::min<std::size_t>(8, used_ - at));
    std::uint64_t w = wordAt(word);
    a = mixIn(a, w);
    b = mixIn(b ^ w, kPrime4);
  }
  total_ += used_ - whole;
  result_[0] = avalanche(a ^ total_);
  result_[1] = avalanche(b + total_ * kPrime1 + result_[0]);
  if (used_ > 0) getNext()->write(block_.data(), used_);
  used_ = 0;
  getNext()->finish();
}

std::string IdentifyingPipeline::identifier() const {
  std::string out;
  for (std::uint64_t v : result_)
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void putIdentifier(int fd, const std::string& name, const std::string& identifier, const std::string* own) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) cannot(name, std::strerror(errno));
  std::size_t tailSize = std::min<std::size_t>(static_cast<std::size_t>(size), kTailSize);
  off_t tailAt = size - static_cast<off_t>(tailSize);
  std::string tail = readAt(fd, name, tailAt, tailSize);

  // The trailer follows a cross-reference table at the end; a
  // cross-reference stream holds the /ID in its dictionary, where
  // startxref points.
  std::size_t sx = tail.rfind("startxref");
  if (sx == std::string::npos) cannot(name, "it has no startxref");
  long long xref = std::atoll(tail.c_str() + sx + 9);
  if (xref <= 0 || xref >= size) cannot(name, "its startxref points outside it");
  std::string text;
  off_t textAt;
  std::size_t id;
  std::string head = readAt(fd, name, static_cast<off_t>(xref), 4);
  if (head == "xref") {
    text = tail;
    textAt = tailAt;
    std::size_t trailer = tail.rfind("trailer", sx);
    id = trailer == std::string::npos ? std::string::npos : tail.find("/ID", trailer);
    if (id > sx) id = std::string::npos;
  } else {
    textAt = static_cast<off_t>(xref);
    text = readAt(fd, name, textAt, kDictionaryWindow);
    std::size_t stream = text.find("stream");
    id = text.find("/ID");
    if (id > stream) id = std::string::npos;
  }
  if (id == std::string::npos) cannot(name, "its trailer has no /ID");

  // "/ID [<first><second>]", as the writer puts it.
  std::size_t first = text.find('<', id);
  std::size_t firstEnd = first == std::string::npos ? first : text.find('>', first);
  std::size_t second = firstEnd == std::string::npos ? firstEnd : text.find('<', firstEnd);
  if (second == std::string::npos || !isHex(text, second + 1, kIdHex) || second + 1 + kIdHex >= text.size() ||
      text[second + 1 + kIdHex] != '>')
    cannot(name, "its /ID is not the placeholder written");
  std::string placeholder = text.substr(second + 1, kIdHex);
  writeAt(fd, name, textAt + static_cast<off_t>(second + 1), hexOf(identifier));
  // The first is the placeholder too unless the document has its own
  // (which may happen to be that very placeholder).
  bool ownIsPlaceholder = own != nullptr && sameHex(hexOf(*own), placeholder);
  if (firstEnd == first + 1 + kIdHex && text.compare(first + 1, kIdHex, placeholder) == 0 && !ownIsPlaceholder)
    writeAt(fd, name, textAt + static_cast<off_t>(first + 1), hexOf(identifier));
  while (::fsync(fd) != 0) {
    if (errno != EINTR) cannot(name, std::strerror(errno));
  }
}

}  // namespace host::pdf
