// The command runner: everything a document command of the tool does around
// the plug-in's own work. It checks the target, opens the document, starts
// the host with the plug-in, shows the page, runs the command (a menu item
// or a command procedure), asks the host whether a host error stopped it,
// saves with progress when the command writes, and reports. A command of
// the tool is a DocumentCommand and one call.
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
};

// Runs the command on the document the options name; returns the exit status.
int runOnDocument(const CommonOptions& options, const DocumentCommand& command);

// One line "quillmark: ..." on standard error; returns status.
int fail(const std::string& line, int status = 1);

}  // namespace tool
