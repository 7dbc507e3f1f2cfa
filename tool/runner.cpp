// The command runner.
#include "tool/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/revisions.h"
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

// The files a command names: INPUT and OUTPUT, or INPUT with --replace-input
// (or INPUT alone for a command that writes nothing). Empty output and a
// status when the usage is wrong.
int chooseFiles(const CommonOptions& o, const DocumentCommand& c, std::string& input, std::string& output) {
  if (o.files.empty())
    return fail(c.writes ? "needs INPUT.pdf and OUTPUT.pdf, or INPUT.pdf and --replace-input" : "needs INPUT.pdf", 2);
  input = o.files[0];
  if (!c.writes) {
    if (o.files.size() > 1) return fail("writes no PDF and takes only INPUT.pdf", 2);
    return 0;
  }
  if (o.replaceInput && o.files.size() > 1)
    return fail("--replace-input saves over INPUT.pdf and takes no OUTPUT.pdf", 2);
  if (!o.replaceInput && o.files.size() < 2)
    return fail("needs OUTPUT.pdf, or --replace-input to save over the input", 2);
  if (o.files.size() > 2) return fail("takes INPUT.pdf and OUTPUT.pdf; " + o.files[2] + " is one file too many", 2);
  output = o.replaceInput ? input : o.files[1];
  return 0;
}

// 0 when the user may do this to the file (by the effective ids, as open
// would judge), else why not.
int denied(const std::string& path, int what) {
  return ::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0 ? 0 : errno;
}

// The input: a regular file the user may read, and write when it is replaced.
int checkInput(const CommonOptions& o, const DocumentCommand& c, const std::string& input) {
  struct stat info;
  if (::stat(input.c_str(), &info) != 0) {
    int error = errno;
    return fail("cannot open " + input + ": " + std::strerror(error));
  }
  if (!S_ISREG(info.st_mode))
    return fail("cannot open " + input + ": it is " + kindOf(info.st_mode) + "; the input must be a regular file");
  if (int error = denied(input, R_OK)) return fail("cannot open " + input + ": " + std::strerror(error));
  if (c.writes && o.replaceInput)
    if (int error = denied(input, W_OK))
      return fail("cannot replace " + input + ": " + std::strerror(error) +
                  "; --replace-input needs an input file you may write");
  return 0;
}

// Refusals about the target that need no document: made before the input is
// opened, so a long job does not end in them.
int checkTarget(const CommonOptions& o, const std::string& input, const std::string& output) {
  std::error_code ec;
  fs::path target(output);
  struct stat link;
  if (::lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A link is followed: the file it points to is replaced and the link kept.
    fs::path resolved = fs::canonical(target, ec);
    if (ec)
      return fail("cannot write " + output + ": it is a link to " + fs::read_symlink(target, ec).string() +
                  ", which does not exist");
    target = resolved;
  }
  struct stat info;
  bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return fail("cannot write " + output + ": it is a folder; name a file in it");
  if (exists && !S_ISREG(info.st_mode))
    return fail("cannot write " + output + ": it is " + kindOf(info.st_mode) + "; only a regular file is replaced");
  if (!o.replaceInput && exists && fs::exists(input, ec) && fs::equivalent(input, target, ec))
    return fail(output + " is the input file; use --replace-input to save over it");
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec))
    return fail("cannot write " + output + ": " + folder.string() +
                (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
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

}  // namespace

int fail(const std::string& line, int status) {
  std::fprintf(stderr, "quillmark: %s\n", line.c_str());
  return status;
}

void note(const std::string& line) { std::fprintf(stderr, "quillmark: note: %s\n", line.c_str()); }

int runOnDocument(const CommonOptions& o, const DocumentCommand& c) {
  std::string input, output;
  if (int status = chooseFiles(o, c, input, output)) return status;
  if (c.menuItem == nullptr && !o.module.empty())
    return fail(std::string("a module file offers only its menu commands; ") + c.name +
                    " runs in the built-in plug-in (leave out --module)",
                2);
  if (int status = checkInput(o, c, input)) return status;
  if (c.writes)
    if (int status = checkTarget(o, input, output)) return status;
  if (!o.hostDir.empty()) winapi::setHostFolder(o.hostDir);
  if (c.readsSettings)
    if (int status = checkSettings()) return status;
  // A save interrupted where the file system has no unnamed files removes
  // its temporary file.
  if (c.writes) host::pdf::removeUnfinishedSaveOnSignals();

  host::Controls controls;
  controls.echoNotes = true;
  host::Host h(controls);
  host::pdf::installPdfEntries(h);
  hostapi::Document doc = nullptr;
  try {
    doc = host::pdf::openDocument(h, input, o.password);
  } catch (const host::HostError& e) {
    return fail(e.what());
  }
  printWarnings(h, doc);
  if (c.writes && !host::pdf::annotationsMayChange(h, doc))
    return fail("will not change " + input +
                ": its permissions forbid changing annotations; open it with the owner password (--password)");
  host::pdf::SaveMode mode = host::pdf::SaveMode::kFull;
  if (c.writes)
    if (int status = chooseSaveMode(o, h, doc, input, mode)) return status;

  std::int32_t count = host::pdf::pageCount(h, doc);
  if (count > 0 && o.page > count)
    return fail("--page " + std::to_string(o.page) + ": " + input + " has " + std::to_string(count) +
                (count == 1 ? " page" : " pages"));
  h.views().open(doc, count, count > 0 ? o.page - 1 : -1);

  host::LoadResult loaded = startPlugin(h, o);
  if (!loaded.ok()) return fail("the plug-in did not finish loading; it has no commands");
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
  if (outcome.stopped())
    return fail(std::string("the ") + c.name + " stopped on an error (" + outcome.stopDetail + ")" +
                (c.writes ? "; " + output + " was not written" : ""));
  if (c.report) c.report(h, doc);
  if (!c.writes) return c.verdict ? c.verdict(h, doc) : 0;

  host::pdf::SaveOptions save;
  save.mode = mode;
  save.replaceSource = o.replaceInput;
  // A long save shows how far it is on a terminal; the line is cleared after.
  bool progress = count >= kProgressPages && ::isatty(STDERR_FILENO);
  if (progress) save.progress = [](int percent) { std::fprintf(stderr, "\rquillmark: saving %3d%%", percent); };
  try {
    host::pdf::saveDocument(h, doc, output, save);
  } catch (const host::HostError& e) {
    if (progress) std::fputs("\r\033[K", stderr);
    printWarnings(h, doc);
    return fail(e.what());
  }
  if (progress) std::fputs("\r\033[K", stderr);
  printWarnings(h, doc);
  int status = c.verdict ? c.verdict(h, doc) : 0;
  // The process ends here: taking a large document apart object by object
  // would only cost time. The pointer stays reachable, so leak checkers do
  // not mistake this for a leak.
  abandonedDocuments = h.releaseDocuments().release();
  return status;
}

}  // namespace tool
