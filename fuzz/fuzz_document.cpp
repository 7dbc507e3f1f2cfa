// Fuzzes whole documents: the input is opened as a PDF file in the host and,
// when it opens, every command of the plug-in runs on it, and the document is
// saved. A crash, a sanitizer report, an error frame left pushed, misuse the
// host noticed or a save that is not a PDF qpdf reads again is a finding; a
// document the host refuses, or a command that stops on a host error, is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/pages/pages.h"
#include "plugin/reports/reports.h"
#include "tool/linked_plugin.h"
#include "winapi/controls.h"

namespace {

namespace fs = std::filesystem;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// A folder of this process's own: drive C, the document and the settings.
const std::string& folder() {
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / ("qm-fuzz-document-" + std::to_string(::getpid()))).string();
    fs::create_directories(d + "/Docs");
    fs::create_directories(d + "/host/plug_ins/Quillmark");
    std::ofstream(d + "/host/plug_ins/Quillmark/ChangeFontSettings.ini")
        << "[global]\ncheck font 1=MS Gothic\nchange font=Arial\nadd Rect top=10\nadd Rect right=20\n";
    winapi::setHostFolder(d + "/host");
    return d;
  }();
  return dir;
}

void runEvery(host::Host& h) {
  check(h.chooseMenuItem("ADBE:set"));
  const hostapi::ExecuteProc procs[] = {&Change_freetext_font, &F_Export_annot, &Delete_apage_freetext,
                                        &Delete_no_annot_pages};
  for (hostapi::ExecuteProc proc : procs) {
    h.runCommand(proc, nullptr);
    check(h.counts().pushedFrames == 0);
    check(h.counts().openFiles == 0);
    check(h.counts().liveTexts == 0);
    check(h.misuse().none());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = folder();
  const std::string input = dir + "/Docs/in.pdf", saved = dir + "/out.pdf";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  bool wrote = false;
  {
    host::Host h;
    host::pdf::installPdfEntries(h);
    h.files().mapDrive('C', dir);
    hostapi::Document doc = nullptr;
    try {
      doc = host::pdf::openDocument(h, input);
    } catch (const host::HostError&) {
      return 0;  // refused: a clean outcome
    }
    std::int32_t pages = host::pdf::pageCount(h, doc);
    h.views().open(doc, pages, pages > 0 ? 0 : -1);
    check(h.loadStatic(tool::linkedPlugin()).ok());
    runEvery(h);
    try {
      host::pdf::saveDocument(h, doc, saved);
      wrote = true;
    } catch (const host::HostError&) {
    }
    h.views().close();
    h.shutdown();
    // Only the page in hand of a command without a frame that stopped may stay.
    host::Counts c = h.counts();
    c.heldPages = 0;
    check(c == host::Counts());
  }
  if (wrote) {
    // What was saved opens again.
    host::Host again;
    host::pdf::installPdfEntries(again);
    try {
      host::pdf::openDocument(again, saved);
    } catch (const host::HostError&) {
      check(false);
    }
  }
  return 0;
}
