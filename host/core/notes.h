// Note alerts the plug-in shows: kept in order, and echoed to standard error
// when the controls ask for it (the tool shows them that way).
#pragma once

#include <string>
#include <vector>

namespace host {

struct Controls;

class Notes {
 public:
  explicit Notes(const Controls& controls) : controls_(controls) {}
  void show(const std::string& text);
  const std::vector<std::string>& shown() const { return shown_; }
  void clear() { shown_.clear(); }

 private:
  const Controls& controls_;
  std::vector<std::string> shown_;
};

}  // namespace host
