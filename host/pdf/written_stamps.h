// Held stamps during a full save. qpdf's writer needs every stamp as a qpdf
// object (about 1.5 KB each), and keeps every object it reads until the
// document goes; a stamp's record is a tenth of that. The writer writes a
// stamp's annotation before its appearance stream, and never reads it
// again: so once the appearance's data is asked for, the annotation is made
// the record it was again (its number an indirect null), and the memory of
// stamps already written is free for the rest of the write. After the save
// the document is as an update would leave it: the stamps held, each with
// the appearance the save drew. Internal to host/pdf.
#pragma once

#include <deque>
#include <functional>
#include <qpdf/QPDFObjGen.hh>
#include <utility>
#include <vector>

#include "host/pdf/held_stamps.h"

namespace host::pdf {

struct Doc;

class WrittenStamps {
 public:
  // Notes the stamps held now: before they are made objects for the writer.
  explicit WrittenStamps(Doc& d);
  ~WrittenStamps();
  WrittenStamps(const WrittenStamps&) = delete;
  WrittenStamps& operator=(const WrittenStamps&) = delete;

  // After the appearances are built: each noted stamp is released once its
  // appearance is written.
  void watch();
  // After the write (or its failure): the released stamps are held again.
  // Raises only what running out of memory raises; they are then made
  // objects again instead, so no stamp is lost.
  void finish();

 private:
  void written(QPDFObjGen stream);
  // Stamps are released as soon as the writer reads the data of their
  // page's content stream, which it writes after them (watchContents).
  void watchContents();
  void read(long long offset);
  void release(std::pair<int, int>& entry);

  Doc& d_;
  // The numbers of the stamps held before the save, in order.
  std::vector<int> noted_;
  // Their appearances' numbers, each with the stamp's, by appearance; the
  // stamp's negated once it is released.
  std::vector<std::pair<int, int>> byStream_;
  std::deque<HeldStamp> records_;  // of the released ones, as they were written
  bool watching_ = false;
  // The content streams of their pages, by where they lie in the file, and
  // the stamps of each (the stream's number, the place in byStream_).
  struct Contents {
    long long from, to;
    int stream;  // 0 once read
  };
  std::vector<Contents> contents_;
  std::vector<std::pair<int, std::size_t>> stampsOf_;
  bool watchingReads_ = false;
};

// Calls `written` with the number of each appearance stream whose data the
// writer has taken; an empty function stops it. Nothing when the document
// has no appearances (appearance.cpp).
void watchAppearanceWrites(Doc& d, std::function<void(QPDFObjGen)> written);

}  // namespace host::pdf
