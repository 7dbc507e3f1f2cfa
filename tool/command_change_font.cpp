// quillmark change-font: run the font change command procedure on the
// document and save; say where the error list was written.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "host/core/host.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/reports/reports.h"
#include "tool/commands.h"
#include "tool/runner.h"

namespace tool {

namespace {

// Hooks a subcommand into the CLI11 parser. Parsing the subcommand stores a closure in action and
// does no document work; when that closure is called later, it fills a DocumentCommand and hands
// it to runOnDocument, whose result becomes the action's result. The report step reads the run's
// host to learn which files were opened.
const char kChangeFontHelp[] =
    "Give every FreeText annotation the font of the settings file and grow its rectangle, or title it as a "
    "font or character error, and save. Settings are read from DIR/plug_ins/Quillmark/ChangeFontSettings.ini "
    "(DIR: --host-dir, default the folder of this program), section [global], keys: \"not change font 1\" to "
    "\"not change font 20\", \"check font 1\" to \"check font 20\", \"change font\" (default Arial), "
    "\"add Rect top\", \"add Rect right\", \"out change text\", \"out error text\" (1: on), \"title normal "
    "change\", \"title font error\", \"title character error\", \"title font and character error\". "
    "Changes and errors go to INPUT_font_change_error_list.txt beside the input (UTF-16).";

}  // namespace

void addChangeFontCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand("change-font", kChangeFontHelp);
  addOptions(cmd, options, kChangeFont);
  cmd->add_option("files", options.files, "INPUT.pdf [OUTPUT.pdf]")->expected(1, 2);
  setExample(
      cmd, "quillmark change-font --host-dir /tmp/qm-host plan.pdf plan-arial.pdf",
      "gives plan.pdf's FreeText annotations the font /tmp/qm-host/plug_ins/Quillmark/ChangeFontSettings.ini names");
  // Both lambdas capture by reference, so the caller's options and action must still exist when
  // the action runs; options is read then, after parsing has filled it in.
  cmd->callback([&] {
    action = [&] {
      DocumentCommand change;
      change.name = "font change";
      change.procedure = &Change_freetext_font;
      change.readsSettings = true;
      change.reportSuffix = kErrorListSuffix;
      // Each file the host opened gets a line on standard error; with none opened, nothing is
      // printed. The empty StepResult reports no failure.
      change.report = [](Run& run) {
        // A dry run writes its reports to a folder it removes.
        if (!run.options.dryRun)
          for (const std::string& path : run.host->files().openedFiles())
            std::fprintf(stderr, "quillmark: error list written to %s\n", path.c_str());
        return StepResult();
      };
      return runOnDocument(options, change);
    };
  });
}

}  // namespace tool
