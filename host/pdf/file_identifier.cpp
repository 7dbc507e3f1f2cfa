// The /ID of a file written in full, from the bytes written.
#include "host/pdf/file_identifier.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/core/errors.h"
#include "host/pdf/light_file.h"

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

// How much of the end is read to find startxref, and how much of the
// trailer dictionary at first (more when it is longer).
constexpr std::size_t kTailSize = 1024;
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

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }

// Where the hex strings of a dictionary's own /ID array are (not an /ID
// inside one of its values, say a title that quotes one): the dictionary
// starts at text[at] with "<<". Strings, hex strings, names, nested
// dictionaries and arrays are stepped over as a reader steps over them.
struct IdPlace {
  bool closed = false;  // the dictionary ends inside the text
  bool found = false;
  std::size_t first = 0, firstLength = 0, second = 0, secondLength = 0;
};

IdPlace findId(const std::string& text, std::size_t at) {
  IdPlace place;
  int depth = 0;              // dictionaries and arrays open
  bool arrayOfId = false;     // inside the /ID array
  int hexInArray = 0;
  bool afterIdKey = false;    // the last token was our dictionary's /ID key
  std::size_t i = at;
  while (i < text.size()) {
    char c = text[i];
    if (isSpace(c)) {
      ++i;
    } else if (c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '(') {
      int parens = 1;
      for (++i; i < text.size() && parens > 0; ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '(') ++parens;
        else if (text[i] == ')') --parens;
      }
      afterIdKey = false;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
      ++depth;
      i += 2;
      afterIdKey = false;
    } else if (c == '>' && i + 1 < text.size() && text[i + 1] == '>') {
      --depth;
      i += 2;
      if (depth == 0) {
        place.closed = true;
        return place;
      }
    } else if (c == '<') {
      std::size_t end = text.find('>', i);
      if (end == std::string::npos) return place;
      if (arrayOfId) {
        if (hexInArray == 0) {
          place.first = i + 1;
          place.firstLength = end - i - 1;
        } else if (hexInArray == 1) {
          place.second = i + 1;
          place.secondLength = end - i - 1;
          place.found = true;
        }
        ++hexInArray;
      }
      i = end + 1;
    } else if (c == '[') {
      ++depth;
      if (afterIdKey) arrayOfId = true;
      afterIdKey = false;
      ++i;
    } else if (c == ']') {
      --depth;
      arrayOfId = false;
      ++i;
    } else {
      // A name or another plain token.
      std::size_t start = i++;
      while (i < text.size() && !isSpace(text[i]) && !isDelimiter(text[i])) ++i;
      afterIdKey = depth == 1 && text.compare(start, i - start, "/ID") == 0;
    }
  }
  return place;
}

// Reads from `at` to the end of the file, at most `limit` bytes.
std::string readFrom(int fd, const std::string& name, off_t at, off_t size, std::size_t limit) {
  return readAt(fd, name, at, std::min<std::size_t>(limit, static_cast<std::size_t>(size - at)));
}

}  // namespace

void putIdentifier(int fd, const std::string& name, const std::string& identifier, const std::string* own) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) cannot(name, std::strerror(errno));
  std::size_t tailSize = std::min<std::size_t>(static_cast<std::size_t>(size), kTailSize);
  std::string tail = readAt(fd, name, size - static_cast<off_t>(tailSize), tailSize);
  std::int64_t xref = 0;
  std::string why;
  if (!light::findStartXref(tail, static_cast<std::int64_t>(size), xref, why)) cannot(name, why);
  if (xref <= 0) cannot(name, "its startxref points at its header");

  // The dictionary that holds the /ID: the trailer after a cross-reference
  // table (past its subsections of 20-byte entries), or the
  // cross-reference stream's own.
  off_t dictAt = static_cast<off_t>(xref);
  std::string head = readFrom(fd, name, dictAt, size, 64);
  if (head.compare(0, 4, "xref") == 0) {
    off_t at = dictAt + 4;
    for (;;) {
      std::string line = readFrom(fd, name, at, size, 64);
      std::size_t p = 0;
      while (p < line.size() && isSpace(line[p])) ++p;
      if (line.compare(p, 7, "trailer") == 0) {
        dictAt = at + static_cast<off_t>(p + 7);
        break;
      }
      char* end = nullptr;
      std::strtoll(line.c_str() + p, &end, 10);
      long long count = end == nullptr ? -1 : std::strtoll(end, &end, 10);
      std::size_t eol = end == nullptr ? std::string::npos : line.find('\n', static_cast<std::size_t>(end - line.c_str()));
      if (count < 0 || eol == std::string::npos) cannot(name, "its cross-reference table cannot be read");
      at += static_cast<off_t>(eol + 1) + static_cast<off_t>(count) * 20;
      if (at >= size) cannot(name, "its cross-reference table runs past its end");
    }
  }
  // The dictionary in a window that grows until it holds all of it.
  IdPlace place;
  std::string text;
  std::size_t start = 0;
  for (std::size_t window = kDictionaryWindow;; window *= 4) {
    text = readFrom(fd, name, dictAt, size, window);
    start = text.find("<<");
    if (start == std::string::npos) cannot(name, "no trailer dictionary where the cross-reference section says");
    place = findId(text, start);
    if (place.closed || text.size() < window) break;
  }
  if (!place.found || place.secondLength != kIdHex || !isHex(text, place.second, kIdHex))
    cannot(name, "its trailer has no /ID placeholder");
  std::string placeholder = text.substr(place.second, kIdHex);
  writeAt(fd, name, dictAt + static_cast<off_t>(place.second), hexOf(identifier));
  // The first is the placeholder too unless the document has its own
  // (which may happen to be that very placeholder).
  bool ownIsPlaceholder = own != nullptr && sameHex(hexOf(*own), placeholder);
  if (place.firstLength == kIdHex && text.compare(place.first, kIdHex, placeholder) == 0 && !ownIsPlaceholder)
    writeAt(fd, name, dictAt + static_cast<off_t>(place.first), hexOf(identifier));
  while (::fsync(fd) != 0) {
    if (errno != EINTR) cannot(name, std::strerror(errno));
  }
}

}  // namespace host::pdf
