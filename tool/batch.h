// A batch: several inputs with --out-dir or --replace-input, each run in a
// worker process of its own with its own host (--jobs at once), and a
// summary at the end.
//
// The supervisor starts the workers in a process group of the batch and
// passes SIGINT, SIGTERM and SIGHUP on to every running worker; once told to
// stop it starts no new worker, reaps every running one, prints the summary
// of what finished and what was stopped, and then dies of the same signal.
// A worker's save leaves its target old or whole, as a single run's does.
//
// The worker protocol: a worker runs its one document with the options that
// shape one document's run (workerOptions), its standard output and error
// going to anonymous files the supervisor forwards line by line with the
// file's name before each; at the end it writes its result, one JSON object,
// to a third, and exits 0 when the run went well and 1 when not. The
// supervisor counts a worker as done only when the result reads and agrees
// with the exit status; one that died without a result is a failure that
// names its signal. On a terminal a fourth channel, a pipe, carries lines of
// how far each large document is.
#pragma once

#include <vector>

#include "tool/runner.h"

namespace tool {

// Runs every job in a worker of its own; returns the exit status (or does
// not return, when a signal stopped the batch: it dies of that signal).
int runBatch(const CommonOptions& options, const DocumentCommand& command, const std::vector<Job>& jobs);

}  // namespace tool
