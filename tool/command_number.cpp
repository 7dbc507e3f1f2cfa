// quillmark number: open a PDF in the host, show a page in the active view,
// choose Advanced > Numbering > set through the host's menu, save.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "tool/commands.h"

namespace tool {

// Documents the command leaves to the end of the process (see runNumber).
host::Attachment* abandonedDocuments = nullptr;

namespace {

namespace fs = std::filesystem;

// Documents of at least this many pages show the save's progress on a terminal.
constexpr std::int32_t kProgressPages = 5000;

int fail(const std::string& line, int status = 1) {
  std::fprintf(stderr, "quillmark: %s\n", line.c_str());
  return status;
}

void printWarnings(host::Host& h, hostapi::Document doc) {
  for (const std::string& w : host::pdf::takeWarnings(h, doc))
    std::fprintf(stderr, "quillmark: warning: %s\n", w.c_str());
}

int runNumber(const CommonOptions& o) {
  if (o.files.empty()) return fail("number needs INPUT.pdf and OUTPUT.pdf, or INPUT.pdf and --replace-input", 2);
  const std::string& input = o.files[0];
  if (o.replaceInput && o.files.size() > 1)
    return fail("--replace-input saves over INPUT.pdf and takes no OUTPUT.pdf", 2);
  if (!o.replaceInput && o.files.size() < 2)
    return fail("number needs OUTPUT.pdf, or --replace-input to save over the input", 2);
  const std::string& output = o.replaceInput ? input : o.files[1];

  // Refusals that need no document come first, so a long job does not end in them.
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
  h.openView(doc, count, count > 0 ? o.page - 1 : -1);

  host::LoadResult loaded = startPlugin(h, o);
  if (!loaded.ok()) return fail("the plug-in did not finish loading; it has no commands");
  std::size_t notes = h.notes.size();
  if (!h.chooseMenuItem("ADBE:set")) return fail("the plug-in offers no menu item set");
  // The command shows a note only when a host error stopped it.
  bool stopped = h.lastCommandError != 0 || h.notes.size() != notes;
  h.closeView();
  h.shutdown();
  if (stopped) return fail("the numbering stopped on an error; " + output + " was not written");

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
  abandonedDocuments = h.documents.release();
  return 0;
}

}  // namespace

void addNumberCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand(
      "number", "Stamp every page with \"page/count\" at its top left through the menu item Numbering > set, and save");
  addCommonOptions(cmd, options, kHostDir | kModule | kPassword | kPage | kReplaceInput);
  cmd->add_option("files", options.files, "INPUT.pdf [OUTPUT.pdf]")->expected(1, 2);
  cmd->callback([&] { action = [&] { return runNumber(options); }; });
}

}  // namespace tool
