// A light reader of a PDF file's own bytes: its cross-reference sections
// (tables, streams, hybrid files), object streams and the object syntax, and
// nothing of content streams. It serves the page tree, the page dictionaries
// and their annotations of files that parse cleanly, so that an update does
// not pay for a general PDF library reading them. It never repairs: whatever
// it does not fully understand is a doubt, reported with a reason, and the
// caller then reads the file the general way. Internal to host/pdf; it
// includes no qpdf header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::pdf::light {

struct Ref {
  std::int32_t id = 0;
  std::int32_t gen = 0;
  bool operator==(const Ref& o) const { return id == o.id && gen == o.gen; }
};

// A value as the object syntax gives it. Names are decoded (#xx escapes
// resolved) and kept without their '/'; strings hold their decoded bytes;
// a real keeps its text as written; dictionary keys keep their order.
struct Value {
  enum Kind : std::uint8_t { kNull, kBool, kInteger, kReal, kName, kString, kArray, kDict, kRef };
  Kind kind = kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;  // name, string bytes, or a real's text
  Ref ref;
  std::vector<Value> items;                            // array
  std::vector<std::pair<std::string, Value>> entries;  // dictionary: key (no '/'), value
  // The value under a key of a dictionary, or nullptr.
  const Value* get(std::string_view key) const;
};

// One entry of the newest cross-reference view of the file.
struct XrefEntry {
  enum Type : std::uint8_t { kFree = 0, kLoose = 1, kInStream = 2 };
  Type type = kFree;
  std::int64_t offset = 0;  // kLoose: the object's offset; kInStream: the object stream's number
  std::int32_t gen = 0;     // kLoose: generation; kInStream: index in the stream
};

class File {
 public:
  // Reads the cross-reference chain from the last startxref (following /Prev
  // and /XRefStm), newest entry first wins. nullptr and a reason on any doubt:
  // no startxref, a section not where it points, a loop, a malformed entry,
  // an encrypted file (/Encrypt in the trailer), an unknown filter or
  // predictor. `bytes` must outlive the File.
  static std::unique_ptr<File> open(std::string_view bytes, std::string& why);

  // The newest trailer dictionary (of a stream section: its dictionary).
  const Value& trailer() const;
  // The offset the last startxref gives.
  std::int64_t lastXref() const;
  // Whether that section is a cross-reference stream.
  bool newestIsStream() const;
  // One past the highest object number the view has an entry for.
  std::int32_t entryLimit() const;
  // The entry for an object number; nullptr when the view has none.
  const XrefEntry* entry(std::int32_t id) const;

  // Reads an object. false and a reason on any doubt: no entry, a free
  // entry, a generation other than the entry's, the "N G obj" header not at
  // the offset or naming another object, a stream (only object streams are
  // read, internally), trailing garbage before "endobj", a duplicate key,
  // a nesting deeper than 64, a malformed token.
  bool object(Ref ref, Value& out, std::string& why) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The file's pages in page order, from the catalog's /Pages. false and a
// reason on any doubt: a node or page that is not an indirect dictionary, a
// node without /Type /Pages or a leaf without /Type /Page, a kid met twice
// (a loop or a shared page), /Kids not an array of references, a tree deeper
// than 256, a /Count that disagrees with the leaves below.
// `nowAndThen`, when given, is called after every few thousand nodes read (a
// caller lets the system take back the file's pages there).
bool readPages(const File& file, std::vector<Ref>& pages, std::string& why,
               const std::function<void()>& nowAndThen = nullptr);
// The same, also giving each page's dictionary (read once for both).
bool readPages(const File& file, std::vector<Ref>& pages, std::vector<Value>& dictionaries, std::string& why);

// Finds the last "startxref" in the file's final 4096 bytes and the offset
// after it. false and a reason ("it has no startxref near its end", "its
// startxref points outside the file") otherwise.
bool findStartXref(std::string_view bytes, std::int64_t& offset, std::string& why);
// The same on the final bytes alone (`tail`; only its last 4096 count) of a
// file of `fileSize` bytes, for a caller that reads no more than its end.
bool findStartXref(std::string_view tail, std::int64_t fileSize, std::int64_t& offset, std::string& why);

}  // namespace host::pdf::light
