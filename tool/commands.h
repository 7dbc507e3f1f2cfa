// The commands of the quillmark tool. Each command lives in a file of its own
// and adds itself to the parser through one add...Command function.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tool/options.h"

namespace CLI {
class App;
}
namespace host {
class Host;
struct LoadResult;
}  // namespace host

namespace tool {

// The options of a command: those of the one list that name it (options.h).
// addOptions(cmd, options, kNumber) adds them to the command's parser.

// The example a command's help shows, one command line with what it does:
// setExample(cmd, "quillmark number in.pdf out.pdf", "stamps every page of in.pdf into out.pdf").
// Every command gives one.
void setExample(CLI::App* cmd, const std::string& commandLine, const std::string& whatItDoes);

// The font change's settings file as the tool sees it before a run (after
// --host-dir took effect).
struct SettingsFile {
  std::string path;     // empty when no path can be formed
  bool exists = false;  // something is there
  std::string problem;  // why it cannot be read ("is a FIFO; ..."), empty when it can
  bool larger = false;  // larger than the part the profile calls read
};
SettingsFile inspectSettingsFile();
// The note for a settings file larger than what is read of it.
std::string settingsLimitNote(const std::string& path);

// What a parsed command runs; returns the exit status.
using Action = std::function<int()>;

// One per command; each adds its subcommand and, when it is parsed, sets action.
void addMenuCommand(CLI::App& app, CommonOptions& options, Action& action);
void addSettingsCommand(CLI::App& app, CommonOptions& options, Action& action);
void addNumberCommand(CLI::App& app, CommonOptions& options, Action& action);
void addChangeFontCommand(CLI::App& app, CommonOptions& options, Action& action);
void addExportCommand(CLI::App& app, CommonOptions& options, Action& action);
// remove-tagged, delete-unannotated-pages and open-dialog.
void addPageCommands(CLI::App& app, CommonOptions& options, Action& action);
void addAnnotsCommand(CLI::App& app, CommonOptions& options, Action& action);

// Parses the command line and runs the command; returns the exit status.
// Throws std::exception for failures the caller reports in one line.
int run(int argc, char** argv);

// Starts the host's plug-in: the module file when one is named, else the
// linked plug-in; a --host-dir given becomes the folder that stands for the
// host executable's. Throws when a module file cannot be loaded.
host::LoadResult startPlugin(host::Host& h, const CommonOptions& options);

}  // namespace tool
