// quillmark export-contents: run the contents export command procedure on
// the document, which writes the plain text of every annotation's rich text
// to the contents list beside it; say where, or that nothing was written. No
// PDF is written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/core/host.h"
#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"
#include "tool/commands.h"
#include "tool/runner.h"

namespace tool {

namespace {

const char kExportHelp[] =
    "Write the plain text of every annotation's rich text (/RC), page by page under \"Page = P, No = N\" headings, "
    "to INPUT_annot_contens.txt beside the input (UTF-16); writes no PDF";
// Says where the contents list went, or why there is none (the report step
// then fails the run when it could not be created).
StepResult reportWhereItWent(Run& run) {
  const std::vector<std::string> written = run.host->files().openedFiles();
  for (const std::string& path : written) std::printf("contents list written to %s\n", path.c_str());
  const std::vector<std::string>& notes = run.outcome.notes;
  bool refused = !run.host->files().refusedFiles().empty() ||
                 std::find(notes.begin(), notes.end(), kCannotCreateReportAlert) != notes.end();
  if (written.empty())
    std::printf(refused ? "no contents list written: it could not be created\n"
                        : "no contents list written: no annotation has rich text with text in it\n");
  if (std::fflush(stdout) != 0) return stopRun("the contents list's path could not be printed");
  return {};
}

}  // namespace

void addExportCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand("export-contents", kExportHelp);
  addOptions(cmd, options, kExportContents);
  cmd->add_option("files", options.files, "INPUT.pdf")->expected(1);
  setExample(cmd, "quillmark export-contents plan.pdf",
             "writes the text of plan.pdf's annotations to plan_annot_contens.txt");
  cmd->callback([&] {
    action = [&] {
      DocumentCommand exportContents;
      exportContents.name = "contents export";
      exportContents.procedure = &F_Export_annot;
      exportContents.writes = false;
      // It reads each annotation's rich text once, from the file's bytes
      // where it can: none needs to be handed to qpdf at open.
      exportContents.readsFewAnnotations = true;
      exportContents.reportSuffix = kContentsListSuffix;
      exportContents.report = &reportWhereItWent;
      return runOnDocument(options, exportContents);
    };
  });
}

}  // namespace tool
