// The command runner.
#include "tool/runner.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/core/host.h"
#include "host/pdf/documents.h"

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
  std::string name = c.name;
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
  output = o.replaceInput ? input : o.files[1];
  return 0;
}

// Refusals about the target that need no document: made before the input is
// opened, so a long job does not end in them.
int checkTarget(const CommonOptions& o, const std::string& input, const std::string& output) {
  std::error_code ec;
  if (!o.replaceInput && fs::exists(output, ec) && fs::exists(input, ec) && fs::equivalent(input, output, ec))
    return fail(output + " is the input file; use --replace-input to save over it");
  fs::path folder = fs::path(output).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec))
    return fail("cannot write " + output + ": " + folder.string() +
                (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fail("cannot write " + output + ": the folder " + folder.string() + " cannot be written");
  return 0;
}

}  // namespace

int fail(const std::string& line, int status) {
  std::fprintf(stderr, "quillmark: %s\n", line.c_str());
  return status;
}

int runOnDocument(const CommonOptions& o, const DocumentCommand& c) {
  std::string input, output;
  if (int status = chooseFiles(o, c, input, output)) return status;
  if (c.menuItem == nullptr && !o.module.empty())
    return fail(std::string("a module file offers only its menu commands; ") + c.name +
                    " runs in the built-in plug-in (leave out --module)",
                2);
  if (c.writes)
    if (int status = checkTarget(o, input, output)) return status;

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

  std::int32_t count = host::pdf::pageCount(h, doc);
  if (count > 0 && o.page > count)
    return fail("--page " + std::to_string(o.page) + ": " + input + " has " + std::to_string(count) +
                (count == 1 ? " page" : " pages"));
  h.views().open(doc, count, count > 0 ? o.page - 1 : -1);

  host::LoadResult loaded = startPlugin(h, o);
  if (!loaded.ok()) return fail("the plug-in did not finish loading; it has no commands");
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
  if (!c.writes) return 0;

  host::pdf::SaveOptions save;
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
  // The process ends here: taking a large document apart object by object
  // would only cost time. The pointer stays reachable, so leak checkers do
  // not mistake this for a leak.
  abandonedDocuments = h.releaseDocuments().release();
  return 0;
}

}  // namespace tool
