// The commands of the quillmark tool. Each command lives in a file of its own
// and adds itself to the parser through one add...Command function.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}
namespace host {
class Host;
struct LoadResult;
}  // namespace host

namespace tool {

// Options every command takes where they make sense.
struct CommonOptions {
  std::string hostDir;   // folder that stands for the host executable's
  std::string module;    // a module file to load instead of the linked plug-in
  std::string password;  // for an encrypted document
  int page = 1;          // page the view shows (1-based)
  bool replaceInput = false;
  std::vector<std::string> files;  // the command's file names
};

// Which of the common options a command takes.
enum OptionSet : unsigned {
  kHostDir = 1u << 0,
  kModule = 1u << 1,
  kPassword = 1u << 2,
  kPage = 1u << 3,
  kReplaceInput = 1u << 4,
};
void addCommonOptions(CLI::App* cmd, CommonOptions& options, unsigned which);

// What a parsed command runs; returns the exit status.
using Action = std::function<int()>;

// One per command; each adds its subcommand and, when it is parsed, sets action.
void addMenuCommand(CLI::App& app, CommonOptions& options, Action& action);
void addSettingsCommand(CLI::App& app, CommonOptions& options, Action& action);
void addNumberCommand(CLI::App& app, CommonOptions& options, Action& action);
void addChangeFontCommand(CLI::App& app, CommonOptions& options, Action& action);

// Parses the command line and runs the command; returns the exit status.
// Throws std::exception for failures the caller reports in one line.
int run(int argc, char** argv);

// Starts the host's plug-in: the module file when one is named, else the
// linked plug-in; a --host-dir given becomes the folder that stands for the
// host executable's. Throws when a module file cannot be loaded.
host::LoadResult startPlugin(host::Host& h, const CommonOptions& options);

}  // namespace tool
