// quillmark menu: load the plug-in and print the host's menu bar.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/core/host.h"
#include "tool/commands.h"

namespace tool {

namespace {

// Starts a host with the plug-in in it, prints the menu tree as the host then holds it and shuts
// the host down. Parsing only stores the action that does this.
int runMenu(const CommonOptions& options) {
  host::Controls controls;
  controls.echoNotes = true;
  host::Host h(controls);
  host::LoadResult r = startPlugin(h, options);
  // A failed load is only reported: the tree is still printed and the exit code stays 0.
  if (!r.ok()) std::fprintf(stderr, "quillmark: the plug-in did not finish loading; it has no commands\n");
  std::fputs(h.menus().tree().c_str(), stdout);
  h.shutdown();
  return 0;
}

}  // namespace

void addMenuCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand("menu", "Load the plug-in and print the host's menu bar as a tree");
  addOptions(cmd, options, kMenu);
  setExample(cmd, "quillmark menu --module ./Quillmark.api", "prints the menu bar with the module's Numbering submenu");
  cmd->callback([&] { action = [&] { return runMenu(options); }; });
}

}  // namespace tool
