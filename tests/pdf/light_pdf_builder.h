// Writes small PDF files section by section, for the light reader's tests:
// loose objects, object streams, cross-reference tables, streams (with or
// without a PNG predictor) and hybrid sections, each update pointing back at
// the one before it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

class LightPdf {
 public:
  std::string bytes = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";

  // "id gen obj body endobj", listed in the next section.
  void loose(int id, const std::string& body, int gen = 0) {
    pending_[id] = Entry{1, static_cast<std::int64_t>(bytes.size()), gen};
    bytes += std::to_string(id) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
  }

  // An object stream `id` holding the objects, compressed.
  void objectStream(int id, const std::vector<std::pair<int, std::string>>& objects) {
    std::string head, body;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      head += std::to_string(objects[i].first) + " " + std::to_string(body.size()) + " ";
      body += objects[i].second + "\n";
      pending_[objects[i].first] = Entry{2, id, static_cast<int>(i)};
    }
    std::string data = deflate(head + body);
    loose(id, "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(head.size()) +
                  " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                  "\nendstream");
  }

  // A free entry in the next section.
  void free(int id, int nextGen = 1) { pending_[id] = Entry{0, 0, nextGen}; }

  // Ends a section with a table; returns its offset. `trailer` goes into
  // the trailer dictionary (with /Size and /Prev added).
  std::int64_t table(const std::string& trailer = "/Root 1 0 R", const std::string& extraTrailer = "") {
    auto at = static_cast<std::int64_t>(bytes.size());
    if (prev_ < 0) pending_[0] = Entry{0, 0, 65535};
    bytes += "xref\n";
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto end = it;
      int next = it->first;
      while (end != pending_.end() && end->first == next) ++end, ++next;
      bytes += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
      for (; it != end; ++it) {
        char line[21];
        std::snprintf(line, sizeof line, "%010lld %05d %c\r\n", static_cast<long long>(it->second.f1),
                      it->second.f2, it->second.type == 1 ? 'n' : 'f');
        bytes += line;
      }
    }
    finish(at, "trailer\n<< " + trailer + sizePrev() + " " + extraTrailer + " >>\n");
    return at;
  }

  // Ends a section with a cross-reference stream (object `id`); returns its
  // offset. With `predictor`, rows are PNG "Up" filtered (/Predictor 12).
  std::int64_t stream(int id, bool predictor, const std::string& trailer = "/Root 1 0 R", bool endFile = true) {
    auto at = static_cast<std::int64_t>(bytes.size());
    if (prev_ < 0) pending_[0] = Entry{0, 0, 65535};
    pending_[id] = Entry{1, at, 0};
    std::string rows, index;
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto end = it;
      int next = it->first;
      while (end != pending_.end() && end->first == next) ++end, ++next;
      index += std::to_string(it->first) + " " + std::to_string(next - it->first) + " ";
      for (; it != end; ++it) {
        std::string row(1, static_cast<char>(it->second.type));
        for (int k = 3; k >= 0; --k) row += static_cast<char>((it->second.f1 >> (8 * k)) & 0xff);
        row += static_cast<char>((it->second.f2 >> 8) & 0xff);
        row += static_cast<char>(it->second.f2 & 0xff);
        rows += row;
      }
    }
    std::string parms;
    if (predictor) {
      std::string filtered, previous(7, '\0');
      for (std::size_t r = 0; r < rows.size(); r += 7) {
        filtered += '\x02';
        for (std::size_t k = 0; k < 7; ++k) filtered += static_cast<char>(rows[r + k] - previous[k]);
        previous = rows.substr(r, 7);
      }
      rows = filtered;
      parms = " /DecodeParms << /Predictor 12 /Columns 7 >>";
    }
    std::string data = deflate(rows);
    std::string sp = endFile ? sizePrev() : " /Size " + std::to_string(highest_ + 1);
    std::string dict = "<< /Type /XRef /W [1 4 2] /Index [" + index + "] " + trailer + sp +
                       " /Filter /FlateDecode" + parms + " /Length " + std::to_string(data.size()) + " >>";
    std::string object = std::to_string(id) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
    if (endFile) {
      finish(at, object);
    } else {
      bytes += object;
      pending_.clear();
    }
    return at;
  }

  // Ends a hybrid section: the objects in object streams go into a
  // cross-reference stream (object `streamId`) the table's /XRefStm names;
  // the table lists the loose objects and the stream.
  std::int64_t hybrid(int streamId, const std::string& trailer = "/Root 1 0 R") {
    std::map<int, Entry> inStreams, rest;
    for (const auto& [id, e] : pending_) (e.type == 2 ? inStreams : rest)[id] = e;
    int highest = pending_.empty() ? 0 : pending_.rbegin()->first;
    highest_ = std::max({highest_, highest, streamId});
    pending_ = inStreams;
    std::int64_t saved = prev_;
    prev_ = 1;  // no entry 0 and no /Prev in the stream
    std::int64_t streamAt = stream(streamId, false, "", false);
    prev_ = saved;
    pending_ = rest;
    pending_[streamId] = Entry{1, streamAt, 0};
    // As hybrid writers do, the table lists the packed objects as free.
    for (const auto& [id, e] : inStreams)
      if (id != streamId) pending_[id] = Entry{0, 0, 0};
    return table(trailer, "/XRefStm " + std::to_string(streamAt));
  }

  // Points the last startxref somewhere else.
  void pointStartXrefAt(std::int64_t offset) {
    std::size_t at = bytes.rfind("startxref\n");
    bytes = bytes.substr(0, at) + "startxref\n" + std::to_string(offset) + "\n%%EOF\n";
  }

  // Gives an object of the next section another index in its object stream.
  void setIndex(int id, int index) { pending_[id].f2 = index; }

  std::int64_t lastSection() const { return prev_; }
  // /Prev of the next section (instead of the last section's offset).
  void setPrev(std::int64_t offset) { prev_ = offset; }
  // The /Size the next section writes (instead of one past the highest).
  void setSize(int size) { size_ = size; }

  static std::string deflate(const std::string& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
             static_cast<uLong>(in.size()));
    out.resize(n);
    return out;
  }

 private:
  struct Entry {
    int type = 1;
    std::int64_t f1 = 0;
    int f2 = 0;
  };

  std::string sizePrev() {
    int highest = pending_.empty() ? 0 : pending_.rbegin()->first;
    highest_ = std::max(highest_, highest);
    std::string s = " /Size " + std::to_string(size_ >= 0 ? size_ : highest_ + 1);
    if (prev_ > 0) s += " /Prev " + std::to_string(prev_);
    return s;
  }
  void finish(std::int64_t at, const std::string& tail) {
    bytes += tail + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    pending_.clear();
    prev_ = at;
    size_ = -1;
  }

  std::map<int, Entry> pending_;
  std::int64_t prev_ = -1;
  int highest_ = 0;
  int size_ = -1;
};

// Catalog 1, page tree 2, page 3 naming object 4 under `key` (written
// after it as is: "/X 4 0 R", "/Annots [4 0 R]"), then `text` as object 4,
// loose or in an object stream.
inline std::string oneObjectFile(const std::string& text, bool packed, const std::string& key) {
  LightPdf p;
  p.loose(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.loose(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.loose(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + key + " >>");
  if (packed) {
    p.objectStream(5, {{4, text}});
    p.stream(6, false);
  } else {
    p.loose(4, text);
    p.table();
  }
  return p.bytes;
}

}  // namespace qmtest
