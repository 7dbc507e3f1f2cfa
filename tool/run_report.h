// What a run of a command on one document came to, as the tool says it: the
// per-page report of a dry run, one JSON object for scripts, the row of a
// batch's summary table, and the few lines a batch's worker process hands
// back to the process that started it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/pdf/run_record.h"

namespace tool {

struct FileOutcome {
  std::string input;
  std::string output;       // empty when nothing is saved
  int status = 0;           // the exit status of its run
  std::string failure;      // the line that said why, when status is not 0
  std::int32_t pages = -1;  // before the run; -1 when it was not opened
  bool recorded = false;    // record holds the run's record
  host::pdf::RunRecord record;
  std::vector<std::string> reports;  // report files written (a dry run: that would be)
  std::vector<std::string> notes;    // notes the host showed
  double seconds = 0;
  bool dryRun = false;
  bool saved = false;
  bool stopped = false;     // a batch's stop ended or forestalled its run (failure says which)
  std::string changedText;  // changeSummary of a record that stayed in a worker
};

// "12 added, 3 removed, 2 pages deleted", "nothing", or "-" when not recorded.
std::string changeSummary(const FileOutcome& f);

// The dry run's report: one line per page the run would touch, then a total.
// Each line starts with prefix.
void printDryRunReport(std::FILE* out, const FileOutcome& f, const std::string& prefix);

// The file's outcome as one line of JSON (no line end).
std::string jsonOf(const FileOutcome& f);

// The summary table of a batch, with a last line naming the files that
// failed and, when the batch was cut short, why (`stopped`, or "").
void printSummaryTable(std::FILE* out, const std::vector<FileOutcome>& files, bool dryRun,
                       const std::string& stopped = std::string());

// What a worker hands back, one JSON object: the outcome without its record
// (its changeSummary in changedText) and the JSON line made from it. read
// fills what write wrote; false when the text is not one (a worker that
// died before it wrote it).
struct WorkerResult {
  FileOutcome outcome;  // its record is not carried
  std::string json;
};
std::string writeWorkerResult(const FileOutcome& f);
bool readWorkerResult(const std::string& text, WorkerResult& result);

}  // namespace tool
