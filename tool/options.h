// The options of the quillmark tool, each declared once in one list: its
// name, its value, its help, the commands that take it and what it
// conflicts with. The list drives the parser (addOptions), the help (the
// parser prints what the list says), a batch's workers (they run with the
// options that shape one document's run, see workerOptions) and a test that
// the README names every option.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace tool {

// What the command line asked for; every option's value has a field here.
struct CommonOptions {
  std::string hostDir;   // folder that stands for the host executable's
  std::string module;    // a module file to load instead of the linked plug-in
  std::string password;  // for an encrypted document
  int page = 1;          // page the view shows (1-based)
  int codePage = 1252;   // the host's ANSI code page: what the plug-in's 8-bit texts are in
  bool replaceInput = false;
  // How a writing command saves: by default in full, and incrementally for a
  // signed document; these ask for one kind.
  bool incremental = false;
  bool fullSave = false;
  // Batch runs, dry runs and data for scripts.
  std::string outDir;  // each input saved under its own name in this folder
  int jobs = 0;        // documents at once; 0: one per core
  bool dryRun = false;
  bool json = false;
  bool renumber = false;           // number: take an earlier run's stamps off first
  bool check = false;              // settings: warn about what the reader takes silently
  std::string answer;              // open-dialog: what the user does in the dialog
  std::vector<std::string> files;  // the command's file names
};

// The tool's commands, as sets of them.
enum CommandBit : unsigned {
  kNumber = 1u << 0,
  kChangeFont = 1u << 1,
  kRemoveTagged = 1u << 2,
  kDeleteUnannotated = 1u << 3,
  kExportContents = 1u << 4,
  kAnnots = 1u << 5,
  kMenu = 1u << 6,
  kSettings = 1u << 7,
  kOpenDialog = 1u << 8,
};
// The commands that save a document.
constexpr unsigned kWritingCommands = kNumber | kChangeFont | kRemoveTagged | kDeleteUnannotated;

// A check of an option's text; returns why it is wrong, or "".
using OptionCheck = std::string (*)(const std::string& text);

struct OptionSpec {
  const char* name;   // "--password"
  const char* value;  // what its value is called in the help ("TEXT"), or null for a flag
  const char* help;
  unsigned commands;     // CommandBits of the commands that take it
  const char* excludes;  // an option it cannot be given with, or null
  // It shapes the run of one document, so each worker of a batch runs with
  // it; the others belong to the batch as a whole.
  bool perDocument;
  bool required;
  std::variant<std::string CommonOptions::*, int CommonOptions::*, bool CommonOptions::*> field;
  OptionCheck check;  // null: any value of the field's type
};

// Every option, in the order the help lists them.
const std::vector<OptionSpec>& optionList();

// Adds the options the command takes to its parser, their values going to `options`.
void addOptions(CLI::App* cmd, CommonOptions& options, CommandBit command);

// The options a batch's worker runs its one document with: the batch's
// options that shape one document's run; the others at their defaults.
CommonOptions workerOptions(const CommonOptions& options);

}  // namespace tool
