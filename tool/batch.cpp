// The batch supervisor and its workers (see batch.h).
#include "tool/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tool/run_report.h"

namespace tool {

namespace {

namespace fs = std::filesystem;

// The signals that stop a batch; each is passed on to the workers.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string readFrom(int fd) {
  std::string s;
  if (::lseek(fd, 0, SEEK_SET) < 0) return s;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(chunk, static_cast<std::size_t>(n));
  }
  return s;
}

void writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Each line of text, with prefix, to out.
void forward(std::FILE* out, const std::string& prefix, const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A progress line a run drew with carriage returns is not worth keeping.
    if (line.find('\r') == std::string::npos) std::fprintf(out, "%s%s\n", prefix.c_str(), line.c_str());
    start = end + 1;
  }
}

struct Worker {
  pid_t pid = -1;
  std::size_t index = 0;
  int out = -1, err = -1, result = -1, progress = -1;
  std::string progressLine;  // "page 30 of 5000" or "saving 40%", the last heard
};

class Supervisor {
 public:
  Supervisor(const CommonOptions& o, const DocumentCommand& c, const std::vector<Job>& jobs)
      : o_(o), c_(c), jobs_(jobs), outcomes_(jobs.size()), jsonLines_(jobs.size()), ended_(jobs.size(), false) {}
  int run();

 private:
  bool start(std::size_t index);
  void runWorker(const Worker& w, int progressFd);
  void waitForEvents();
  void reap();
  void finish(Worker& w, int waitStatus);
  void readProgress();
  void showProgress() const;
  void passOn(int sig);
  int summary();

  const CommonOptions& o_;
  const DocumentCommand& c_;
  const std::vector<Job>& jobs_;
  std::vector<FileOutcome> outcomes_;
  std::vector<std::string> jsonLines_;
  std::vector<bool> ended_;
  std::vector<Worker> running_;
  std::size_t next_ = 0, done_ = 0;
  pid_t group_ = 0;          // the workers' process group; 0 before the first
  int stoppedBy_ = 0;        // the signal that stopped the batch, or 0
  std::string cannotStart_;  // why a worker could not be started, or ""
  bool tty_ = false;
  sigset_t original_;  // the mask the tool started with, and its workers get
};

int anonymousFile(const char* name, std::string& why) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) why = std::string("cannot start a batch worker: ") + std::strerror(errno);
  return fd;
}

// Starts a worker for the job; false (cannotStart_ says why) when it cannot.
bool Supervisor::start(std::size_t index) {
  Worker w;
  w.index = index;
  std::string why;
  w.out = anonymousFile("quillmark-out", why);
  w.err = w.out < 0 ? -1 : anonymousFile("quillmark-err", why);
  w.result = w.err < 0 ? -1 : anonymousFile("quillmark-result", why);
  int progressPipe[2] = {-1, -1};
  if (w.result >= 0 && tty_ && ::pipe2(progressPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    progressPipe[0] = progressPipe[1] = -1;
  if (w.result >= 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    w.pid = ::fork();
    if (w.pid < 0) why = std::string("cannot start a batch worker: ") + std::strerror(errno);
  }
  if (w.pid == 0) {
    if (progressPipe[0] >= 0) ::close(progressPipe[0]);
    runWorker(w, progressPipe[1]);
  }
  if (progressPipe[1] >= 0) ::close(progressPipe[1]);
  w.progress = progressPipe[0];
  if (w.pid < 0) {
    for (int fd : {w.out, w.err, w.result, w.progress})
      if (fd >= 0) ::close(fd);
    cannotStart_ = why;
    return false;
  }
  // Both sides set the group, so it holds whichever runs first. A group
  // whose workers have all ended is gone: the next worker leads a new one.
  if (group_ == 0 || ::setpgid(w.pid, group_) != 0) {
    ::setpgid(w.pid, w.pid);
    group_ = w.pid;
  }
  running_.push_back(w);
  return true;
}

// In the worker's process: runs the one document and never returns.
void Supervisor::runWorker(const Worker& w, int progressFd) {
  if (group_ == 0 || ::setpgid(0, group_) != 0) ::setpgid(0, 0);
  // A supervisor that dies without passing a signal on still stops its workers.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  for (int sig : kStopSignals) ::signal(sig, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &original_, nullptr);
  ::dup2(w.out, STDOUT_FILENO);
  ::dup2(w.err, STDERR_FILENO);
  CommonOptions options = workerOptions(o_);
  int status = 1;
  {
    // Ends before the process does: a dry run's scratch folder goes with it.
    Run run(options, c_, jobs_[w.index]);
    run.wantRecord = true;
    run.progress.fd = progressFd;
    try {
      status = runSteps(run);
      if (status == 0 && o_.dryRun && !o_.json && run.outcome.recorded) printDryRunReport(stdout, run.outcome, "");
    } catch (const std::exception& e) {
      run.outcome.status = status = 1;
      run.outcome.failure = e.what();
      std::fprintf(stderr, "quillmark: %s\n", e.what());
    }
    writeAll(w.result, writeWorkerResult(run.outcome));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status == 0 ? 0 : 1);
}

// Until a worker ends or a stop signal comes; on a terminal at most a fifth
// of a second, for the progress line.
void Supervisor::waitForEvents() {
  sigset_t events;
  sigemptyset(&events);
  sigaddset(&events, SIGCHLD);
  for (int sig : kStopSignals) sigaddset(&events, sig);
  timespec wait{tty_ ? 0 : 1, tty_ ? 200 * 1000 * 1000 : 0};
  int sig = ::sigtimedwait(&events, nullptr, &wait);
  for (int stop : kStopSignals)
    if (sig == stop) {
      if (stoppedBy_ == 0) stoppedBy_ = sig;
      passOn(sig);
    }
}

void Supervisor::passOn(int sig) {
  for (const Worker& w : running_) ::kill(w.pid, sig);
}

void Supervisor::reap() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0 || (pid < 0 && errno == EINTR)) {
    if (pid < 0) continue;
    for (std::size_t i = 0; i < running_.size(); ++i)
      if (running_[i].pid == pid) {
        finish(running_[i], status);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  }
  if (running_.empty()) group_ = 0;
}

void Supervisor::finish(Worker& w, int waitStatus) {
  FileOutcome& f = outcomes_[w.index];
  WorkerResult r;
  bool read = readWorkerResult(readFrom(w.result), r);
  int expected = read && r.outcome.status == 0 ? 0 : 1;
  if (read && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == expected) {
    f = r.outcome;
    jsonLines_[w.index] = r.json;
  } else {
    f.status = 1;
    if (WIFSIGNALED(waitStatus)) {
      int sig = WTERMSIG(waitStatus);
      f.stopped = sig == stoppedBy_;
      f.failure = f.stopped ? "stopped by " + signalName(sig)
                            : "the run ended on " + signalName(sig) +
                                  (read ? " after its result" : " before it said how it went");
    } else if (!read) {
      f.failure = "the run ended (status " + std::to_string(WEXITSTATUS(waitStatus)) + ") without saying how it went";
    } else {
      f.failure = "the run said status " + std::to_string(r.outcome.status) + " but exited with " +
                  std::to_string(WEXITSTATUS(waitStatus));
    }
  }
  f.input = jobs_[w.index].input;
  f.output = o_.dryRun ? std::string() : jobs_[w.index].output;
  f.dryRun = o_.dryRun;
  if (jsonLines_[w.index].empty()) jsonLines_[w.index] = jsonOf(f);
  if (tty_) std::fputs("\r\033[K", stderr);
  std::string prefix = f.input + ": ";
  std::FILE* forwardOut = o_.json ? stderr : stdout;
  forward(forwardOut, prefix, readFrom(w.out));
  forward(stderr, prefix, readFrom(w.err));
  std::fflush(forwardOut);
  for (int fd : {w.out, w.err, w.result, w.progress})
    if (fd >= 0) ::close(fd);
  ended_[w.index] = true;
  ++done_;
}

void Supervisor::readProgress() {
  for (Worker& w : running_) {
    if (w.progress < 0) continue;
    char chunk[512];
    ssize_t n;
    std::string got;
    while ((n = ::read(w.progress, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
    std::size_t end = got.rfind('\n');
    if (end != std::string::npos) {
      std::size_t start = end == 0 ? std::string::npos : got.rfind('\n', end - 1);
      std::size_t from = start == std::string::npos ? 0 : start + 1;
      w.progressLine = got.substr(from, end - from);
    }
  }
}

void Supervisor::showProgress() const {
  std::string line = "\rquillmark: " + std::to_string(done_) + "/" + std::to_string(jobs_.size()) + " files done";
  if (stoppedBy_ != 0) line += "; stopping (" + signalName(stoppedBy_) + ")";
  for (const Worker& w : running_)
    if (!w.progressLine.empty())
      line += "; " + fs::path(jobs_[w.index].input).filename().string() + ": " + w.progressLine;
  std::fprintf(stderr, "%s\033[K", line.c_str());
}

int Supervisor::summary() {
  std::string notStarted = stoppedBy_ != 0         ? "not started: the batch was stopped by " + signalName(stoppedBy_)
                           : !cannotStart_.empty() ? "not started: " + cannotStart_
                                                   : "not started";
  for (std::size_t i = 0; i < jobs_.size(); ++i)
    if (!ended_[i]) {
      FileOutcome& f = outcomes_[i];
      f.input = jobs_[i].input;
      f.status = 1;
      f.stopped = stoppedBy_ != 0;
      f.failure = notStarted;
      f.dryRun = o_.dryRun;
      jsonLines_[i] = jsonOf(f);
    }
  std::vector<std::string> failed;
  for (const FileOutcome& f : outcomes_)
    if (f.status != 0) failed.push_back(f.input);
  std::string stopped = stoppedBy_ != 0 ? "the batch was stopped by " + signalName(stoppedBy_) : cannotStart_;
  if (o_.json) {
    for (const std::string& line : jsonLines_) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!failed.empty()) {
      std::string names;
      for (const std::string& n : failed) names += " " + n;
      fail(std::to_string(failed.size()) + " of " + std::to_string(jobs_.size()) + " files failed:" + names);
    }
    if (!stopped.empty()) fail(stopped);
    if (o_.dryRun) std::fprintf(stderr, "quillmark: dry run: nothing was written\n");
  } else {
    printSummaryTable(stderr, outcomes_, o_.dryRun, stopped);
  }
  std::fflush(stderr);
  return failed.empty() ? 0 : 1;
}

int Supervisor::run() {
  tty_ = ::isatty(STDERR_FILENO) != 0;
  std::size_t parallel = o_.jobs > 0 ? static_cast<std::size_t>(o_.jobs) : std::thread::hardware_concurrency();
  if (parallel == 0) parallel = 1;
  // The supervisor takes its signals when it waits: a worker's end
  // (SIGCHLD) and a stop stay pending for sigtimedwait.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  for (int sig : kStopSignals) sigaddset(&blocked, sig);
  ::sigprocmask(SIG_BLOCK, &blocked, &original_);

  while (done_ < jobs_.size()) {
    while (stoppedBy_ == 0 && cannotStart_.empty() && running_.size() < parallel && next_ < jobs_.size())
      if (start(next_)) ++next_;
    if (running_.empty()) break;
    waitForEvents();
    if (tty_) readProgress();
    reap();
    if (tty_) showProgress();
  }
  if (tty_) std::fputs("\r\033[K", stderr);
  int status = summary();
  if (stoppedBy_ != 0) {
    // Dies of the signal that stopped it, as a shell expects of a stopped program.
    ::signal(stoppedBy_, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &original_, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, stoppedBy_);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(stoppedBy_);
    return 128 + stoppedBy_;
  }
  ::sigprocmask(SIG_SETMASK, &original_, nullptr);
  return status;
}

// The report the plug-in writes for a document, named as it names it: the
// document's path cut at its last '.', then the suffix; the folder as the
// file system resolves it, so two spellings of one folder meet.
std::string reportPathOf(const std::string& input, const char* suffix) {
  std::error_code ec;
  std::string text = fs::absolute(input, ec).lexically_normal().generic_string();
  fs::path report(text.substr(0, text.rfind('.')) + suffix);
  fs::path folder = fs::weakly_canonical(report.parent_path(), ec);
  return ec ? report.string() : (folder / report.filename()).string();
}

// Inputs whose reports would have one name (plan.pdf and plan.PDF both write
// plan_font_change_error_list.txt): one report would replace the other, so
// the batch is refused before any work, naming both.
int refuseSharedReports(const CommonOptions& o, const DocumentCommand& c, const std::vector<Job>& jobs) {
  if (c.reportSuffix == nullptr || o.dryRun) return 0;
  std::map<std::string, std::string> named;  // report -> input
  for (const Job& job : jobs) {
    std::string report = reportPathOf(job.input, c.reportSuffix);
    auto [at, fresh] = named.emplace(report, job.input);
    if (!fresh)
      return fail("both " + at->second + " and " + job.input + " would write the report " + report +
                      "; run them in separate batches",
                  2);
  }
  return 0;
}

}  // namespace

int runBatch(const CommonOptions& o, const DocumentCommand& c, const std::vector<Job>& jobs) {
  if (int status = refuseSharedReports(o, c, jobs)) return status;
  if (!o.outDir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(o.outDir, ec))
      return fail("--out-dir " + o.outDir + (fs::exists(o.outDir, ec) ? " is not a folder" : " does not exist"));
  }
  Supervisor supervisor(o, c, jobs);
  return supervisor.run();
}

}  // namespace tool
