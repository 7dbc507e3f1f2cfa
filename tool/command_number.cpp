// quillmark number: choose Advanced > Numbering > set through the host's menu
// on the document, and save.
#include <CLI/CLI.hpp>

#include "tool/commands.h"
#include "tool/runner.h"

namespace tool {

void addNumberCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand(
      "number", "Stamp every page with \"page/count\" at its top left through the menu item Numbering > set, and save");
  addCommonOptions(cmd, options, kHostDir | kModule | kPassword | kPage | kReplaceInput);
  cmd->add_option("files", options.files, "INPUT.pdf [OUTPUT.pdf]")->expected(1, 2);
  cmd->callback([&] {
    action = [&] {
      DocumentCommand number;
      number.name = "numbering";
      number.menuItem = "ADBE:set";
      return runOnDocument(options, number);
    };
  });
}

}  // namespace tool
