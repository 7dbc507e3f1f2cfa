// A set of object numbers and generations, in the order std::set would keep
// them, held as one bit a number for generation 0 below kBitLimit and as a
// std::set for the rest. A command that changes every page of a large
// document puts 100,000 objects in such a set: a tree node each cost 48
// bytes, a bit costs an eighth of a byte of every number up to the highest.
// Internal to host/pdf.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <qpdf/QPDFObjGen.hh>
#include <set>
#include <vector>

namespace host::pdf {

class ObjectSet {
 public:
  // Numbers up to this many bits (2 MB) go into the bits; a damaged file
  // may name far higher ones.
  static constexpr std::size_t kBitLimit = std::size_t{1} << 24;

  std::size_t size() const { return bitCount_ + rest_.size(); }
  bool empty() const { return size() == 0; }
  std::size_t count(QPDFObjGen og) const {
    if (inBits(og)) {
      auto n = static_cast<std::size_t>(og.getObj());
      return n < bits_.size() && bits_[n] ? 1 : 0;
    }
    return rest_.count(og);
  }
  void insert(QPDFObjGen og) {
    if (!inBits(og)) {
      rest_.insert(og);
      return;
    }
    auto n = static_cast<std::size_t>(og.getObj());
    if (n >= bits_.size()) bits_.resize(std::max(n + 1, bits_.size() * 2), false);
    if (!bits_[n]) {
      bits_[n] = true;
      ++bitCount_;
    }
  }
  void erase(QPDFObjGen og) {
    if (!inBits(og)) {
      rest_.erase(og);
      return;
    }
    auto n = static_cast<std::size_t>(og.getObj());
    if (n < bits_.size() && bits_[n]) {
      bits_[n] = false;
      --bitCount_;
    }
  }

  // Walks both parts side by side, in order of number, then generation.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = QPDFObjGen;
    using difference_type = std::ptrdiff_t;
    using pointer = const QPDFObjGen*;
    using reference = QPDFObjGen;

    const_iterator(const ObjectSet* s, std::size_t bit, std::set<QPDFObjGen>::const_iterator rest)
        : s_(s), bit_(bit), rest_(rest) {
      skip();
    }
    QPDFObjGen operator*() const { return fromBits() ? QPDFObjGen(static_cast<int>(bit_), 0) : *rest_; }
    const_iterator& operator++() {
      if (fromBits())
        ++bit_;
      else
        ++rest_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& o) const { return bit_ == o.bit_ && rest_ == o.rest_; }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

   private:
    void skip() {
      while (bit_ < s_->bits_.size() && !s_->bits_[bit_]) ++bit_;
    }
    // Whether the next is the bits' (number N, generation 0 comes before
    // any N of a later generation in the rest, and after every lower number).
    bool fromBits() const {
      if (bit_ >= s_->bits_.size()) return false;
      if (rest_ == s_->rest_.end()) return true;
      return QPDFObjGen(static_cast<int>(bit_), 0) < *rest_;
    }

    const ObjectSet* s_;
    std::size_t bit_;
    std::set<QPDFObjGen>::const_iterator rest_;
  };
  const_iterator begin() const { return const_iterator(this, 0, rest_.begin()); }
  const_iterator end() const { return const_iterator(this, bits_.size(), rest_.end()); }

 private:
  static bool inBits(QPDFObjGen og) {
    return og.getGen() == 0 && og.getObj() >= 0 && static_cast<std::size_t>(og.getObj()) < kBitLimit;
  }

  std::vector<bool> bits_;
  std::size_t bitCount_ = 0;
  std::set<QPDFObjGen> rest_;
};

}  // namespace host::pdf
