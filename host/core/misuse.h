// Misuse the host noticed: releasing what is not held, popping no frame,
// closing a bracket that is not open. Recorded, never fatal; every test's
// teardown expects none.
#pragma once

#include <string>
#include <vector>

namespace host {

class Misuse {
 public:
  // Called when a host ends with misuse nobody read: a test program sets
  // it to fail the test that caused it, so a fixture without its own check
  // still sees it.
  using UnreadHandler = void (*)(const std::vector<std::string>& seen);
  static void setUnreadHandler(UnreadHandler handler) { unreadHandler() = handler; }
  static UnreadHandler& unreadHandler() {
    static UnreadHandler handler = nullptr;
    return handler;
  }

  void note(std::string what) {
    seen_.push_back(std::move(what));
    read_ = false;
  }
  // Reading what was noted (seen, none) counts as a check; count does not.
  const std::vector<std::string>& seen() const {
    read_ = true;
    return seen_;
  }
  bool none() const {
    read_ = true;
    return seen_.empty();
  }
  int count() const { return static_cast<int>(seen_.size()); }
  bool unread() const { return !read_ && !seen_.empty(); }
  void clear() { seen_.clear(); }

 private:
  std::vector<std::string> seen_;
  mutable bool read_ = false;
};

}  // namespace host
