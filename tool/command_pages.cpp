// quillmark remove-tagged, delete-unannotated-pages and open-dialog: the page
// commands that no menu item runs. The first two run their command
// procedures on a document and save it, then say in one line what changed;
// open-dialog runs the dialog routine against a scripted answer and prints
// the path it returned.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/core/dialogs.h"
#include "host/core/host.h"
#include "host/core/texts.h"
#include "host/pdf/documents.h"
#include "host/pdf/page_edit.h"
#include "plugin/pages/pages.h"
#include "tool/commands.h"
#include "tool/runner.h"

namespace tool {

namespace {

// Registers three subcommands whose callbacks store a closure in action, to be run after parsing.
// The two document commands share addProcedureCommand, which builds a DocumentCommand from a
// procedure and a report function; the report reads the host's edit counts for the run's document
// and prints a line. The dialog command has no document: runOpenDialog starts a host of its own,
// sets the answer, calls the routine and turns the outcome into an exit code. Standard output is
// flushed and checked, so a failed write shows in the result.
std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// printf may only fill a buffer, so a full disk or closed pipe can show up as late as this flush.
StepResult printed() { return std::fflush(stdout) == 0 ? StepResult() : stopRun("standard output cannot be written"); }

// The one line of what changed, on standard output, after the save.
StepResult removalLine(Run& run) {
  host::Host& h = *run.host;
  hostapi::Document doc = run.doc;
  host::pdf::EditCounts c = host::pdf::editCounts(h, doc);
  std::string line = "removed " + counted(c.annotsRemoved, "annotation", "annotations");
  // Three annotations with one pop-up in a document of 12 pages give "removed 3 annotations and 1
  // pop-up with them; 12 pages".
  if (c.popupsRemoved > 0) line += " and " + counted(c.popupsRemoved, "pop-up", "pop-ups") + " with them";
  line += "; " + counted(host::pdf::pageCount(h, doc), "page", "pages");
  std::printf("%s\n", line.c_str());
  return printed();
}

StepResult deletionLine(Run& run) {
  host::Host& h = *run.host;
  hostapi::Document doc = run.doc;
  host::pdf::EditCounts c = host::pdf::editCounts(h, doc);
  // The pages are counted after the deletion, so the second number is what remains: 2 of 12 pages
  // deleted gives "deleted 2 pages; 10 pages left".
  std::string line = "deleted " + counted(c.pagesDeleted, "page", "pages") + "; " +
                     counted(host::pdf::pageCount(h, doc), "page", "pages") + " left";
  std::printf("%s\n", line.c_str());
  // An update leaves the earlier revision, and the deleted pages in it, as it was.
  if (c.pagesInEarlierRevision > 0)
    note("the " + counted(c.pagesInEarlierRevision, "deleted page is", "deleted pages are") +
         " still in the file's earlier revision; --full-save removes deleted pages for good (a signed document "
         "cannot have both: a full save voids its signature)");
  return printed();
}

void addProcedureCommand(CLI::App& app, CommonOptions& options, Action& action, const char* name,
                         const char* description, const char* example, const char* exampleSays, const char* runName,
                         hostapi::ExecuteProc procedure, StepResult (*line)(Run&), CommandBit bit) {
  CLI::App* cmd = app.add_subcommand(name, description);
  addOptions(cmd, options, bit);
  cmd->add_option("files", options.files, "INPUT.pdf [OUTPUT.pdf]")->expected(1, 2);
  setExample(cmd, example, exampleSays);
  // The run name and function pointers are captured by value because this function's parameters
  // are gone when the closures run; options and action belong to the caller and must outlive them.
  cmd->callback([&options, &action, runName, procedure, line] {
    action = [&options, runName, procedure, line] {
      DocumentCommand command;
      command.name = runName;
      command.procedure = procedure;
      command.report = line;
      // Set by comparing addresses: another procedure that deletes pages would leave this false
      // unless it is added here.
      command.deletesPages = procedure == &Delete_no_annot_pages;
      return runOnDocument(options, command);
    };
  });
}

struct DialogRun {
  hostapi::Path path = nullptr;
};

int runOpenDialog(const CommonOptions& options, const std::optional<std::string>& answer) {
  host::Controls controls;
  controls.echoNotes = true;
  host::Host h(controls);
  host::LoadResult loaded = startPlugin(h, options);
  if (!loaded.ok()) {
    h.shutdown();
    return fail("the plug-in did not finish loading; it has no commands");
  }
  // The answer has to be in place before the routine asks; an empty optional stands for a
  // cancelled dialog.
  h.dialogs().answerOpen(answer);
  // The routine runs as the host runs plug-in code: under a frame of its own.
  DialogRun run;
  // path is assigned only if the routine returns; when an error ends it early, path keeps its
  // null.
  auto call = [&run] { run.path = Open_pdf_dialog(); };
  std::int32_t code = h.runProtected(host::Phase::kCommand, true, call);
  std::string chosen;
  // The text is copied before shutdown because it belongs to the host; afterwards the pointer is
  // only compared with null.
  const std::string* text = run.path == nullptr ? nullptr : h.dialogs().pathText(run.path);
  if (text != nullptr) chosen = *text;
  h.shutdown();
  // The code is tested first: a stopped routine also leaves the path null and would otherwise be
  // reported as a cancelled dialog.
  if (code != 0) return fail(std::string("the dialog routine stopped on an error (") + host::errorMessage(code) + ")");
  if (run.path == nullptr) return fail("the dialog was cancelled: no file was chosen");
  if (text == nullptr) return fail("the dialog routine returned a path the dialog did not hand out");
  std::printf("%s\n", chosen.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

void addPageCommands(CLI::App& app, CommonOptions& options, Action& action) {
  addProcedureCommand(app, options, action, "remove-tagged",
                      "Remove every FreeText annotation titled exactly \"aPage\" (and its pop-up) from every page, "
                      "and save",
                      "quillmark remove-tagged draft.pdf clean.pdf",
                      "writes clean.pdf: draft.pdf without its FreeText notes titled aPage", "tagged FreeText removal",
                      &Delete_apage_freetext, &removalLine, kRemoveTagged);
  addProcedureCommand(app, options, action, "delete-unannotated-pages",
                      "Delete every page that holds no annotation other than links and form fields, pages full of "
                      "text included (try --dry-run first), and save; a document whose pages all hold none is left "
                      "as it is",
                      "quillmark delete-unannotated-pages reviewed.pdf commented.pdf",
                      "writes commented.pdf: the pages of reviewed.pdf that carry comments",
                      "unannotated-page deletion", &Delete_no_annot_pages, &deletionLine, kDeleteUnannotated);

  CLI::App* dialog = app.add_subcommand(
      "open-dialog",
      "Run the plug-in's document-open dialog routine with the dialog answered by --answer, and print the path it "
      "returns (nothing is opened or written)");
  addOptions(dialog, options, kOpenDialog);
  setExample(dialog, "quillmark open-dialog --answer /C/Docs/plan.pdf", "prints /C/Docs/plan.pdf");
  dialog->callback([&options, &action] {
    action = [&options] {
      std::optional<std::string> chosen;
      // The match is exact: "cancel" leaves chosen empty, while "Cancel" is handed on as a path.
      if (options.answer != "cancel") chosen = options.answer;
      return runOpenDialog(options, chosen);
    };
  });
}

}  // namespace tool
