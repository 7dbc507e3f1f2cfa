// quillmark export-contents: run the contents export command procedure on
// the document, which writes the plain text of every annotation's rich text
// to the contents list beside it; say where, or that nothing was written. No
// PDF is written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/core/host.h"
#include "plugin/reports/reports.h"
#include "tool/commands.h"
#include "tool/runner.h"

namespace tool {

namespace {

const char kExportHelp[] =
    "Write the plain text of every annotation's rich text (/RC), page by page under \"Page = P, No = N\" headings, "
    "to INPUT_annot_contens.txt beside the input (UTF-16); writes no PDF";
const char kCannotCreate[] = "Failed to create check annot text file.";

void reportWhereItWent(host::Host& h, hostapi::Document) {
  const std::vector<std::string> written = h.files().openedFiles();
  for (const std::string& path : written) std::printf("contents list written to %s\n", path.c_str());
  if (!written.empty()) return;
  const std::vector<std::string>& notes = h.notes().shown();
  if (std::find(notes.begin(), notes.end(), kCannotCreate) != notes.end())
    std::printf("no contents list written: it could not be created\n");
  else
    std::printf("no contents list written: no annotation has rich text with text in it\n");
}

}  // namespace

void addExportCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand("export-contents", kExportHelp);
  addCommonOptions(cmd, options, kHostDir | kModule | kPassword | kPage);
  cmd->add_option("files", options.files, "INPUT.pdf")->expected(1);
  setExample(cmd, "quillmark export-contents plan.pdf",
             "writes the text of plan.pdf's annotations to plan_annot_contens.txt");
  cmd->callback([&] {
    action = [&] {
      DocumentCommand exportContents;
      exportContents.name = "contents export";
      exportContents.procedure = &F_Export_annot;
      exportContents.writes = false;
      exportContents.report = &reportWhereItWent;
      return runOnDocument(options, exportContents);
    };
  });
}

}  // namespace tool
