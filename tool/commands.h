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
  // How a writing command saves: by default in full, and incrementally for a
  // signed document; these ask for one kind.
  bool incremental = false;
  bool fullSave = false;
  // Batch runs, dry runs and data for scripts (the writing commands).
  std::string outDir;  // each input saved under its own name in this folder
  int jobs = 0;        // documents at once; 0: one per core
  bool dryRun = false;
  bool json = false;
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
