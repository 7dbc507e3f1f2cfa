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
//
// The same call runs a batch: several inputs with --out-dir or
// --replace-input, each in a process of its own with its own host (--jobs at
// once), a summary at the end. --dry-run runs the command in full and
// reports, per page, what the host's record of the run says it changed, then
// saves nothing and writes no report file (the plug-in's report files go to a
// scratch folder that is removed). --json gives the outcome of each file as
// one JSON object on standard output.
#pragma once

#include <functional>
#include <string>

#include "host/core/host.h"
#include "hostapi/types.h"
#include "tool/commands.h"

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
  // Runs after the document is opened, before `before`: work the tool has
  // the host do first (number --renumber). Returns an empty text, or why the
  // document cannot be run.
  std::function<std::string(host::Host&, hostapi::Document)> prepare;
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

// The input and output of the document in hand (for hooks that name them).
const std::string& currentInput();
const std::string& currentOutput();

// Calls an entry of the host's tables through its slot, as a plug-in does:
// logged and checked by the host's wrapper, raising on a host error. Only in
// code the host runs under a frame of its own (DocumentCommand::prepare via
// Host::runCommand), holding nothing with a destructor.
template <hostapi::EntryId Id>
typename hostapi::EntrySignature<Id>::type hostEntry(host::Host& h) {
  const hostapi::EntryInfo& info = hostapi::entryInfo(Id);
  return reinterpret_cast<typename hostapi::EntrySignature<Id>::type>(h.tables().table(info.table)[info.number]);
}

// One line "quillmark: ..." on standard error; returns status.
int fail(const std::string& line, int status = 1);
// One line "quillmark: note: ..." on standard error.
void note(const std::string& line);

}  // namespace tool
