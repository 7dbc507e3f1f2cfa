// A tool-facing read of a document's pages and annotations, outside any
// command: for what the tool says about a run and for the annotation
// listing. Reads only; raises nothing and notes no misuse.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "hostapi/types.h"

namespace host::pdf {

// One entry of a page's /Annots array, as the file holds it.
struct AnnotEntry {
  std::int32_t page = 0;   // from 1
  std::int32_t index = 0;  // its place in the page's /Annots, from 0
  // Whether the entry is an annotation dictionary; when not, `notAnnotation`
  // says what it is ("null", "an integer", "a reference to a missing
  // object") and the fields below are empty.
  bool annotation = true;
  std::string notAnnotation;
  int object = 0;             // object number; 0 for a direct dictionary
  std::string subtype;        // without the slash; empty when it has none
  std::string title;          // /T as UTF-8
  std::string contents;       // /Contents as UTF-8
  std::string contentsBytes;  // /Contents as its bytes
  bool hasRect = false;
  std::array<double, 4> rect{};  // /Rect as written: left, bottom, right, top
  bool hasRichText = false;
  std::string richText;  // /RC as its bytes: a string's, or a stream's decoded data
  bool richTextIsStream = false;
  bool richTextUnreadable = false;  // an /RC stream whose data cannot be decoded
};
// Every entry of every page's /Annots, page by page. Without `richText`
// the /RC of each is not read (a quicker read of titles and contents). A
// page whose /Annots cannot be read lists none.
std::vector<AnnotEntry> listAnnotations(Host& host, hostapi::Document doc, bool richText = true);
// The same, each entry handed to `visit` as it is read, none kept.
void forEachAnnotation(Host& host, hostapi::Document doc, bool richText,
                       const std::function<void(const AnnotEntry&)>& visit);

// The annotations the host created since the document was opened that
// their page lists (found by their /P), without their rich text or
// rectangle (hasRect is false): what a run
// added, read without the document's other annotations; each handed to
// `visit` as it is read, none kept.
void forEachCreatedAnnotation(Host& host, hostapi::Document doc, const std::function<void(const AnnotEntry&)>& visit);

// The rich text the host gives the annotation when a command sets its
// contents to `contents` (bytes): a FreeText's string /RC follows its
// contents. False when the rich text stays as it is.
bool richTextAfterContents(const AnnotEntry& annot, const std::string& contents, std::string& richText);

}  // namespace host::pdf
