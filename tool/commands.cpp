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

// The line for what CLI11 could not place: an argument before the command
// or a word that names none, or an option the command does not take.
// Empty when everything was placed.
std::string unplaced(CLI::App& app) {
  std::vector<std::string> before = app.remaining();
  if (!before.empty()) {
    const std::string& first = before.front();
    if (first[0] == '-')
      return "unknown option " + first.substr(0, first.find('=')) +
             "; options come after the command: quillmark COMMAND [options] (see quillmark help)";
    return "unknown command '" + first + "' (see quillmark help)";
  }
  for (CLI::App* cmd : app.get_subcommands()) {
    std::vector<std::string> extra = cmd->remaining();
    if (extra.empty()) continue;
    const std::string& first = extra.front();
    const std::string& name = cmd->get_name();
    if (first.size() > 1 && first[0] == '-')
      return "unknown option " + first.substr(0, first.find('=')) + " for " + name + " (see quillmark help " + name +
             ")";
    return name + " takes no argument " + first + " (see quillmark help " + name + ")";
  }
  return std::string();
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

  // What CLI11 cannot place is kept, to be named in the tool's own words.
  app.allow_extras();
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) sub->allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RequiredError& e) {
    if (app.get_subcommands().empty()) {
      std::string line = unplaced(app);
      return usageError(!line.empty() ? line
                                      : "a command is needed: quillmark COMMAND [options] FILES (commands: " +
                                            commandNames(app) + "; see quillmark help)");
    }
    return usageError(std::string(e.what()) + " (see quillmark help " + app.get_subcommands().front()->get_name() +
                      ")");
  } catch (const CLI::ParseError& e) {
    if (std::string line = unplaced(app); !line.empty()) return usageError(line);
    std::string command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name();
    return usageError(std::string(e.what()) + " (see quillmark help" + (command.empty() ? "" : " " + command) + ")");
  }
  if (std::string line = unplaced(app); !line.empty()) return usageError(line);
  return action ? action() : 2;
}

}  // namespace tool
