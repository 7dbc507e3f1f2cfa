// The host's dialogs: the file-open dialog, answered by a script in tests,
// recording what it was shown. The entries arrive with the open dialog.
#pragma once

namespace host {

class Dialogs {
 public:
  int shown() const { return shown_; }

 private:
  int shown_ = 0;
};

}  // namespace host
