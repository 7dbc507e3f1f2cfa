// Command-line parsing and the commands.
#include "tool/commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <stdexcept>

#include "host/core/host.h"
#include "tool/linked_plugin.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace tool {

namespace {

// Adds the options of CommonOptions that a command takes.
void addHostOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_option("--host-dir", o.hostDir, "Folder that stands for the host application's folder");
  cmd->add_option("--module", o.module, "Load this module file instead of the built-in plug-in");
}

int runMenu(const CommonOptions& options) {
  host::Controls controls;
  controls.echoNotes = true;
  host::Host h(controls);
  host::LoadResult r = startPlugin(h, options);
  if (!r.ok()) std::fprintf(stderr, "quillmark: the plug-in did not finish loading; it has no commands\n");
  std::fputs(h.menuTree().c_str(), stdout);
  h.shutdown();
  return 0;
}

}  // namespace

host::LoadResult startPlugin(host::Host& h, const CommonOptions& options) {
  if (!options.module.empty()) return h.loadModuleFile(options.module);
  return h.loadStatic(linkedPlugin());
}

int run(int argc, char** argv) {
  CLI::App app{"Quillmark: stamps page numbers and rewrites annotations of PDF documents, "
               "through the plug-in's own host tables.",
               "quillmark"};
  app.set_version_flag("--version", std::string("quillmark ") + QM_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);

  CommonOptions options;
  CLI::App* menu = app.add_subcommand("menu", "Load the plug-in and print the host's menu bar as a tree");
  addHostOptions(menu, options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quillmark: %s (see quillmark --help)\n", e.what());
    return 2;
  }

  if (menu->parsed()) return runMenu(options);
  return 2;
}

}  // namespace tool
