// Command-line parsing shared by every command.
#include "tool/commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <stdexcept>

#include "host/core/host.h"
#include "tool/linked_plugin.h"
#include "winapi/controls.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace tool {

void addCommonOptions(CLI::App* cmd, CommonOptions& o, unsigned which) {
  if (which & kHostDir)
    cmd->add_option("--host-dir", o.hostDir,
                    "Folder that stands for the host application's (settings are read from "
                    "DIR/plug_ins/Quillmark/ChangeFontSettings.ini); default: the folder of this program");
  if (which & kModule) cmd->add_option("--module", o.module, "Load this module file instead of the built-in plug-in");
  if (which & kPassword) cmd->add_option("--password", o.password, "Password of an encrypted document");
  if (which & kPage)
    cmd->add_option("--page", o.page, "Page the view shows, from 1 (default 1)")->check(CLI::PositiveNumber);
  if (which & kReplaceInput) cmd->add_flag("--replace-input", o.replaceInput, "Save over the input file (atomically)");
}

host::LoadResult startPlugin(host::Host& h, const CommonOptions& options) {
  if (!options.hostDir.empty()) winapi::setHostFolder(options.hostDir);
  if (!options.module.empty()) return h.loadModuleFile(options.module);
  return h.loadStatic(linkedPlugin());
}

int run(int argc, char** argv) {
  CLI::App app{
      "Quillmark: stamps page numbers on PDF documents and rewrites their annotations, "
      "running the plug-in inside a stand-in host.",
      "quillmark"};
  app.set_version_flag("--version", std::string("quillmark ") + QM_VERSION);
  app.require_subcommand(1);

  CommonOptions options;
  Action action;
  addNumberCommand(app, options, action);
  addChangeFontCommand(app, options, action);
  addMenuCommand(app, options, action);
  addSettingsCommand(app, options, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An unknown first word reads better as an unknown command.
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      known = known || (argc > 1 && sub->get_name() == argv[1]);
    if (argc > 1 && argv[1][0] != '-' && !known)
      std::fprintf(stderr, "quillmark: unknown command '%s' (see quillmark --help)\n", argv[1]);
    else
      std::fprintf(stderr, "quillmark: %s (see quillmark --help)\n", e.what());
    return 2;
  }
  return action ? action() : 2;
}

}  // namespace tool
