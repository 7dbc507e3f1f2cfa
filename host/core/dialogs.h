// The host's dialogs: the file-open dialog, answered by a script (a path, or
// cancel) and recording what it was shown.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/entries.h"

namespace host {

class Host;

// One file-open dialog as the host showed it, read from the plug-in's records.
struct ShownOpenDialog {
  std::uint32_t recordSize = 0;
  bool zeroFieldsZero = true;        // every field the record leaves unnamed held zero
  std::optional<std::string> title;  // the title text's bytes; none for a null title
  struct FileKind {
    std::string extension;
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
  };
  struct Filter {
    std::optional<std::string> description;
    std::vector<FileKind> kinds;
  };
  std::vector<Filter> filters;
  // Which optional outputs the caller asked for.
  bool fileSysOut = false;
  bool pathCountOut = false;
  bool filterIndexOut = false;
};

class Dialogs {
 public:
  // The next answer of the open dialog: a path, or nullopt for cancel. With
  // no answer left the dialog is cancelled, as by a user closing it.
  void answerOpen(std::optional<std::string> answer) { answers_.push_back(std::move(answer)); }
  // Shows the dialog: records it and takes the next answer. Returns the
  // chosen paths' list (the host's, alive as long as the host), or null.
  const hostapi::Path* showOpen(ShownOpenDialog shown);
  const std::vector<ShownOpenDialog>& openShown() const { return shown_; }
  int shown() const { return static_cast<int>(shown_.size()); }
  // The text of a path the dialog handed out, or null for any other handle.
  const std::string* pathText(hostapi::Path path) const;

 private:
  std::deque<std::optional<std::string>> answers_;
  std::vector<ShownOpenDialog> shown_;
  std::deque<std::string> paths_;                 // what each path handle points to
  std::deque<std::vector<hostapi::Path>> lists_;  // the lists handed out
};

// Registers the dialog entries.
void installDialogEntries(Host& host);

}  // namespace host
