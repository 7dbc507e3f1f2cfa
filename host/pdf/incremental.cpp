// The incremental save.
#include "host/pdf/incremental.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <set>
#include <string>
#include <vector>

#include "host/core/errors.h"
#include "host/pdf/light_file.h"
#include "host/pdf/light_pages.h"
#include "host/pdf/light_qpdf.h"

namespace host::pdf {

namespace {

// How much of the end the search for the last startxref reads.
constexpr std::size_t kTailWindow = 4096;
constexpr std::size_t kCopyBlock = 1 << 16;

// The input's newest cross-reference section.
struct Source {
  long long size = 0;
  long long lastXref = -1;
  bool xrefStream = false;
  bool endsWithLineEnd = true;
};

bool readAt(int fd, char* buffer, std::size_t length, long long offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Finds the last startxref of the file and what it points at; false with a
// reason when the file's end is not one an update can follow.
bool readSource(int fd, Source& s, std::string& why) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  s.size = static_cast<long long>(info.st_size);
  std::size_t window = static_cast<std::size_t>(std::min<long long>(s.size, kTailWindow));
  std::string tail(window, '\0');
  if (!readAt(fd, tail.data(), window, s.size - static_cast<long long>(window))) {
    why = "its end cannot be read";
    return false;
  }
  s.endsWithLineEnd = !tail.empty() && (tail.back() == '\n' || tail.back() == '\r');
  std::int64_t offset = 0;
  if (!light::findStartXref(tail, s.size, offset, why)) return false;
  s.lastXref = offset;
  char head[32] = {};
  std::size_t n = static_cast<std::size_t>(std::min<long long>(sizeof head - 1, s.size - offset));
  if (!readAt(fd, head, n, offset)) {
    why = "its cross-reference section cannot be read";
    return false;
  }
  const char* c = head;
  while (*c == ' ' || *c == '\r' || *c == '\n' || *c == '\t') ++c;
  if (std::strncmp(c, "xref", 4) == 0) return true;
  int obj = 0, gen = 0;
  char word[4] = {};
  if (std::sscanf(c, "%d %d %3s", &obj, &gen, word) == 3 && std::strcmp(word, "obj") == 0) {
    s.xrefStream = true;
    return true;
  }
  why = "its startxref does not point at a cross-reference section";
  return false;
}

// A 16-byte identifier made from bytes, two running 64-bit hashes: the same
// update of the same file gets the same /ID, and a different update another.
class Identifier {
 public:
  void add(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      auto ch = static_cast<unsigned char>(data[i]);
      a_ = (a_ ^ ch) * 1099511628211ULL;
      b_ = (b_ ^ ch) * 0x100000001B3ULL + 0x9E37ULL;
    }
  }
  void add(const std::string& text) { add(text.data(), text.size()); }
  std::string bytes() const {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((a_ >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i) out += static_cast<char>((b_ >> (8 * i)) & 0xFF);
    return out;
  }

 private:
  std::uint64_t a_ = 1469598103934665603ULL;
  std::uint64_t b_ = 0x9E3779B97F4A7C15ULL;
};

// Bytes counted as they go out, so each object's offset is known.
class Counter {
 public:
  explicit Counter(CheckedFile& out) : out_(out) {}
  void put(const std::string& text) { put(text.data(), text.size()); }
  void put(const char* data, std::size_t length) {
    out_.write(reinterpret_cast<const unsigned char*>(data), length);
    at_ += static_cast<long long>(length);
    if (digesting_) digest_.add(data, length);
  }
  // What is written from now on goes into the update's identifier.
  void startDigest() { digesting_ = true; }
  Identifier& digest() { return digest_; }
  long long at() const { return at_; }
  void startAt(long long offset) { at_ = offset; }

 private:
  CheckedFile& out_;
  long long at_ = 0;
  bool digesting_ = false;
  Identifier digest_;
};

// 24 bytes: an update of 100,000 stamps has 300,000 of them.
struct Entry {
  Entry() = default;
  Entry(int id_, int gen_, bool free_, long long offset_, int stream_ = 0)
      : offset(offset_),
        id(id_),
        stream(stream_),
        gen(static_cast<std::uint16_t>(std::min(gen_, 65535))),
        free(free_) {}
  long long offset = 0;  // of a free entry: the number of the next free object
  int id = 0;
  int stream = 0;           // the object stream that holds it (then gen is its index there), or 0
  std::uint32_t added = 0;  // the order it was added in (Entries)
  std::uint16_t gen = 0;    // as the section writes it, at most 65535
  bool free = false;
};

// The update's cross-reference entries: added as objects go out, in any
// order, and put in order of number once. A vector, not a map: an update of
// 100,000 stamps has 300,000 entries, a map node for each cost 72 bytes.
class Entries {
 public:
  void reserve(std::size_t n) { list_.reserve(n); }
  void add(const Entry& e) {
    sorted_ = sorted_ && (list_.empty() || list_.back().id < e.id);
    list_.push_back(e);
    list_.back().added = static_cast<std::uint32_t>(list_.size());
  }
  // In order of number; of two entries for one number, the one added last.
  std::vector<Entry>& sorted() {
    if (!sorted_) {
      // In place: a sort by number and order added, then the last of each number kept.
      std::sort(list_.begin(), list_.end(),
                [](const Entry& a, const Entry& b) { return a.id != b.id ? a.id < b.id : a.added < b.added; });
      std::size_t kept = 0;
      for (std::size_t i = 0; i < list_.size(); ++i) {
        if (kept > 0 && list_[kept - 1].id == list_[i].id)
          list_[kept - 1] = list_[i];
        else
          list_[kept++] = list_[i];
      }
      list_.resize(kept);
      sorted_ = true;
    }
    return list_;
  }
  bool has(int id) {
    const std::vector<Entry>& list = sorted();
    auto at = std::lower_bound(list.begin(), list.end(), id, [](const Entry& e, int key) { return e.id < key; });
    return at != list.end() && at->id == id;
  }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<Entry> list_;
  bool sorted_ = true;
};

// Objects that go into object streams of the update: with a cross-reference
// stream, every dictionary and other non-stream object of generation 0 that
// the update writes is packed, so that an update costs its compressed size.
constexpr std::size_t kPerObjectStream = 200;

class Packer {
 public:
  // Streams are numbered from `first` up: above every object the update
  // and the file hold.
  Packer(Counter& c, Entries& entries, int first) : c_(c), entries_(entries), next_(first) {}
  // Objects go out a stream at a time, as soon as one is full, so that an
  // update of many objects never holds all their text at once. `before`
  // runs before a stream is written (the separation from the file's bytes).
  void add(int id, std::string text, const std::function<void()>& before) {
    objects_.push_back({id, std::move(text)});
    if (objects_.size() == kPerObjectStream) flush(before);
  }
  void flush(const std::function<void()>& before) {
    if (objects_.empty()) return;
    before();
    std::string head, body;
    int self = next_++;
    for (std::size_t k = 0; k < objects_.size(); ++k) {
      head += std::to_string(objects_[k].first) + " " + std::to_string(body.size()) + " ";
      body += objects_[k].second;
      body += '\n';
      entries_.add(Entry{objects_[k].first, static_cast<int>(k), false, 0, self});
    }
    head.back() = '\n';
    Pl_Buffer buffer("object stream");
    Pl_Flate flate("object stream", &buffer, Pl_Flate::a_deflate);
    std::string data = head + body;
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    std::shared_ptr<Buffer> packed = buffer.getBufferSharedPointer();
    entries_.add(Entry{self, 0, false, c_.at()});
    c_.put(std::to_string(self) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(objects_.size()) + " /First " +
           std::to_string(head.size()) + " /Filter /FlateDecode /Length " + std::to_string(packed->getSize()) +
           " >>\nstream\n");
    c_.put(reinterpret_cast<const char*>(packed->getBuffer()), packed->getSize());
    c_.put("\nendstream\nendobj\n");
    objects_.clear();
  }

 private:
  Counter& c_;
  Entries& entries_;
  int next_;
  std::vector<std::pair<int, std::string>> objects_;
};

std::string identifierOf(const std::string& text) {
  Identifier id;
  id.add(text);
  return id.bytes();
}

void putValue(std::string& out, QPDFObjectHandle v);

// A dictionary key as qpdf prints it: a name of letters, digits and the
// other characters that need no escape stands as it is; any other is left
// to qpdf's printer (which makes an object for it).
void putKey(std::string& out, const std::string& key) {
  bool plain = key.size() > 1 && key[0] == '/';
  for (std::size_t i = 1; plain && i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    plain = c > 32 && c < 127 && std::strchr("#()<>[]{}/%", c) == nullptr;
  }
  if (plain)
    out += key;
  else
    out += QPDFObjectHandle::newName(key).unparse();
}

// An object's own content, printed as qpdf prints it, except that references
// inside it are printed as they are, not resolved: qpdf's printer resolves
// every value it meets (to leave out nulls), which reads each object the
// changed ones name. A reference to a missing object stays as it was.
void putContent(std::string& out, QPDFObjectHandle v) {
  if (v.isArray()) {
    out += "[ ";
    for (const QPDFObjectHandle& item : v.getArrayAsVector()) {
      putValue(out, item);
      out += ' ';
    }
    out += ']';
  } else if (v.isDictionary()) {
    out += "<< ";
    for (const auto& [key, value] : v.getDictAsMap()) {
      QPDFObjectHandle item = value;
      // A direct null is no entry; an indirect one is kept as the reference.
      if (!item.isIndirect() && item.isNull()) continue;
      putKey(out, key);
      out += ' ';
      putValue(out, item);
      out += ' ';
    }
    out += ">>";
  } else {
    out += v.unparseResolved();
  }
}

void putValue(std::string& out, QPDFObjectHandle v) {
  if (v.isIndirect()) {
    QPDFObjGen og = v.getObjGen();
    out += std::to_string(og.getObj());
    out += ' ';
    out += std::to_string(og.getGen());
    out += " R";
  } else {
    putContent(out, v);
  }
}

// A held stamp as putContent prints the dictionary it stands for
// (stampDictionary), without making it: keys in order, values as qpdf
// prints them.
void putHeldStamp(std::string& out, Doc& d, const HeldStamp& s) {
  out += "<< ";
  if (s.appearance != 0) out += "/AP << /N " + std::to_string(s.appearance) + " 0 R >> ";
  if (s.hasContents) {
    out += "/Contents ";
    out += QPDFObjectHandle::newString(s.contents).unparseResolved();
    out += ' ';
  }
  auto put = [&](const char* key, const QPDFObjectHandle& value) {
    if (!value.isInitialized()) return;
    out += key;
    putValue(out, value);
    out += ' ';
  };
  put("/DA ", s.da);
  put("/F ", s.flags);
  out += "/P " + std::to_string(s.page.getObj()) + " " + std::to_string(s.page.getGen()) + " R /Rect ";
  putValue(out, sharedArrayFromRect(d, s.rect));
  out += " /Subtype /FreeText ";
  put("/T ", s.title);
  out += "/Type /Annot >>";
}

void writeObject(Counter& c, QPDFObjectHandle obj, int id, int gen) {
  std::string text = std::to_string(id) + " " + std::to_string(gen) + " obj\n";
  if (obj.isStream()) {
    std::shared_ptr<Buffer> data = obj.getRawStreamData();
    QPDFObjectHandle dict = obj.getDict().shallowCopy();
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data->getSize())));
    putContent(text, dict);
    text += "\nstream\n";
    c.put(text);
    c.put(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    c.put("\nendstream\nendobj\n");
  } else {
    putContent(text, obj);
    text += "\nendobj\n";
    c.put(text);
  }
}

// Gathers what a stream data provider writes.
class Gather : public Pipeline {
 public:
  explicit Gather(std::string& out) : Pipeline("stream data", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t length) override {
    out_.append(reinterpret_cast<const char*>(data), length);
  }
  void finish() override {}

 private:
  std::string& out_;
};

// A stream the host made for the update (Doc::hostStreams), its data from
// the document's provider.
void writeHostStream(Counter& c, Doc& d, QPDFObjectHandle dict, int id) {
  std::string data;
  Gather gather(data);
  d.hostStreamData->provideStreamData(QPDFObjGen(id, 0), &gather);
  std::string text = std::to_string(id) + " 0 obj\n";
  QPDFObjectHandle length = keyOf(dict, "/Length");
  if (length.isInteger() && length.getIntValue() == static_cast<long long>(data.size())) {
    putContent(text, dict);
  } else {
    QPDFObjectHandle own = dict.shallowCopy();
    own.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    putContent(text, own);
  }
  text += "\nstream\n";
  c.put(text);
  c.put(data);
  c.put("\nendstream\nendobj\n");
}

// Groups of consecutive object numbers: "start count" pairs.
std::vector<std::pair<int, int>> subsections(const std::vector<Entry>& entries) {
  std::vector<std::pair<int, int>> out;
  for (const Entry& e : entries) {
    if (!out.empty() && out.back().first + out.back().second == e.id)
      ++out.back().second;
    else
      out.push_back({e.id, 1});
  }
  return out;
}

// The objects an update must write again, unchanged, because it frees an
// object that an object stream of the file holds. A reader that needs one
// object of a stream reads all of them, and qpdf then takes the freed one
// for damage ("unexpected xref entry type"). With every other object of
// that stream written anew, no reader of the newest revision opens the
// stream again.
std::set<QPDFObjGen> streamMatesOfFreed(Doc& d) {
  std::set<QPDFObjGen> out;
  std::set<int> streams;
  const std::map<QPDFObjGen, QPDFXRefEntry>& table = d.qpdf->getXRefTable();
  for (const QPDFObjGen& og : d.changes.freed) {
    auto at = table.find(og);
    if (at != table.end() && at->second.getType() == 2) streams.insert(at->second.getObjStreamNumber());
  }
  if (streams.empty()) return out;
  for (const auto& [og, entry] : table)
    if (entry.getType() == 2 && streams.count(entry.getObjStreamNumber()) && !d.changes.freed.count(og) &&
        !d.changes.changed.count(og))
      out.insert(og);
  return out;
}

// Changed held pages (held_pages.h), printed as the file holds them with the
// /Annots their records say, read again from the file's bytes (RereadFile).
class HeldPagePrinter {
 public:
  HeldPagePrinter(Doc& d, int fd) {
    for (std::size_t i = 0; i < d.heldPages.size() && i < d.pages.size(); ++i)
      if (d.heldPages[i].held && d.heldPages[i].changed) pages_.push_back({d.pages.idOf(i), &d.heldPages[i]});
    if (pages_.empty()) return;
    std::sort(pages_.begin(), pages_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    file_ = std::make_unique<RereadFile>(fd);
    if (!file_->ok()) throw HostError(kErrDamaged, "cannot read " + d.path + " again");
  }

  // The changed held page of that number, or a null handle.
  QPDFObjectHandle changed(QPDFObjGen og) {
    auto at = std::lower_bound(pages_.begin(), pages_.end(), og,
                               [](const auto& p, const QPDFObjGen& key) { return p.first < key; });
    if (at == pages_.end() || at->first != og) return QPDFObjectHandle();
    std::string why;
    light::Value value;
    if (!file_->value(og, value, why))
      throw HostError(kErrDamaged, "cannot read page object " + std::to_string(og.getObj()) + " again: " + why);
    QPDFObjectHandle page = file_->object(value);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (const QPDFObjGen& item : at->second->annots) annots.appendItem(file_->scratch().getObject(item));
    page.replaceKey("/Annots", annots);
    return page;
  }

 private:
  std::vector<std::pair<QPDFObjGen, HeldPage*>> pages_;
  std::unique_ptr<RereadFile> file_;
};

}  // namespace

bool incrementalPossible(Doc& d, std::string& why) {
  if (d.encrypted) {
    why = "the document is encrypted, and an update would have to encrypt what it adds";
    return false;
  }
  if (d.repaired) {
    why = "qpdf had to repair the file, so its offsets cannot be trusted";
    return false;
  }
  return true;
}

void writeIncremental(Doc& d, CheckedFile& out) {
  int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HostError(kErrFileOpen, "cannot read " + d.path + " again: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0 || static_cast<long long>(info.st_size) != d.fileSize ||
      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec != d.fileModified)
    throw HostError(kErrFileOpen, d.path + " changed since it was opened; an update cannot follow it");
  Source source;
  std::string why;
  if (!readSource(fd, source, why)) throw HostError(kErrDamaged, "cannot add an update to " + d.path + ": " + why);

  // The input's bytes, as they are.
  Counter c(out);
  std::vector<char> block(kCopyBlock);
  for (long long at = 0; at < source.size;) {
    std::size_t n = static_cast<std::size_t>(std::min<long long>(kCopyBlock, source.size - at));
    if (!readAt(fd, block.data(), n, at))
      throw HostError(kErrFileOpen, "cannot read " + d.path + " again: " + std::strerror(errno ? errno : EIO));
    c.put(block.data(), n);
    at += static_cast<long long>(n);
  }
  // Changed objects of the file, then the new ones.
  c.startDigest();
  Entries entries;
  bool separated = source.endsWithLineEnd;
  auto separate = [&] {
    if (!separated) c.put("\n");
    separated = true;
  };
  // Object streams are numbered after every object the update and the file
  // hold: the host's new objects lie below nextObject, the file's below its
  // /Size and its highest entry.
  int firstPacker = std::max(d.nextObject, d.lastFileObject + 1);
  QPDFObjectHandle fileSize = keyOf(d.qpdf->getTrailer(), "/Size");
  if (fileSize.isInteger() && fileSize.getIntValue() > firstPacker && fileSize.getIntValue() < 0x7FFFFFFF)
    firstPacker = static_cast<int>(fileSize.getIntValue());
  for (const QPDFObjGen& og : d.changes.freed) firstPacker = std::max(firstPacker, og.getObj() + 1);
  for (const QPDFObjGen& og : d.changes.changed) firstPacker = std::max(firstPacker, og.getObj() + 1);
  Packer packer(c, entries, firstPacker);
  // Streams cannot go into an object stream, nor objects of a later generation.
  auto pack = [&](QPDFObjectHandle obj, int id, int gen) {
    if (!source.xrefStream || gen != 0 || obj.isStream()) return false;
    std::string text;
    putContent(text, obj);
    packer.add(id, std::move(text), separate);
    return true;
  };
  // The changed objects and the stream mates of freed ones, in order of
  // number, walked side by side rather than copied into one set.
  std::set<QPDFObjGen> mates = streamMatesOfFreed(d);
  const ObjectSet& changed = d.changes.changed;
  int reused = d.nextObject - d.lastFileObject;
  // Read the file's cross-reference sections again before the entries take
  // their room: what that read holds for a while is gone by then.
  HeldPagePrinter heldPages(d, fd);
  entries.reserve(changed.size() + mates.size() + d.changes.freed.size() +
                  static_cast<std::size_t>(std::max(reused, 0)) +
                  (changed.size() + static_cast<std::size_t>(std::max(reused, 0))) / kPerObjectStream + 3);
  auto nextChanged = changed.begin();
  auto nextMate = mates.begin();
  while (nextChanged != changed.end() || nextMate != mates.end()) {
    bool fromChanged = nextMate == mates.end() || (nextChanged != changed.end() && *nextChanged < *nextMate);
    QPDFObjGen og = fromChanged ? *nextChanged++ : *nextMate++;
    QPDFObjectHandle obj = heldPages.changed(og);
    if (!obj.isInitialized()) obj = d.qpdf->getObject(og);
    if (obj.isNull()) continue;
    if (pack(obj, og.getObj(), og.getGen())) continue;
    separate();
    Entry e{og.getObj(), og.getGen(), false, c.at()};
    writeObject(c, obj, e.id, e.gen);
    entries.add(e);
  }
  for (int id = d.lastFileObject + 1; id < d.nextObject; ++id) {
    auto own = d.hostStreams.find(id);
    if (own != d.hostStreams.end() && d.hostStreamData) {
      separate();
      entries.add(Entry{id, 0, false, c.at()});
      writeHostStream(c, d, own->second, id);
      continue;
    }
    // A held stamp is written from its record (held_stamps.h).
    if (HeldStamp* held = d.stamps.find(id)) {
      std::string text;
      if (source.xrefStream) {
        putHeldStamp(text, d, *held);
        packer.add(id, std::move(text), separate);
        continue;
      }
      separate();
      entries.add(Entry{id, 0, false, c.at()});
      text = std::to_string(id) + " 0 obj\n";
      putHeldStamp(text, d, *held);
      text += "\nendobj\n";
      c.put(text);
      continue;
    }
    QPDFObjectHandle obj = d.qpdf->getObject(id, 0);
    if (obj.isNull()) continue;  // a number qpdf keeps for a missing reference
    if (pack(obj, id, 0)) continue;
    separate();
    Entry e{id, 0, false, c.at()};
    writeObject(c, obj, id, 0);
    entries.add(e);
  }
  packer.flush(separate);
  std::vector<Entry> freed;
  for (const QPDFObjGen& og : d.changes.freed)
    if (!entries.has(og.getObj())) freed.push_back(Entry{og.getObj(), og.getGen() + 1, true, 0});
  for (const Entry& e : freed) entries.add(e);

  // A run that changed nothing leaves the file as it was: an update without
  // entries would be a cross-reference section with nothing in it.
  if (entries.empty()) return;
  separate();
  // Object 0 heads the list of free objects, and each free entry names the
  // next. It also opens the section: readers take a table whose first
  // subsection does not start at 0 for a misnumbered one.
  int nextFree = 0;
  std::vector<Entry>& sorted = entries.sorted();
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
    if (it->free) {
      it->offset = nextFree;
      nextFree = it->id;
    }
  entries.add(Entry{0, 65535, true, nextFree});

  QPDFObjectHandle trailer = d.qpdf->getTrailer();
  long long size = 0;
  if (keyOf(trailer, "/Size").isInteger()) size = keyOf(trailer, "/Size").getIntValue();
  size = std::max<long long>(size, entries.sorted().back().id + 1);

  // The trailer's own keys: kept as they were, /ID with a new second element.
  std::string keys;
  for (const char* key : {"/Root", "/Info"}) {
    QPDFObjectHandle v = keyOf(trailer, key);
    if (!v.isNull()) keys += std::string(" ") + key + " " + v.unparse();
  }
  QPDFObjectHandle id = keyOf(trailer, "/ID");
  std::string first = id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString()
                          ? id.getArrayItem(0).getStringValue()
                          : identifierOf(d.path);
  Identifier newId = c.digest();
  newId.add(first + std::to_string(source.size));
  keys += " /ID [" + QPDFObjectHandle::newString(first).unparseBinary() + " " +
          QPDFObjectHandle::newString(newId.bytes()).unparseBinary() + "]";
  keys += " /Prev " + std::to_string(source.lastXref);

  long long xrefAt = c.at();
  if (!source.xrefStream) {
    const std::vector<Entry>& list = entries.sorted();
    c.put("xref\n");
    std::size_t k = 0;
    char line[32];
    for (auto [start, count] : subsections(list)) {
      c.put(std::to_string(start) + " " + std::to_string(count) + "\n");
      for (int i = 0; i < count; ++i, ++k) {
        const Entry& e = list[k];
        std::snprintf(line, sizeof line, "%010lld %05d %c\r\n", e.offset, static_cast<int>(e.gen), e.free ? 'f' : 'n');
        c.put(line, 20);
      }
    }
    c.put("trailer\n<< /Size " + std::to_string(size) + keys + " >>\n");
  } else {
    // The section is an object itself, numbered after every other.
    int self = static_cast<int>(size);
    entries.add(Entry{self, 0, false, xrefAt});
    const std::vector<Entry>& list = entries.sorted();
    int width = 1;
    for (long long max = std::max<long long>(xrefAt, self); max > 0xFF; max >>= 8) ++width;
    std::string data;
    for (const Entry& e : list) {
      data += static_cast<char>(e.free ? 0 : e.stream != 0 ? 2 : 1);
      long long v = e.stream != 0 ? e.stream : e.offset;
      for (int b = width - 1; b >= 0; --b) data += static_cast<char>((v >> (8 * b)) & 0xFF);
      int gen = e.gen;
      data += static_cast<char>((gen >> 8) & 0xFF);
      data += static_cast<char>(gen & 0xFF);
    }
    std::string index;
    for (auto [start, count] : subsections(list))
      index += (index.empty() ? "" : " ") + std::to_string(start) + " " + std::to_string(count);
    // Compressed as qpdf writes its own: each row as its difference from
    // the row above (the PNG "up" predictor), then Flate; consecutive
    // entries differ in a byte or two, so a row costs about a byte.
    const std::size_t row = static_cast<std::size_t>(1 + width + 2);
    std::string predicted;
    predicted.reserve(data.size() + data.size() / row);
    for (std::size_t at = 0; at < data.size(); at += row) {
      predicted += '\x02';
      for (std::size_t k = 0; k < row; ++k) {
        auto here = static_cast<unsigned char>(data[at + k]);
        auto above = at >= row ? static_cast<unsigned char>(data[at - row + k]) : 0;
        predicted += static_cast<char>(static_cast<unsigned char>(here - above));
      }
    }
    Pl_Buffer buffer("cross-reference stream");
    Pl_Flate flate("cross-reference stream", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(predicted.data()), predicted.size());
    flate.finish();
    std::shared_ptr<Buffer> packed = buffer.getBufferSharedPointer();
    c.put(std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + " /Index [" + index +
          "] /W [1 " + std::to_string(width) + " 2]" + keys + " /Filter /FlateDecode /DecodeParms << /Columns " +
          std::to_string(row) + " /Predictor 12 >> /Length " + std::to_string(packed->getSize()) + " >>\nstream\n");
    c.put(reinterpret_cast<const char*>(packed->getBuffer()), packed->getSize());
    c.put("\nendstream\nendobj\n");
  }
  c.put("startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n");
}

}  // namespace host::pdf
