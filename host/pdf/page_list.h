// The pages of a document in page order, with the page handle the host gave
// each. Deleting a range is recorded and carried out at the next access that
// needs the pages after it, all recorded ranges in one pass: a command that
// deletes runs of pages from the end towards the start (as the empty-page
// deletion does) then costs in proportion to the document once, not once per
// run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <utility>
#include <vector>

namespace host::pdf {

class PageList {
 public:
  PageList& operator=(std::vector<QPDFObjectHandle> pages) {
    pages_ = std::move(pages);
    ids_.clear();
    qpdf_ = nullptr;
    records_.clear();
    pending_.clear();
    pendingCount_ = 0;
    return *this;
  }
  // The pages by number, each handle made when it is first asked for: a
  // handle is an entry of qpdf's object cache, which a command that only
  // reads pages' records (held_pages.h) never needs.
  void assign(QPDF* qpdf, std::vector<QPDFObjGen> ids) {
    qpdf_ = qpdf;
    ids_ = std::move(ids);
    pages_.assign(ids_.size(), QPDFObjectHandle());
    records_.clear();
    pending_.clear();
    pendingCount_ = 0;
  }
  std::size_t size() const { return pages_.size() - pendingCount_; }
  bool empty() const { return size() == 0; }
  QPDFObjectHandle& operator[](std::size_t i) {
    settle(i);
    return handle(i);
  }
  // The object number of page i, without making its handle; (0, 0) for a
  // page that is a direct dictionary.
  QPDFObjGen idOf(std::size_t i) {
    settle(i);
    if (!ids_.empty()) return ids_[i];
    return pages_[i].isIndirect() ? pages_[i].getObjGen() : QPDFObjGen();
  }
  // The page handle of a page, 0 before its first acquire.
  std::uint32_t& recordOf(std::size_t i) {
    settle(i);
    if (records_.size() != pages_.size()) records_.resize(pages_.size(), 0);
    return records_[i];
  }
  // Every page, in order (carries out what is pending).
  std::vector<QPDFObjectHandle>& all() {
    compact();
    for (std::size_t i = 0; i < pages_.size(); ++i) handle(i);
    return pages_;
  }
  std::vector<QPDFObjectHandle>::iterator begin() { return all().begin(); }
  std::vector<QPDFObjectHandle>::iterator end() { return all().end(); }
  // Takes pages first to first + count - 1 out of the list.
  void erase(std::size_t first, std::size_t count) {
    if (count == 0) return;
    // A range at or above a pending one is in the numbering after it: settle first.
    if (!pending_.empty() && first + count > pending_.back().first) compact();
    pending_.push_back({first, count});
    pendingCount_ += count;
  }

 private:
  // Index i is valid as it stands when it lies below every pending range.
  void settle(std::size_t i) {
    if (!pending_.empty() && i >= pending_.back().first) compact();
  }
  void compact() {
    if (pending_.empty()) return;
    // Pending ranges go downwards and none overlaps a later one's numbering.
    std::vector<bool> gone(pages_.size(), false);
    for (const auto& [first, count] : pending_)
      for (std::size_t k = first; k < first + count && k < gone.size(); ++k) gone[k] = true;
    std::size_t out = 0;
    bool records = records_.size() == pages_.size();
    bool ids = !ids_.empty();
    for (std::size_t k = 0; k < pages_.size(); ++k) {
      if (gone[k]) continue;
      if (out != k) {
        pages_[out] = std::move(pages_[k]);
        if (records) records_[out] = records_[k];
        if (ids) ids_[out] = ids_[k];
      }
      ++out;
    }
    pages_.resize(out);
    if (records) records_.resize(out);
    if (ids) ids_.resize(out);
    pending_.clear();
    pendingCount_ = 0;
  }

  QPDFObjectHandle& handle(std::size_t i) {
    if (!pages_[i].isInitialized() && qpdf_ != nullptr) pages_[i] = qpdf_->getObject(ids_[i]);
    return pages_[i];
  }

  std::vector<QPDFObjectHandle> pages_;  // uninitialized until made, when ids_ holds the numbers
  std::vector<QPDFObjGen> ids_;          // empty when every handle was given
  QPDF* qpdf_ = nullptr;
  std::vector<std::uint32_t> records_;
  std::vector<std::pair<std::size_t, std::size_t>> pending_;  // first, count; each below the one before
  std::size_t pendingCount_ = 0;
};

}  // namespace host::pdf
