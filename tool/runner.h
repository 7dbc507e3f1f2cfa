// The command runner: everything a document command of the tool does around
// the plug-in's own work. Before any work it checks the files: the input is
// a regular file it may read (and write, for --replace-input), the output's
// folder exists and may be written, an output that exists is a regular file
// it may write (a link to one is followed; a dangling link is refused), and
// the settings file, for a command that reads it, is a regular file. Then it
// opens the document, refuses to change one whose permissions forbid changing
// annotations, starts the host with the plug-in, shows the page, runs the
// command (a menu item or a command procedure), asks the host whether a host
// error stopped it, saves with progress when the command writes (nothing
// stays behind after a signal), and reports. A command of the tool is a
// DocumentCommand and one call.
#pragma once

#include <functional>
#include <string>

#include "hostapi/types.h"
#include "tool/commands.h"

namespace host {
class Host;
}

namespace tool {

struct DocumentCommand {
  const char* name = "";  // for messages: "the numbering stopped on an error"
  // The language-independent name of its menu item, chosen through the
  // host's menu; or null, and then `procedure` is called the way the host
  // calls an execute procedure (only the built-in plug-in has those).
  const char* menuItem = nullptr;
  hostapi::ExecuteProc procedure = nullptr;
  bool writes = true;  // saves the document afterwards
  // Runs after the command when it did not stop: prints what it made.
  std::function<void(host::Host&, hostapi::Document)> report;
  // Runs after the document is opened, before the command: to note what the
  // document held before (see `verdict`).
  std::function<void(host::Host&, hostapi::Document)> before;
  // Runs last, after the save when the command writes: notes on what the
  // command did or failed to do, and the exit status (0 when all is well).
  std::function<int(host::Host&, hostapi::Document)> verdict;
  // The command reads the font change's settings file: the runner checks it
  // before any work (only a regular file it may read; a note when it is larger
  // than the part the profile calls read).
  bool readsSettings = false;
};

// Runs the command on the document the options name; returns the exit status.
int runOnDocument(const CommonOptions& options, const DocumentCommand& command);

// One line "quillmark: ..." on standard error; returns status.
int fail(const std::string& line, int status = 1);
// One line "quillmark: note: ..." on standard error.
void note(const std::string& line);

}  // namespace tool
