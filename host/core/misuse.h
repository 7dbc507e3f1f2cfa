// Misuse the host noticed: releasing what is not held, popping no frame,
// closing a bracket that is not open. Recorded, never fatal; every test's
// teardown expects none.
#pragma once

#include <string>
#include <vector>

namespace host {

class Misuse {
 public:
  void note(std::string what) { seen_.push_back(std::move(what)); }
  const std::vector<std::string>& seen() const { return seen_; }
  bool none() const { return seen_.empty(); }
  void clear() { seen_.clear(); }

 private:
  std::vector<std::string> seen_;
};

}  // namespace host
