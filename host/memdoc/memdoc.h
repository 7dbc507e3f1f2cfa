// Documents held in memory: pages, annotations and low-level objects, with
// the PDModel and Cos entries the commands use, and no PDF library. Built on
// every platform the host core builds on, so that the same document cases run
// against the linked plug-in and against the module file under Windows.
//
// Every value is an object of the document's store with a number of its own
// (its handle is {number, 0}); a document built by a test names its values by
// those numbers. Annotations are the dictionaries a page's /Annots array
// holds; an entry of that array that is not a dictionary gives an annotation
// that is not valid.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::memdoc {

struct Object {
  hostapi::CosType type = hostapi::kCosNull;
  std::int32_t number = 0;  // integer, fixed (16.16) or boolean
  std::string bytes;        // name (without '/'), string, or a stream's data
  // Dictionary, or a stream's dictionary: key (without '/') and value number, in order.
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  std::vector<std::uint32_t> items;  // array
  bool undecodable = false;          // a stream whose data cannot be decoded
};

// A document as a test builds it, before it is opened.
class Builder {
 public:
  std::uint32_t name(const std::string& text);
  std::uint32_t string(const std::string& bytes);
  std::uint32_t integer(std::int32_t value);
  std::uint32_t array(std::vector<std::uint32_t> items);
  std::uint32_t rect(const hostapi::FixedRect& r);  // [left bottom right top] of fixed numbers
  std::uint32_t dict(std::vector<std::pair<std::string, std::uint32_t>> keys);
  std::uint32_t stream(const std::string& data, bool undecodable = false);
  // Adds a key to a dictionary made before.
  void put(std::uint32_t dict, const std::string& key, std::uint32_t value);

  // A page of that box at the end; returns its index.
  int page(const hostapi::FixedRect& box);
  // Adds an entry (an annotation dictionary, or any other value) to a page's /Annots.
  void annot(int page, std::uint32_t value);
  // An annotation dictionary: /Type /Annot, the subtype, the rectangle, and
  // the title, contents and rich text when not empty; added to the page.
  std::uint32_t annot(int page, const std::string& subtype, const hostapi::FixedRect& rect,
                      const std::string& title = std::string(), const std::string& contents = std::string(),
                      const std::string& richText = std::string());

  std::string path;  // the host path of the file it stands for
  bool isProtected = false;

 private:
  friend class Layer;
  std::uint32_t add(Object o);
  std::deque<Object> objects_;         // number - 1; a deque, so references stay valid
  std::vector<std::uint32_t> pages_;   // the page dictionaries, in order
};

class Layer : public DocumentLayer {
 public:
  struct Doc {
    std::uint32_t serial = 0;
    std::string path;
    bool isProtected = false;
    std::deque<Object> objects;
    std::vector<std::uint32_t> pages;
  };
  struct PageRec {
    Doc* doc = nullptr;
    std::uint32_t object = 0;  // the page dictionary
    int holds = 0;
  };

  int heldPages() const override { return held_; }

  hostapi::Document open(Builder&& builder);
  void close(hostapi::Document doc);
  Doc& doc(hostapi::Document handle);  // throws HostError(kErrBadHandle)
  Doc& current();                      // the document opened last
  Object& object(Doc& d, std::uint32_t number);
  Object& object(hostapi::CosObj obj) { return object(current(), obj.id); }
  std::uint32_t add(Doc& d, Object o);
  hostapi::Page acquire(Doc& d, std::int32_t index);
  void release(hostapi::Page page);
  PageRec& held(hostapi::Page page);  // throws HostError(kErrBadHandle) unless held

 private:
  std::vector<std::unique_ptr<Doc>> docs_;  // serial - 1; null once closed
  std::vector<PageRec> pages_;              // page handle - 1
  int held_ = 0;
};

// Installs an empty layer on the host and registers its entries; returns it.
Layer& install(Host& host);
Layer& layer(Host& host);  // throws HostError(kErrGeneral) when not installed

// Opens the document and the active view on it, showing the page given.
hostapi::Document openWithView(Host& host, Builder&& builder, std::int32_t page = 0);

// The document as text: each page with its box and every entry of its
// /Annots, each annotation dictionary with its keys in order.
std::string dump(Host& host, hostapi::Document doc);

}  // namespace host::memdoc
