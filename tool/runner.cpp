// The command runner.
#include "tool/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/revisions.h"
#include "host/pdf/run_record.h"
#include "tool/run_report.h"
#include "winapi/controls.h"

namespace tool {

// Documents the runner leaves to the end of the process (see runOnDocument).
host::DocumentLayer* abandonedDocuments = nullptr;

namespace {

namespace fs = std::filesystem;

// Documents of at least this many pages show the save's progress on a terminal.
constexpr std::int32_t kProgressPages = 5000;

void printWarnings(host::Host& h, hostapi::Document doc) {
  for (const std::string& w : host::pdf::takeWarnings(h, doc))
    std::fprintf(stderr, "quillmark: warning: %s\n", w.c_str());
}

// The reports the plug-in could not write (it alerted "Failed to create..."):
// one line for each, and a failing status; the document is saved all the same.
int reportRefusals(host::Host& h) {
  std::vector<std::string> named;
  int status = 0;
  for (const host::Files::Refusal& r : h.files().refusedFiles()) {
    if (std::find(named.begin(), named.end(), r.hostPath) != named.end()) continue;
    named.push_back(r.hostPath);
    status = fail("the report " + r.hostPath + " was not written: " + r.why);
  }
  return status;
}

// One document of a run: its input and where it is saved (empty: nowhere).
struct Job {
  std::string input;
  std::string output;
};

// The files a command names: INPUT and OUTPUT, or INPUT with --replace-input
// (or INPUT alone for a command that writes nothing, or for a dry run); or,
// for a batch, inputs with --out-dir or --replace-input. A status when the
// usage is wrong.
int chooseFiles(const CommonOptions& o, const DocumentCommand& c, std::vector<Job>& jobs, bool& batch) {
  batch = false;
  if (o.files.empty())
    return fail(c.writes ? "needs INPUT.pdf and OUTPUT.pdf, or INPUT.pdf and --replace-input" : "needs INPUT.pdf", 2);
  if (!c.writes) {
    if (o.files.size() > 1) return fail("writes no PDF and takes only INPUT.pdf", 2);
    jobs.push_back({o.files[0], std::string()});
    return 0;
  }
  if (o.replaceInput && o.outDir.empty() && o.files.size() > 1)
    // The likeliest mistake is INPUT OUTPUT with --replace-input: every
    // file of a batch that replaces its inputs must be there already.
    for (const std::string& file : o.files) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(file, ec)))
        return fail(
            "--replace-input saves each INPUT.pdf over itself and takes no OUTPUT.pdf; " + file + " does not exist", 2);
    }
  if (!o.outDir.empty() || o.replaceInput) {
    std::map<std::string, std::string> named;  // output -> input
    for (const std::string& input : o.files) {
      std::string output =
          o.replaceInput ? input : (fs::path(o.outDir) / fs::path(input).filename()).lexically_normal().string();
      auto [at, fresh] = named.emplace(output, input);
      if (!fresh)
        return fail(o.replaceInput ? input + " is named twice"
                                   : "both " + at->second + " and " + input + " would be saved as " + output,
                    2);
      jobs.push_back({input, output});
    }
    batch = !o.outDir.empty() || jobs.size() > 1;
    return 0;
  }
  if (o.files.size() < 2 && !o.dryRun)
    return fail("needs OUTPUT.pdf, or --replace-input to save over the input, or --out-dir DIR", 2);
  if (o.files.size() > 2)
    return fail("takes INPUT.pdf and OUTPUT.pdf; " + o.files[2] +
                    " is one file too many (several inputs need --out-dir DIR or --replace-input)",
                2);
  jobs.push_back({o.files[0], o.files.size() > 1 ? o.files[1] : std::string()});
  return 0;
}

// 0 when the user may do this to the file (by the effective ids, as open
// would judge), else why not.
int denied(const std::string& path, int what) {
  return ::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0 ? 0 : errno;
}

// The input: a regular file the user may read, and write when it is replaced.
int checkInput(const CommonOptions& o, bool saves, const std::string& input) {
  struct stat info;
  if (::stat(input.c_str(), &info) != 0) {
    int error = errno;
    return fail("cannot open " + input + ": " + std::strerror(error));
  }
  if (!S_ISREG(info.st_mode))
    return fail("cannot open " + input + ": it is " + host::pdf::fileKind(info.st_mode) +
                "; the input must be a regular file");
  if (int error = denied(input, R_OK)) return fail("cannot open " + input + ": " + std::strerror(error));
  if (saves && o.replaceInput)
    if (int error = denied(input, W_OK))
      return fail("cannot replace " + input + ": " + std::strerror(error) +
                  "; --replace-input needs an input file you may write");
  return 0;
}

// Refusals about the target that need no document: made before the input is
// opened, so a long job does not end in them.
int checkTarget(const CommonOptions& o, const std::string& input, const std::string& output) {
  std::error_code ec;
  if (!o.replaceInput && fs::exists(output, ec) && fs::exists(input, ec) && fs::equivalent(input, output, ec))
    return fail(output + " is the input file; use --replace-input to save over it");
  // The save's own checks, made now, before the input is opened.
  fs::path target;
  try {
    target = host::pdf::checkSaveTarget(output, input, o.replaceInput);
  } catch (const host::HostError& e) {
    return fail(e.what());
  }
  struct stat info;
  bool exists = ::stat(target.c_str(), &info) == 0;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (denied(folder.string(), W_OK | X_OK))
    return fail("cannot write " + output + ": the folder " + folder.string() + " cannot be written");
  // As cp: a file the user may not write is not replaced, though its folder
  // would allow it.
  if (exists && !o.replaceInput)
    if (int error = denied(target.string(), W_OK))
      return fail("cannot replace " + output + ": " + std::strerror(error) + "; it is a file you may not write");
  return 0;
}

// A signed document is saved incrementally, so its signatures stay valid,
// unless --full-save says otherwise; others in full unless --incremental
// says otherwise. What cannot be done soundly is refused when asked for, and
// said when chosen for the user.
int chooseSaveMode(const CommonOptions& o, host::Host& h, hostapi::Document doc, const std::string& input,
                   host::pdf::SaveMode& mode) {
  bool signedDoc = host::pdf::isSigned(h, doc);
  std::string why;
  bool possible = host::pdf::canSaveIncrementally(h, doc, why);
  if (o.incremental) {
    if (!possible) return fail("cannot save " + input + " incrementally: " + why + "; nothing was written");
    mode = host::pdf::SaveMode::kIncremental;
  } else if (o.fullSave) {
    if (signedDoc)
      std::fprintf(stderr, "quillmark: warning: %s carries a digital signature that a full save voids\n",
                   input.c_str());
  } else if (signedDoc) {
    if (possible)
      mode = host::pdf::SaveMode::kIncremental;
    else
      note("saving " + input + " in full, so its signature will no longer verify: " + why);
  }
  return 0;
}

int checkSettings() {
  SettingsFile s = inspectSettingsFile();
  if (!s.problem.empty()) return fail("the settings file " + s.path + " " + s.problem);
  if (s.larger) note(settingsLimitNote(s.path));
  return 0;
}

// Documents of at least this many pages show, in a batch on a terminal, how
// many of their pages the command has reached.
constexpr std::int32_t kPageProgressPages = 1000;

std::string gInput, gOutput;  // the document in hand
std::string gLastFailure;     // the last line fail() printed

// --- page progress of a batch's worker ---

int gProgressFd = -1;  // where a worker says how far it is; -1: nowhere
hostapi::Entry gAcquirePage = nullptr;
std::int32_t gProgressPages = 0;
std::chrono::steady_clock::time_point gProgressShown;

// PDModel.acquirePage as the host implements it, telling the batch how far
// the command is every fifth of a second or so.
hostapi::Page acquireWithProgress(hostapi::Document doc, std::int32_t index) {
  auto acquire = reinterpret_cast<hostapi::EntrySignature<hostapi::EntryId::PDModel_acquirePage>::type>(gAcquirePage);
  hostapi::Page page = acquire(doc, index);
  auto now = std::chrono::steady_clock::now();
  if (now - gProgressShown >= std::chrono::milliseconds(200)) {
    gProgressShown = now;
    char line[48];
    int n = std::snprintf(line, sizeof line, "page %d of %d\n", static_cast<int>(index + 1),
                          static_cast<int>(gProgressPages));
    // A full pipe drops the line: progress is never worth waiting for.
    if (n > 0 && ::write(gProgressFd, line, static_cast<std::size_t>(n)) < 0) {
    }
  }
  return page;
}

// Standard output goes to standard error while it lives: with --json,
// standard output holds only the JSON.
class StdoutAside {
 public:
  explicit StdoutAside(bool active) {
    if (!active) return;
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutAside() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutAside(const StdoutAside&) = delete;
  StdoutAside& operator=(const StdoutAside&) = delete;

 private:
  int saved_ = -1;
};

// A dry run's folder for the plug-in's report files: drive C stands for it,
// the document is opened through a link in it, and it goes at the end.
struct Scratch {
  std::string dir;
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

int makeScratch(Scratch& s, const std::string& input, std::string& link) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmark-dry-run-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    int error = errno;
    return fail(std::string("cannot make a scratch folder for the dry run: ") + std::strerror(error));
  }
  s.dir = name.data();
  std::error_code ec;
  fs::path target = fs::absolute(input, ec);
  link = (fs::path(s.dir) / fs::path(input).filename()).string();
  if (ec || ::symlink(target.c_str(), link.c_str()) != 0) {
    int error = errno;
    return fail(std::string("cannot prepare the dry run: ") + std::strerror(error));
  }
  return 0;
}

// Runs the command on one document; fills what it came to and returns the
// exit status. wantRecord: take the host's record of the run.
int runOne(const CommonOptions& o, const DocumentCommand& c, const Job& job, bool wantRecord, FileOutcome& f) {
  gInput = job.input;
  gOutput = job.output;
  const std::string& input = job.input;
  const std::string& output = job.output;
  const bool saves = c.writes && !o.dryRun;
  f.input = input;
  f.output = saves ? output : std::string();
  f.dryRun = o.dryRun;
  StdoutAside aside(o.json);
  if (c.menuItem == nullptr && !o.module.empty())
    return fail(std::string("a module file offers only its menu commands; ") + c.name +
                    " runs in the built-in plug-in (leave out --module)",
                2);
  if (int status = checkInput(o, saves, input)) return status;
  if (saves)
    if (int status = checkTarget(o, input, output)) return status;
  if (!o.hostDir.empty()) winapi::setHostFolder(o.hostDir);
  if (c.readsSettings)
    if (int status = checkSettings()) return status;
  // A save interrupted where the file system has no unnamed files removes
  // its temporary file.
  if (saves) host::pdf::removeUnfinishedSaveOnSignals();

  host::Controls controls;
  controls.echoNotes = true;
  host::Host h(controls);
  host::pdf::installPdfEntries(h);
  Scratch scratch;
  std::string openPath = input;
  if (o.dryRun) {
    if (int status = makeScratch(scratch, input, openPath)) return status;
    h.files().mapDrive('C', scratch.dir);
  }
  hostapi::Document doc = nullptr;
  try {
    doc = host::pdf::openDocument(h, openPath, o.password);
  } catch (const host::HostError& e) {
    std::string why = e.what();
    // The link is the dry run's own: the message names the input.
    if (openPath != input)
      for (std::size_t at; (at = why.find(openPath)) != std::string::npos;) why.replace(at, openPath.size(), input);
    return fail(why);
  }
  printWarnings(h, doc);
  std::int32_t count = host::pdf::pageCount(h, doc);
  f.pages = count;
  if (c.writes && !host::pdf::annotationsMayChange(h, doc))
    return fail("will not change " + input +
                ": its permissions forbid changing annotations; open it with the owner password (--password)");
  host::pdf::SaveMode mode = host::pdf::SaveMode::kFull;
  if (saves)
    if (int status = chooseSaveMode(o, h, doc, input, mode)) return status;

  if (count > 0 && o.page > count)
    return fail("--page " + std::to_string(o.page) + ": " + input + " has " + std::to_string(count) +
                (count == 1 ? " page" : " pages"));
  if (gProgressFd >= 0 && count >= kPageProgressPages) {
    gAcquirePage = h.tables().implementation(hostapi::EntryId::PDModel_acquirePage);
    gProgressPages = count;
    h.tables().implement<hostapi::EntryId::PDModel_acquirePage>(&acquireWithProgress);
  }
  h.views().open(doc, count, count > 0 ? o.page - 1 : -1);

  host::LoadResult loaded = startPlugin(h, o);
  if (!loaded.ok()) return fail("the plug-in did not finish loading; it has no commands");
  host::pdf::PageSnapshotPtr before;
  if (wantRecord) before = host::pdf::snapshotPages(h, doc);
  if (c.prepare) {
    std::string why = c.prepare(h, doc);
    if (!why.empty()) {
      h.views().close();
      h.shutdown();
      return fail(why + (saves ? "; " + output + " was not written" : ""));
    }
  }
  if (c.before) c.before(h, doc);
  if (c.menuItem != nullptr) {
    if (!h.chooseMenuItem(c.menuItem)) return fail(std::string("the plug-in offers no menu item ") + c.menuItem);
  } else {
    h.runCommand(c.procedure, nullptr);
  }
  // The host knows whether a host error stopped the command, whatever notes it showed.
  host::CommandOutcome outcome = h.lastCommand();
  h.views().close();
  h.shutdown();
  f.notes = h.notes().shown();
  for (const std::string& path : h.files().openedFiles())
    f.reports.push_back(o.dryRun ? (fs::path(input).parent_path() / fs::path(path).filename()).string() : path);
  if (outcome.stopped())
    return fail(std::string("the ") + c.name + " stopped on an error (" + outcome.stopDetail + ")" +
                (saves ? "; " + output + " was not written" : ""));
  if (before) {
    f.record = host::pdf::readRunRecord(h, doc, *before);
    f.recorded = true;
  }
  if (c.report && !o.dryRun) c.report(h, doc);
  if (!saves) {
    int status = c.verdict ? c.verdict(h, doc) : 0;
    int reports = reportRefusals(h);
    return status != 0 ? status : reports;
  }

  host::pdf::SaveOptions save;
  save.mode = mode;
  save.replaceSource = o.replaceInput;
  // A long save shows how far it is on a terminal; the line is cleared after.
  bool progress = count >= kProgressPages && gProgressFd < 0 && ::isatty(STDERR_FILENO);
  if (progress) save.progress = [](int percent) { std::fprintf(stderr, "\rquillmark: saving %3d%%", percent); };
  // A batch's worker tells the batch instead.
  if (gProgressFd >= 0 && count >= kPageProgressPages)
    save.progress = [](int percent) {
      char line[32];
      int n = std::snprintf(line, sizeof line, "saving %d%%\n", percent);
      if (n > 0 && ::write(gProgressFd, line, static_cast<std::size_t>(n)) < 0) {
      }
    };
  try {
    host::pdf::saveDocument(h, doc, output, save);
  } catch (const host::HostError& e) {
    if (progress) std::fputs("\r\033[K", stderr);
    printWarnings(h, doc);
    return fail(e.what());
  }
  f.saved = true;
  if (progress) std::fputs("\r\033[K", stderr);
  printWarnings(h, doc);
  int status = c.verdict ? c.verdict(h, doc) : 0;
  int reports = reportRefusals(h);
  if (status == 0) status = reports;
  // The process ends here: taking a large document apart object by object
  // would only cost time. The pointer stays reachable, so leak checkers do
  // not mistake this for a leak.
  abandonedDocuments = h.releaseDocuments().release();
  return status;
}

int runTimed(const CommonOptions& o, const DocumentCommand& c, const Job& job, bool wantRecord, FileOutcome& f) {
  auto start = std::chrono::steady_clock::now();
  gLastFailure.clear();
  int status = runOne(o, c, job, wantRecord, f);
  f.status = status;
  if (status != 0) f.failure = gLastFailure.empty() ? "status " + std::to_string(status) : gLastFailure;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status;
}

// --- batches ---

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

const sigset_t* gWorkerMask = nullptr;  // the signal mask a batch's workers start with

struct Worker {
  pid_t pid = -1;
  std::size_t index = 0;
  int out = -1, err = -1, result = -1, progress = -1;
  std::string progressLine;  // "page 30 of 5000" or "saving 40%", the last heard
};

int anonymousFile(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    throw std::runtime_error(std::string("cannot start a batch worker: ") + std::strerror(error));
  }
  return fd;
}

Worker startWorker(const CommonOptions& o, const DocumentCommand& c, const Job& job, std::size_t index,
                   bool showProgress) {
  Worker w;
  w.index = index;
  w.out = anonymousFile("quillmark-out");
  w.err = anonymousFile("quillmark-err");
  w.result = anonymousFile("quillmark-result");
  int progressPipe[2] = {-1, -1};
  if (showProgress && ::pipe2(progressPipe, O_CLOEXEC | O_NONBLOCK) != 0) progressPipe[0] = progressPipe[1] = -1;
  std::fflush(stdout);
  std::fflush(stderr);
  w.pid = ::fork();
  if (w.pid < 0) {
    int error = errno;
    throw std::runtime_error(std::string("cannot start a batch worker: ") + std::strerror(error));
  }
  if (w.pid == 0) {
    if (gWorkerMask != nullptr) ::sigprocmask(SIG_SETMASK, gWorkerMask, nullptr);
    ::dup2(w.out, STDOUT_FILENO);
    ::dup2(w.err, STDERR_FILENO);
    if (progressPipe[0] >= 0) ::close(progressPipe[0]);
    gProgressFd = progressPipe[1];
    FileOutcome f;
    int status = 1;
    try {
      status = runTimed(o, c, job, true, f);
      if (status == 0 && o.dryRun && !o.json && f.recorded) printDryRunReport(stdout, f, "");
    } catch (const std::exception& e) {
      f.status = status = 1;
      f.failure = e.what();
      std::fprintf(stderr, "quillmark: %s\n", e.what());
    }
    writeAll(w.result, writeWorkerResult(f));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status == 0 ? 0 : 1);
  }
  if (progressPipe[1] >= 0) ::close(progressPipe[1]);
  w.progress = progressPipe[0];
  return w;
}

int runBatch(const CommonOptions& o, const DocumentCommand& c, const std::vector<Job>& jobs) {
  if (!o.outDir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(o.outDir, ec))
      return fail("--out-dir " + o.outDir + (fs::exists(o.outDir, ec) ? " is not a folder" : " does not exist"));
  }
  std::size_t parallel = o.jobs > 0 ? static_cast<std::size_t>(o.jobs) : std::thread::hardware_concurrency();
  if (parallel == 0) parallel = 1;
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  std::vector<FileOutcome> outcomes(jobs.size());
  std::vector<std::string> jsonLines(jobs.size());
  std::vector<Worker> running;
  std::size_t next = 0, done = 0;
  std::FILE* forwardOut = o.json ? stderr : stdout;
  // On a terminal the batch waits for a worker's end and the progress line's
  // next turn at once: SIGCHLD stays pending for sigtimedwait. Workers get
  // the mask the tool had.
  sigset_t childEnded, mask;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  if (tty) ::sigprocmask(SIG_BLOCK, &childEnded, &mask);
  gWorkerMask = tty ? &mask : nullptr;

  auto showProgress = [&] {
    if (!tty) return;
    std::string line = "\rquillmark: " + std::to_string(done) + "/" + std::to_string(jobs.size()) + " files done";
    for (const Worker& w : running)
      if (!w.progressLine.empty())
        line += "; " + fs::path(jobs[w.index].input).filename().string() + ": " + w.progressLine;
    std::fprintf(stderr, "%s\033[K", line.c_str());
  };
  auto finish = [&](Worker& w, int waitStatus) {
    WorkerResult r;
    FileOutcome& f = outcomes[w.index];
    std::string result = readFrom(w.result);
    if (readWorkerResult(result, r)) {
      f = r.outcome;
      jsonLines[w.index] = r.json;
    } else {
      f.status = 1;
      f.failure = WIFSIGNALED(waitStatus) ? "the run ended on signal " + std::to_string(WTERMSIG(waitStatus))
                                          : "the run ended without saying how";
    }
    f.input = jobs[w.index].input;
    f.output = o.dryRun ? std::string() : jobs[w.index].output;
    f.dryRun = o.dryRun;
    if (jsonLines[w.index].empty()) jsonLines[w.index] = jsonOf(f);
    if (tty) std::fputs("\r\033[K", stderr);
    std::string prefix = f.input + ": ";
    forward(forwardOut, prefix, readFrom(w.out));
    forward(stderr, prefix, readFrom(w.err));
    std::fflush(forwardOut);
    for (int fd : {w.out, w.err, w.result, w.progress})
      if (fd >= 0) ::close(fd);
    ++done;
  };

  while (done < jobs.size()) {
    while (running.size() < parallel && next < jobs.size()) {
      running.push_back(startWorker(o, c, jobs[next], next, tty));
      ++next;
    }
    if (tty) {
      // Until a worker ends, or a fifth of a second for the progress line.
      timespec wait{0, 200 * 1000 * 1000};
      ::sigtimedwait(&childEnded, nullptr, &wait);
      for (Worker& w : running) {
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
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, tty ? WNOHANG : 0)) > 0 || (pid < 0 && errno == EINTR)) {
      if (pid < 0) continue;
      for (std::size_t i = 0; i < running.size(); ++i)
        if (running[i].pid == pid) {
          finish(running[i], status);
          running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      if (!tty) break;
    }
    if (pid < 0 && errno == ECHILD && !running.empty()) {
      // Children the tool cannot wait for: count them as failed.
      for (Worker& w : running) finish(w, 0);
      running.clear();
    }
    showProgress();
  }
  if (tty) {
    std::fputs("\r\033[K", stderr);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  }

  std::vector<std::string> failed;
  for (const FileOutcome& f : outcomes)
    if (f.status != 0) failed.push_back(f.input);
  if (o.json) {
    for (const std::string& line : jsonLines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!failed.empty()) {
      std::string names;
      for (const std::string& n : failed) names += " " + n;
      fail(std::to_string(failed.size()) + " of " + std::to_string(jobs.size()) + " files failed:" + names);
    }
    if (o.dryRun) std::fprintf(stderr, "quillmark: dry run: nothing was written\n");
  } else {
    printSummaryTable(stderr, outcomes, o.dryRun);
  }
  return failed.empty() ? 0 : 1;
}

}  // namespace

int fail(const std::string& line, int status) {
  gLastFailure = line;
  std::fprintf(stderr, "quillmark: %s\n", line.c_str());
  return status;
}

void note(const std::string& line) { std::fprintf(stderr, "quillmark: note: %s\n", line.c_str()); }

const std::string& currentInput() { return gInput; }
const std::string& currentOutput() { return gOutput; }

int runOnDocument(const CommonOptions& o, const DocumentCommand& c) {
  std::vector<Job> jobs;
  bool batch = false;
  if (int status = chooseFiles(o, c, jobs, batch)) return status;
  if (batch) return runBatch(o, c, jobs);
  FileOutcome f;
  int status = runTimed(o, c, jobs[0], o.json || o.dryRun, f);
  if (o.json) {
    std::printf("%s\n", jsonOf(f).c_str());
  } else if (o.dryRun && f.recorded && status == 0) {
    printDryRunReport(stdout, f, "");
  }
  if (std::fflush(stdout) != 0 && status == 0) status = 1;
  if (o.dryRun && status == 0) std::fprintf(stderr, "quillmark: dry run: nothing was written\n");
  return status;
}

}  // namespace tool
