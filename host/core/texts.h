// Text objects the plug-in creates and destroys, counted while alive. The
// entries arrive with the open dialog.
#pragma once

namespace host {

class Texts {
 public:
  int live() const { return live_; }

 private:
  int live_ = 0;
};

}  // namespace host
