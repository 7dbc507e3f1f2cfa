// Command-line parsing shared by every command: the common options, help and
// its examples, and plain lines for every usage error.
#include "tool/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "plugin/fontchange/fontchange.h"
#include "tool/linked_plugin.h"
#include "winapi/controls.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace tool {

namespace {

// What the profile calls read of a settings file (winapi/profile.cpp reads
// at most this much).
constexpr long long kSettingsReadLimit = 1ll << 20;

// Help with usage lines that name the files: a positional shows its
// description ("INPUT.pdf [OUTPUT.pdf]") where CLI11 would show "[files(1x)]".
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    label("SUBCOMMAND", "COMMAND");
    label("SUBCOMMANDS", "COMMANDS");
    label("Subcommands", "Commands");
  }
  std::string make_option_usage(const CLI::Option* opt) const override {
    if (opt->get_positional() && !opt->get_description().empty()) return opt->get_description();
    return CLI::Formatter::make_option_usage(opt);
  }
};

// --page: a page number from 1, said plainly when it is not one.
std::string checkPage(std::string& text) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || v < 1 || v > INT_MAX)
    return "must be a page number from 1 up (got " + text + ")";
  return std::string();
}

// --jobs: a count from 1.
std::string checkJobs(std::string& text) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || v < 1 || v > 4096)
    return "must be a number of documents from 1 to 4096 (got " + text + ")";
  return std::string();
}

bool isNumber(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return false;
  return s.find_first_not_of("0123456789.", 1) == std::string::npos;
}

// The command the arguments name, or null.
CLI::App* findCommand(CLI::App& app, const std::string& name) {
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

std::string commandNames(CLI::App& app) {
  std::string names;
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    names += (names.empty() ? "" : ", ") + sub->get_name();
  return names;
}

int usageError(const std::string& line) {
  std::fprintf(stderr, "quillmark: %s\n", line.c_str());
  return 2;
}

// Usage errors that CLI11 would word misleadingly, found before it parses:
// no command, an option before the command, an unknown option of a command.
// Returns 0 when the command line may be parsed.
int precheck(CLI::App& app, int argc, char** argv) {
  if (argc < 2)
    return usageError("a command is needed: quillmark COMMAND [options] FILES (commands: " + commandNames(app) +
                      "; see quillmark help)");
  std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "--version") return 0;
  if (first[0] == '-')
    return usageError("unknown option " + first + "; options come after the command: quillmark COMMAND [options] " +
                      "(see quillmark help)");
  CLI::App* cmd = findCommand(app, first);
  if (cmd == nullptr) return usageError("unknown command '" + first + "' (see quillmark help)");
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || isNumber(arg)) continue;
    std::string name = arg.substr(0, arg.find('='));
    if (name == "-h" || name == "--help") continue;
    if (cmd->get_option_no_throw(name) == nullptr)
      return usageError("unknown option " + name + " for " + first + " (see quillmark help " + first + ")");
  }
  return 0;
}

int runHelp(CLI::App& app, const std::string& command) {
  if (command.empty()) {
    // app.help() would show the help command's own help, it being the one parsed.
    std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
    return 0;
  }
  CLI::App* cmd = findCommand(app, command);
  if (cmd == nullptr) return usageError("unknown command '" + command + "' (see quillmark help)");
  std::fputs(cmd->help("quillmark").c_str(), stdout);
  return 0;
}

}  // namespace

void addCommonOptions(CLI::App* cmd, CommonOptions& o, unsigned which) {
  if (which & kHostDir)
    cmd->add_option("--host-dir", o.hostDir,
                    "Folder that stands for the host application's (settings are read from "
                    "DIR/plug_ins/Quillmark/ChangeFontSettings.ini); default: the folder of this program")
        ->type_name("DIR");
  if (which & kModule)
    cmd->add_option("--module", o.module, "Load this module file (a path) instead of the built-in plug-in")
        ->type_name("FILE");
  if (which & kPassword)
    cmd->add_option("--password", o.password,
                    "Password of an encrypted document (the owner's, to change one that forbids it)")
        ->type_name("TEXT");
  if (which & kPage)
    cmd->add_option("--page", o.page,
                    "Page the host's view shows when the command starts, from 1 (default 1); the document "
                    "must have it")
        ->type_name("N")
        ->check(CLI::Validator(checkPage, ""));
  if (which & kReplaceInput) {
    cmd->add_flag("--replace-input", o.replaceInput, "Save over the input file (atomically) instead of OUTPUT.pdf");
    CLI::Option* incremental = cmd->add_flag(
        "--incremental", o.incremental,
        "Append the changes to the input's bytes as an update, so signatures stay valid (the default for a signed "
        "document)");
    CLI::Option* full = cmd->add_flag("--full-save", o.fullSave,
                                      "Write the whole document anew, even a signed one (its signatures "
                                      "then no longer verify)");
    incremental->excludes(full);
    CLI::Option* outDir =
        cmd->add_option("--out-dir", o.outDir,
                        "Take every file named as an input and save each under its own name in DIR (a batch run)")
            ->type_name("DIR");
    outDir->excludes(cmd->get_option("--replace-input"));
    cmd->add_option("--jobs", o.jobs,
                    "Documents of a batch run at once, each in a process of its own (default: one per core)")
        ->type_name("N")
        ->check(CLI::Validator(checkJobs, ""));
    cmd->add_flag("--dry-run", o.dryRun,
                  "Run the command in full but save nothing and write no report file; print per page what it "
                  "would add, change, remove or delete");
    cmd->add_flag("--json", o.json, "Print the outcome of every file as one JSON object a line on standard output");
  }
}

void setExample(CLI::App* cmd, const std::string& commandLine, const std::string& whatItDoes) {
  cmd->footer("Example:\n  " + commandLine + "\n      " + whatItDoes);
}

SettingsFile inspectSettingsFile() {
  SettingsFile s;
  char path[kSettingsPathSize];
  if (!Get_changefont_setting_path(path, sizeof path)) return s;
  s.path = path;
  struct stat info;
  if (::stat(path, &info) != 0) {
    if (errno != ENOENT) {
      s.exists = true;
      s.problem = std::string("cannot be read: ") + std::strerror(errno);
    }
    return s;
  }
  s.exists = true;
  if (!S_ISREG(info.st_mode)) {
    s.problem = std::string("is ") + host::pdf::fileKind(info.st_mode) + "; it must be a regular file";
    return s;
  }
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    s.problem = std::string("exists but cannot be read: ") + std::strerror(errno);
    return s;
  }
  ::close(fd);
  s.larger = info.st_size > kSettingsReadLimit;
  return s;
}

std::string settingsLimitNote(const std::string& path) {
  return "the settings file " + path + " is larger than 1 MB; only its first 1 MB is read";
}

host::LoadResult startPlugin(host::Host& h, const CommonOptions& options) {
  if (!options.hostDir.empty()) winapi::setHostFolder(options.hostDir);
  if (!options.module.empty()) {
    // A module is a file named by its path, never searched for on the
    // library path ("Quillmark.api" is the one in the current folder).
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(options.module, ec);
    return h.loadModuleFile(ec ? options.module : file.string());
  }
  return h.loadStatic(linkedPlugin());
}

int run(int argc, char** argv) {
  CLI::App app{
      "Quillmark: stamps page numbers on PDF documents and rewrites their annotations, "
      "running the plug-in inside a stand-in host.",
      "quillmark"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", std::string("quillmark ") + QM_VERSION);
  app.require_subcommand(1);

  CommonOptions options;
  Action action;
  addNumberCommand(app, options, action);
  addChangeFontCommand(app, options, action);
  addExportCommand(app, options, action);
  addPageCommands(app, options, action);
  addAnnotsCommand(app, options, action);
  addMenuCommand(app, options, action);
  addSettingsCommand(app, options, action);

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "Show the commands, or one command's options and an example");
  help->add_option("command", helpTopic, "[COMMAND]");
  setExample(help, "quillmark help number", "shows the options of number and how to run it");
  help->callback([&] { action = [&] { return runHelp(app, helpTopic); }; });

  // The runner says plainly how many files a command takes; CLI11 would
  // word a count it does not expect as "At Most 2 required but received 3".
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    if (CLI::Option* files = sub->get_option_no_throw("files"); files != nullptr && files->get_positional())
      files->expected(0, -1);

  // Set after the commands are added, which would inherit it.
  app.footer("Run quillmark help COMMAND (or quillmark COMMAND --help) for a command's options and an example.");
  // A command that gave no example of its own shows the plainest run of it.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    if (sub->get_footer().empty()) {
      const CLI::Option* files = sub->get_option_no_throw("files");
      std::string name = "quillmark " + sub->get_name();
      if (files == nullptr)
        setExample(sub, name, "runs " + sub->get_name() + " with the built-in plug-in");
      else if (files->get_description().find("OUTPUT") != std::string::npos)
        setExample(sub, name + " in.pdf out.pdf",
                   "runs " + sub->get_name() + " on in.pdf and saves the result as out.pdf");
      else
        setExample(sub, name + " in.pdf", "runs " + sub->get_name() + " on in.pdf");
    }

  if (int status = precheck(app, argc, argv)) return status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string command = argc > 1 ? argv[1] : "";
    return usageError(std::string(e.what()) + " (see quillmark help" + (command.empty() ? "" : " " + command) + ")");
  }
  return action ? action() : 2;
}

}  // namespace tool
