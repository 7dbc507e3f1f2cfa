// The command runner: the steps of one document's run, and the choice
// between one run and a batch.
#include "tool/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/revisions.h"
#include "plugin/frame/frame.h"
#include "tool/batch.h"
#include "tool/commands.h"
#include "winapi/controls.h"

namespace tool {

// Documents the runner leaves to the end of the process (see the report step).
host::DocumentLayer* abandonedDocuments = nullptr;

namespace {

namespace fs = std::filesystem;

// Documents of at least this many pages show the save's progress on a terminal.
constexpr std::int32_t kProgressPages = 5000;
// Documents of at least this many pages tell a batch how far the command is.
constexpr std::int32_t kPageProgressPages = 1000;

void printWarnings(host::Host& h, hostapi::Document doc) {
  for (const std::string& w : host::pdf::takeWarnings(h, doc))
    std::fprintf(stderr, "quillmark: warning: %s\n", w.c_str());
}

// 0 when the user may do this to the file (by the effective ids, as open
// would judge), else why not.
int denied(const std::string& path, int what) {
  return ::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0 ? 0 : errno;
}

// --- the files a command names ---

// INPUT and OUTPUT, or INPUT with --replace-input (or INPUT alone for a
// command that writes nothing, or for a dry run); or, for a batch, inputs
// with --out-dir or --replace-input. A status when the usage is wrong.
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
    // The same file under two names (a link, "./", another spelling) would be
    // saved over twice at once: the same device and inode is the same file.
    std::map<std::pair<dev_t, ino_t>, std::string> files;
    for (const std::string& input : o.files) {
      std::string output =
          o.replaceInput ? input : (fs::path(o.outDir) / fs::path(input).filename()).lexically_normal().string();
      auto [at, fresh] = named.emplace(output, input);
      if (!fresh)
        return fail(o.replaceInput ? input + " is named twice"
                                   : "both " + at->second + " and " + input + " would be saved as " + output,
                    2);
      struct stat info;
      if (o.replaceInput && ::stat(input.c_str(), &info) == 0) {
        auto [same, first] = files.emplace(std::make_pair(info.st_dev, info.st_ino), input);
        if (!first) return fail(same->second + " and " + input + " are the same file, named twice", 2);
      }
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

// --- check the files ---

// The input: a regular file the user may read, and write when it is replaced.
StepResult checkInput(const Run& run) {
  const std::string& input = run.job.input;
  struct stat info;
  if (::stat(input.c_str(), &info) != 0) {
    int error = errno;
    return stopRun("cannot open " + input + ": " + std::strerror(error));
  }
  if (!S_ISREG(info.st_mode))
    return stopRun("cannot open " + input + ": it is " + host::pdf::fileKind(info.st_mode) +
                   "; the input must be a regular file");
  if (int error = denied(input, R_OK)) return stopRun("cannot open " + input + ": " + std::strerror(error));
  if (run.saves && run.options.replaceInput)
    if (int error = denied(input, W_OK))
      return stopRun("cannot replace " + input + ": " + std::strerror(error) +
                     "; --replace-input needs an input file you may write");
  return {};
}

// Refusals about the target that need no document: made before the input is
// opened, so a long job does not end in them.
StepResult checkTarget(const Run& run) {
  const CommonOptions& o = run.options;
  const std::string& input = run.job.input;
  const std::string& output = run.job.output;
  std::error_code ec;
  if (!o.replaceInput && fs::exists(output, ec) && fs::exists(input, ec) && fs::equivalent(input, output, ec))
    return stopRun(output + " is the input file; use --replace-input to save over it");
  // The save's own checks, made now, before the input is opened.
  fs::path target;
  try {
    target = host::pdf::checkSaveTarget(output, input, o.replaceInput);
  } catch (const host::HostError& e) {
    return stopRun(e.what());
  }
  struct stat info;
  bool exists = ::stat(target.c_str(), &info) == 0;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (denied(folder.string(), W_OK | X_OK))
    return stopRun("cannot write " + output + ": the folder " + folder.string() + " cannot be written");
  // As cp: a file the user may not write is not replaced, though its folder
  // would allow it.
  if (exists && !o.replaceInput)
    if (int error = denied(target.string(), W_OK))
      return stopRun("cannot replace " + output + ": " + std::strerror(error) + "; it is a file you may not write");
  return {};
}

// The font change's settings file: only a regular file is read. One that
// is not there is said once, with where it was looked for: every value is
// then its default.
StepResult checkSettings() {
  SettingsFile s = inspectSettingsFile();
  if (!s.problem.empty()) return stopRun("the settings file " + s.path + " " + s.problem);
  if (!s.path.empty() && !s.exists) note("no settings file " + s.path + "; the defaults apply");
  if (s.larger) note(settingsLimitNote(s.path));
  return {};
}

StepResult checkFiles(Run& run) {
  const CommonOptions& o = run.options;
  const DocumentCommand& c = run.command;
  if (c.menuItem == nullptr && !o.module.empty())
    return stopRun(std::string("a module file offers only its menu commands; ") + c.name +
                       " runs in the built-in plug-in (leave out --module)",
                   2);
  if (StepResult r = checkInput(run); r.status != 0) return r;
  if (run.saves)
    if (StepResult r = checkTarget(run); r.status != 0) return r;
  if (!o.hostDir.empty()) winapi::setHostFolder(o.hostDir);
  if (c.readsSettings)
    if (StepResult r = checkSettings(); r.status != 0) return r;
  // A save or report interrupted where the file system has no unnamed
  // files removes its temporary file.
  if (run.saves || (c.reportSuffix != nullptr && !o.dryRun)) host::pdf::removeUnfinishedSaveOnSignals();
  return {};
}

// --- open ---

// A dry run's folder for the plug-in's report files: drive C stands for it,
// and the document is opened through a link in it.
StepResult makeScratch(Run& run) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmark-dry-run-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    int error = errno;
    return stopRun(std::string("cannot make a scratch folder for the dry run: ") + std::strerror(error));
  }
  run.scratch = name.data();
  std::error_code ec;
  fs::path target = fs::absolute(run.job.input, ec);
  run.openPath = (fs::path(run.scratch) / fs::path(run.job.input).filename()).string();
  if (ec || ::symlink(target.c_str(), run.openPath.c_str()) != 0) {
    int error = errno;
    return stopRun(std::string("cannot prepare the dry run: ") + std::strerror(error));
  }
  run.host->files().mapDrive('C', run.scratch);
  return {};
}

// PDModel.acquirePage as the host implements it, telling a batch how far the
// command is every fifth of a second or so. An entry is a plain function,
// so what it needs is here, for the one run of the worker's process.
struct PageProgress {
  int fd = -1;
  hostapi::Entry acquire = nullptr;
  std::int32_t pages = 0;
  std::chrono::steady_clock::time_point shown;
};
PageProgress gPageProgress;

hostapi::Page acquireWithProgress(hostapi::Document doc, std::int32_t index) {
  PageProgress& p = gPageProgress;
  auto acquire = reinterpret_cast<hostapi::EntrySignature<hostapi::EntryId::PDModel_acquirePage>::type>(p.acquire);
  hostapi::Page page = acquire(doc, index);
  auto now = std::chrono::steady_clock::now();
  if (now - p.shown >= std::chrono::milliseconds(200)) {
    p.shown = now;
    char line[48];
    int n = std::snprintf(line, sizeof line, "page %d of %d\n", static_cast<int>(index + 1), static_cast<int>(p.pages));
    // A full pipe drops the line: progress is never worth waiting for.
    if (n > 0 && ::write(p.fd, line, static_cast<std::size_t>(n)) < 0) {
    }
  }
  return page;
}

// A signed document is saved incrementally, so its signatures stay valid,
// unless --full-save says otherwise; others in full unless --incremental
// says otherwise. What cannot be done soundly is refused when asked for, and
// said when chosen for the user.
StepResult chooseSaveMode(Run& run) {
  const CommonOptions& o = run.options;
  host::Host& h = *run.host;
  const std::string& input = run.job.input;
  bool signedDoc = host::pdf::isSigned(h, run.doc);
  std::string why;
  bool possible = host::pdf::canSaveIncrementally(h, run.doc, why);
  if (o.incremental) {
    if (!possible) return stopRun("cannot save " + input + " incrementally: " + why + "; nothing was written");
    run.mode = host::pdf::SaveMode::kIncremental;
  } else if (o.fullSave) {
    if (signedDoc)
      std::fprintf(stderr, "quillmark: warning: %s carries a digital signature that a full save voids\n",
                   input.c_str());
  } else if (signedDoc) {
    if (possible)
      run.mode = host::pdf::SaveMode::kIncremental;
    else
      note("saving " + input + " in full, so its signature will no longer verify: " + why);
  }
  return {};
}

StepResult open(Run& run) {
  const CommonOptions& o = run.options;
  const std::string& input = run.job.input;
  host::Controls controls;
  controls.echoNotes = true;
  controls.codePage = o.codePage;
  run.host = std::make_unique<host::Host>(controls);
  host::Host& h = *run.host;
  host::pdf::installPdfEntries(h);
  run.openPath = input;
  if (o.dryRun)
    if (StepResult r = makeScratch(run); r.status != 0) return r;
  try {
    host::pdf::OpenFor purpose;
    purpose.fewAnnotations = run.command.readsFewAnnotations;
    purpose.deletingPages = run.command.deletesPages;
    run.doc = host::pdf::openDocument(h, run.openPath, o.password, purpose);
  } catch (const host::HostError& e) {
    std::string why = e.what();
    // The link is the dry run's own: the message names the input.
    if (run.openPath != input)
      for (std::size_t at; (at = why.find(run.openPath)) != std::string::npos;)
        why.replace(at, run.openPath.size(), input);
    return stopRun(why);
  }
  printWarnings(h, run.doc);
  std::int32_t count = host::pdf::pageCount(h, run.doc);
  run.outcome.pages = count;
  if (run.command.writes && !host::pdf::annotationsMayChange(h, run.doc))
    return stopRun("will not change " + input +
                   ": its permissions forbid changing annotations; open it with the owner password (--password)");
  if (run.command.deletesPages && !host::pdf::pagesMayBeDeleted(h, run.doc))
    return stopRun("will not change " + input +
                   ": its permissions forbid assembling or modifying it; open it with the owner password (--password)");
  if (run.saves)
    if (StepResult r = chooseSaveMode(run); r.status != 0) return r;
  if (count > 0 && o.page > count)
    return stopRun("--page " + std::to_string(o.page) + ": " + input + " has " + std::to_string(count) +
                   (count == 1 ? " page" : " pages"));
  if (run.progress.fd >= 0 && count >= kPageProgressPages) {
    gPageProgress = {run.progress.fd, h.tables().implementation(hostapi::EntryId::PDModel_acquirePage), count, {}};
    h.tables().implement<hostapi::EntryId::PDModel_acquirePage>(&acquireWithProgress);
  }
  h.views().open(run.doc, count, count > 0 ? o.page - 1 : -1);
  host::LoadResult loaded = startPlugin(h, o);
  if (!loaded.ok()) return stopRun("the plug-in did not finish loading; it has no commands");
  if (run.wantRecord) run.before = host::pdf::snapshotPages(h, run.doc);
  return {};
}

// --- prepare, run the command ---

StepResult prepare(Run& run) {
  if (!run.command.prepare) return {};
  StepResult r = run.command.prepare(run);
  if (r.status != 0 && run.saves) r.line += "; " + run.job.output + " was not written";
  return r;
}

StepResult runCommand(Run& run) {
  host::Host& h = *run.host;
  const DocumentCommand& c = run.command;
  if (c.menuItem != nullptr) {
    if (!h.chooseMenuItem(c.menuItem)) return stopRun(std::string("the plug-in offers no menu item ") + c.menuItem);
  } else {
    h.runCommand(c.procedure, nullptr);
  }
  return {};
}

// --- verdict ---

// The alerts with which the plug-in refuses a document.
bool refusal(const std::string& shown) {
  return shown == kNotActiveAlert || shown == kProtectedAlert || shown == kSettingsNotImportedAlert;
}

StepResult verdict(Run& run) {
  host::Host& h = *run.host;
  // The host knows whether a host error stopped the command, whatever notes it showed.
  host::CommandOutcome outcome = h.lastCommand();
  h.views().close();
  h.shutdown();
  run.outcome.notes = h.notes().shown();
  for (const std::string& path : h.files().openedFiles())
    run.outcome.reports.push_back(
        run.options.dryRun ? (fs::path(run.job.input).parent_path() / fs::path(path).filename()).string() : path);
  const std::string notWritten = run.saves ? "; " + run.job.output + " was not written" : "";
  if (outcome.stopped())
    return stopRun(std::string("the ") + run.command.name + " stopped on an error (" + outcome.stopDetail + ")" +
                   notWritten);
  for (const std::string& shown : run.outcome.notes) {
    std::string line = shown;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (refusal(shown)) return stopRun(std::string("the plug-in refused the document: ") + line + notWritten);
  }
  if (run.before) {
    run.outcome.record = host::pdf::readRunRecord(h, run.doc, *run.before);
    run.outcome.recorded = true;
  }
  return {};
}

// --- save, report ---

StepResult save(Run& run) {
  if (!run.saves) return {};
  host::Host& h = *run.host;
  host::pdf::SaveOptions save;
  save.mode = run.mode;
  save.replaceSource = run.options.replaceInput;
  const std::int32_t count = run.outcome.pages;
  // A long save shows how far it is on a terminal; the line is cleared after.
  bool progress = count >= kProgressPages && run.progress.fd < 0 && ::isatty(STDERR_FILENO);
  if (progress) save.progress = [](int percent) { std::fprintf(stderr, "\rquillmark: saving %3d%%", percent); };
  // A batch's worker tells the batch instead.
  if (run.progress.fd >= 0 && count >= kPageProgressPages)
    save.progress = [fd = run.progress.fd](int percent) {
      char line[32];
      int n = std::snprintf(line, sizeof line, "saving %d%%\n", percent);
      if (n > 0 && ::write(fd, line, static_cast<std::size_t>(n)) < 0) {
      }
    };
  try {
    host::pdf::saveDocument(h, run.doc, run.job.output, save);
  } catch (const host::HostError& e) {
    if (progress) std::fputs("\r\033[K", stderr);
    printWarnings(h, run.doc);
    return stopRun(e.what());
  }
  run.outcome.saved = true;
  if (progress) std::fputs("\r\033[K", stderr);
  printWarnings(h, run.doc);
  return {};
}

// The reports the plug-in could not write: one line for each, and a failing
// status (the last line is the run's); the document is saved all the same.
StepResult unwrittenReports(Run& run) {
  host::Host& h = *run.host;
  std::vector<std::string> lines;
  for (const host::Files::Refusal& r : h.files().refusedFiles()) {
    std::string line = "the report " + r.hostPath + " was not written: " + r.why;
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  // A report the plug-in could not even name (its name would not fit) is
  // no refusal of the host's: the plug-in's alert says it.
  const std::vector<std::string>& notes = run.outcome.notes;
  if (lines.empty() && std::find(notes.begin(), notes.end(), kCannotCreateReportAlert) != notes.end())
    lines.push_back(std::string("the ") + run.command.name + " could not create its report (" +
                    kCannotCreateReportAlert + ")");
  if (lines.empty()) return {};
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) fail(lines[i]);
  return stopRun(lines.back());
}

StepResult report(Run& run) {
  StepResult r;
  if (run.command.report) r = run.command.report(run);
  if (StepResult reports = unwrittenReports(run); r.status == 0) r = reports;
  // The process ends soon: taking a large document apart object by object
  // would only cost time. The pointer stays reachable, so leak checkers do
  // not mistake this for a leak.
  if (run.saves && run.outcome.saved) abandonedDocuments = run.host->releaseDocuments().release();
  return r;
}

struct Step {
  const char* name;
  StepResult (*run)(Run&);
};

// The steps of a run, in order.
constexpr Step kSteps[] = {
    {"check the files", &checkFiles},
    {"open", &open},
    {"prepare", &prepare},
    {"run the command", &runCommand},
    {"verdict", &verdict},
    {"save", &save},
    {"report", &report},
};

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

}  // namespace

Run::~Run() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

int runSteps(Run& run) {
  auto start = std::chrono::steady_clock::now();
  const CommonOptions& o = run.options;
  run.saves = run.command.writes && !o.dryRun;
  FileOutcome& f = run.outcome;
  f.input = run.job.input;
  f.output = run.saves ? run.job.output : std::string();
  f.dryRun = o.dryRun;
  StepResult result;
  {
    // The command's own lines go aside only for a writing command's JSON.
    StdoutAside aside(o.json && run.command.writes);
    for (const Step& step : kSteps) {
      result = step.run(run);
      if (result.status != 0) break;
    }
  }
  f.status = result.status;
  if (result.status != 0) {
    f.failure = result.line.empty() ? "status " + std::to_string(result.status) : result.line;
    if (!result.line.empty()) fail(result.line);
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result.status;
}

int fail(const std::string& line, int status) {
  std::fprintf(stderr, "quillmark: %s\n", line.c_str());
  return status;
}

void note(const std::string& line) { std::fprintf(stderr, "quillmark: note: %s\n", line.c_str()); }

int runOnDocument(const CommonOptions& o, const DocumentCommand& c) {
  std::vector<Job> jobs;
  bool batch = false;
  if (int status = chooseFiles(o, c, jobs, batch)) return status;
  if (batch) return runBatch(o, c, jobs);
  Run run(o, c, jobs[0]);
  run.wantRecord = c.writes && (o.json || o.dryRun);
  int status = runSteps(run);
  const FileOutcome& f = run.outcome;
  if (o.json && c.writes) {
    std::printf("%s\n", jsonOf(f).c_str());
  } else if (o.dryRun && f.recorded && status == 0) {
    printDryRunReport(stdout, f, "");
  }
  if (std::fflush(stdout) != 0 && status == 0) status = 1;
  if (o.dryRun && status == 0) std::fprintf(stderr, "quillmark: dry run: nothing was written\n");
  return status;
}

}  // namespace tool
