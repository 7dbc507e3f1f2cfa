// The command runner: everything a document command of the tool does around
// the plug-in's own work. One document's run is a `Run` that goes through
// named steps, in this order (runner.cpp, kSteps):
//
//   check the files  the input is a regular file it may read (and write, for
//                    --replace-input); the output's folder may be written, an
//                    output that exists is a regular file it may write; the
//                    settings file, for a command that reads it, is a regular
//                    file (a note when there is none: the defaults apply)
//   open             the document in a fresh host, its permissions and save
//                    mode, the page the view shows, the plug-in started
//   prepare          DocumentCommand::prepare: work the tool has the host do
//                    first (number --renumber) and what it notes beforehand
//   run the command  a menu item or a command procedure, under the host's frame
//   verdict          whether a host error stopped it or the plug-in refused
//                    the document or could not write a report; then nothing
//                    is saved
//   save             with progress, when the command writes (nothing stays
//                    behind after a signal)
//   report           DocumentCommand::report: what the command made
//
// Each step returns a status and, when it stops the run, the one line that
// says why. A command of the tool is a DocumentCommand and one call of
// runOnDocument, which also runs a batch (batch.h) when it names several
// inputs with --out-dir or --replace-input.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/run_record.h"
#include "hostapi/types.h"
#include "tool/options.h"
#include "tool/run_report.h"

namespace tool {

struct Run;

// What a step or a hook came to: status 0 goes on; another status stops the
// run, and `line` says why (printed as "quillmark: line").
struct StepResult {
  int status = 0;
  std::string line;
};
inline StepResult stopRun(const std::string& line, int status = 1) { return {status, line}; }

struct DocumentCommand {
  const char* name = "";  // for messages: "the numbering stopped on an error"
  // The language-independent name of its menu item, chosen through the
  // host's menu; or null, and then `procedure` is called the way the host
  // calls an execute procedure (only the built-in plug-in has those).
  const char* menuItem = nullptr;
  hostapi::ExecuteProc procedure = nullptr;
  bool writes = true;  // saves the document afterwards
  // Deletes pages: refused, like a change of annotations, where the
  // document's permissions forbid it.
  bool deletesPages = false;
  // The command reads the font change's settings file: the run checks it
  // before any work.
  bool readsSettings = false;
  // The command reads few of the file's annotations (the numbering reads
  // none but to count earlier stamps): they are left in the file until
  // something asks for one (host/pdf/documents.h), not handed over at open.
  bool readsFewAnnotations = false;
  // The suffix of the report file the plug-in writes beside the document
  // ("_font_change_error_list.txt"), or null: a batch refuses inputs whose
  // reports would have one name.
  const char* reportSuffix = nullptr;
  // The hooks, in the order of the steps that call them.
  // The prepare step, after the plug-in started: work the tool has the host
  // do first, and what the document held before (see `report`).
  std::function<StepResult(Run&)> prepare;
  // The report step, last (after the save, when the command writes): prints
  // what the command made, notes what it did or failed to do.
  std::function<StepResult(Run&)> report;
};

// One document of a run: its input and where it is saved (empty: nowhere).
struct Job {
  std::string input;
  std::string output;
};

// A batch worker's channel to the batch: lines of how far the run is.
struct ProgressChannel {
  int fd = -1;  // -1: nowhere
};

// One document's run, handed from step to step.
struct Run {
  Run(const CommonOptions& o, const DocumentCommand& c, Job j) : options(o), command(c), job(std::move(j)) {}
  const CommonOptions& options;
  const DocumentCommand& command;
  const Job job;
  bool saves = false;       // the command writes and this is no dry run
  bool wantRecord = false;  // take the host's record of the run
  ProgressChannel progress;
  std::unique_ptr<host::Host> host;
  hostapi::Document doc = nullptr;
  std::string openPath;  // what is opened: the input, or a dry run's link to it
  std::string scratch;   // a dry run's folder for report files; removed at the end
  host::pdf::SaveMode mode = host::pdf::SaveMode::kFull;
  host::pdf::PageSnapshotPtr before;
  FileOutcome outcome;  // what the run came to
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
};

// Runs the command on the document(s) the options name; returns the exit status.
int runOnDocument(const CommonOptions& options, const DocumentCommand& command);

// Runs the steps on one document; fills run.outcome (status, failure, time)
// and returns the exit status. The batch's workers call it too.
int runSteps(Run& run);

// Calls an entry of the host's tables through its slot, as a plug-in does:
// logged and checked by the host's wrapper, raising on a host error. Only in
// code the host runs under a frame of its own (a command the host runs),
// holding nothing with a destructor.
template <hostapi::EntryId Id>
typename hostapi::EntrySignature<Id>::type hostEntry(host::Host& h) {
  const hostapi::EntryInfo& info = hostapi::entryInfo(Id);
  return reinterpret_cast<typename hostapi::EntrySignature<Id>::type>(h.tables().table(info.table)[info.number]);
}

// One line "quillmark: ..." on standard error; returns status.
int fail(const std::string& line, int status = 1);
// One line "quillmark: note: ..." on standard error.
void note(const std::string& line);

}  // namespace tool
