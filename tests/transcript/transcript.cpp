// The transcript program: runs a table of small in-memory documents through
// every command procedure of the plug-in and writes, per case, the call log,
// the notes, the open dialog as shown, the final document, the report bytes
// and what is held; then a fault sweep per command. Built twice: natively
// with the linked plug-in, and for Windows, where it loads the module file
// and finds the command procedures through the module's symbol table. The two
// transcripts must be equal: what differs between the platforms is written
// as what it stands for. Lines "FAIL ..." are checks of results that failed;
// the exit status is 1 when there is one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/memdoc/memdoc.h"
#include "hostapi/entries.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "plugin/fontchange/fontchange.h"
#include "plugin/pages/pages.h"
#include "plugin/reports/reports.h"
#include "tool/linked_plugin.h"
#include "winapi/controls.h"

#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using hostapi::FixedRect;
using host::memdoc::Builder;

int gFailures = 0;
std::string gOut;

void line(const std::string& text) {
  gOut += text;
  gOut += '\n';
}

void check(bool held, const std::string& what) {
  if (!held) {
    ++gFailures;
    line("FAIL " + what);
  }
}

FixedRect box(int left, int bottom, int right, int top) {
  return FixedRect{hostapi::fixedFromInt(left), hostapi::fixedFromInt(top), hostapi::fixedFromInt(right),
                   hostapi::fixedFromInt(bottom)};
}

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

// --- the module: its procedures, however the platform finds them ---

using PathProc = hostapi::Path(HOSTAPI_CDECL*)();

struct Procedures {
  hostapi::ExecuteProc changeFont = nullptr;
  hostapi::ExecuteProc exportContents = nullptr;
  hostapi::ExecuteProc removeTagged = nullptr;
  hostapi::ExecuteProc deleteUnannotated = nullptr;
  PathProc openDialog = nullptr;
};

Procedures gProcs;
std::string gModulePath;  // Windows: the module file
fs::path gHostFolder;     // the folder that stands for the host executable's

#if defined(_WIN32)
std::string programFolder() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("no program path");
  std::string path(self, n);
  return path.substr(0, path.find_last_of("\\/") + 1);
}

// The address of a function of the module, from the COFF symbol table the
// unstripped module carries: its section's address plus its value.
std::uintptr_t symbolAddress(const std::vector<unsigned char>& image, HMODULE module, const std::string& name) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(image.at(at) | image.at(at + 1) << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::size_t pe = u32(0x3C);
  std::size_t sectionCount = u16(pe + 6), symbols = u32(pe + 12), symbolCount = u32(pe + 16);
  std::size_t sections = pe + 24 + u16(pe + 20);
  std::size_t strings = symbols + symbolCount * 18;
  for (std::size_t i = 0; i < symbolCount; ++i) {
    std::size_t at = symbols + i * 18;
    std::string symbol;
    if (u32(at) == 0) {
      for (std::size_t s = strings + u32(at + 4); image.at(s) != 0; ++s) symbol += static_cast<char>(image[s]);
    } else {
      for (std::size_t s = at; s < at + 8 && image[s] != 0; ++s) symbol += static_cast<char>(image[s]);
    }
    auto section = static_cast<std::int16_t>(u16(at + 12));
    if (symbol == "_" + name && section > 0 && static_cast<std::size_t>(section) <= sectionCount)
      return reinterpret_cast<std::uintptr_t>(module) + u32(sections + (section - 1) * 40 + 12) + u32(at + 8);
    i += image.at(at + 17);  // auxiliary records
  }
  throw std::runtime_error("the module has no symbol " + name);
}

void findProcedures() {
  gModulePath = programFolder() + "plug_ins\\Quillmark.api";
  gHostFolder = fs::path(programFolder());
  std::ifstream in(gModulePath, std::ios::binary);
  std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Mapped for the symbols' base; each case loads it again through the host.
  HMODULE module = LoadLibraryA(gModulePath.c_str());
  if (module == nullptr) throw std::runtime_error("cannot load " + gModulePath);
  gProcs.changeFont = reinterpret_cast<hostapi::ExecuteProc>(symbolAddress(image, module, "Change_freetext_font"));
  gProcs.exportContents = reinterpret_cast<hostapi::ExecuteProc>(symbolAddress(image, module, "F_Export_annot"));
  gProcs.removeTagged = reinterpret_cast<hostapi::ExecuteProc>(symbolAddress(image, module, "Delete_apage_freetext"));
  gProcs.deleteUnannotated =
      reinterpret_cast<hostapi::ExecuteProc>(symbolAddress(image, module, "Delete_no_annot_pages"));
  gProcs.openDialog = reinterpret_cast<PathProc>(symbolAddress(image, module, "Open_pdf_dialog"));
  // Kept mapped, so that every load of a case finds it at the same address.
}

host::LoadResult load(host::Host& h) { return h.loadModuleFile(gModulePath); }
#else
void findProcedures() {
  gProcs.changeFont = &Change_freetext_font;
  gProcs.exportContents = &F_Export_annot;
  gProcs.removeTagged = &Delete_apage_freetext;
  gProcs.deleteUnannotated = &Delete_no_annot_pages;
  gProcs.openDialog = &Open_pdf_dialog;
}

host::LoadResult load(host::Host& h) {
  winapi::setDebugEcho(false);
  winapi::setHostFolder(gHostFolder.string());
  return h.loadStatic(tool::linkedPlugin());
}
#endif

// --- the cases ---

enum class Command { kNumber, kChangeFont, kExport, kRemoveTagged, kDeleteUnannotated, kOpenDialog };

const char* commandName(Command c) {
  switch (c) {
    case Command::kNumber:
      return "number (menu item set)";
    case Command::kChangeFont:
      return "change-font";
    case Command::kExport:
      return "export-contents";
    case Command::kRemoveTagged:
      return "remove-tagged";
    case Command::kDeleteUnannotated:
      return "delete-unannotated-pages";
    case Command::kOpenDialog:
      return "open-dialog";
  }
  return "?";
}

struct Case {
  const char* name;
  Command command;
  bool swept;                           // the command's fault sweep runs on this case
  std::function<void(Builder&)> build;  // null: no document is open
  std::string settings;                 // the settings file's bytes; empty: none
  std::vector<std::optional<std::string>> answers;
  std::function<void(const std::string& document)> checks;
};

const std::string kPara = "<body><p style=\"font-family:Helvetica\">Hello</p></body>";
const std::string kCheckFont = "<body><p style=\"font-family:'MS Gothic'\">Check</p></body>";
const std::string kUtf16Para = std::string("\xFE\xFF\0<\0p\0>\0A\0<\0/\0p\0>", 18);
const std::string kSettings =
    "[global]\ncheck font 1=MS Gothic\nchange font=Arial\nadd Rect top=10\nout change text=1\nout error text=1\n";

// Four pages: FreeText annotations with rich text in a string, in a stream
// and in UTF-16, a stamp titled aPage, a pop-up, a link, and a page with none.
// With oddEntry, page 2's /Annots also holds an entry that is no dictionary.
void annotatedPages(Builder& b, bool oddEntry) {
  int p1 = b.page(box(0, 0, 612, 792));
  int p2 = b.page(box(0, 0, 300, 200));
  b.page(box(0, 0, 612, 792));
  int p4 = b.page(box(0, 0, 612, 792));
  b.annot(p1, "FreeText", box(100, 650, 300, 700), "aPage", "first", kPara);
  std::uint32_t kept = b.annot(p1, "FreeText", box(100, 500, 300, 550), "keep", "\xEF\xBC\xA1\xEF\xBC\xA2", kCheckFont);
  std::uint32_t popup = b.annot(p1, "Popup", box(300, 500, 400, 550));
  b.put(popup, "Parent", kept);
  b.annot(p2, "Text", box(10, 10, 30, 30), "note", "a note", "<p>note</p>");
  if (oddEntry) b.annot(p2, b.integer(7));
  std::uint32_t streamed = b.annot(p4, "FreeText", box(50, 50, 250, 90), "other", "utf16");
  b.put(streamed, "RC", b.stream(kUtf16Para));
  b.annot(p4, "Link", box(0, 0, 10, 10));
}

void annotatedDocument(Builder& b) { annotatedPages(b, true); }
// The removal and the deletion ask every entry's subtype without asking first
// whether it is an annotation: they get the pages without the odd entry.
void cleanDocument(Builder& b) { annotatedPages(b, false); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"numbering stamps every page", Command::kNumber, true,
               [](Builder& b) {
                 b.page(box(0, 0, 612, 792));
                 b.page(box(0, 0, 200, 100));
                 int p3 = b.page(box(0, 0, 612, 792));
                 b.annot(p3, "Text", box(10, 10, 20, 20), "note");
               },
               "", {}, [](const std::string& doc) {
                 for (const char* stamp : {"/Contents (1/3)", "/Contents (2/3)", "/Contents (3/3)"})
                   check(contains(doc, stamp), std::string("a stamp reads ") + stamp);
               }});
  c.push_back({"numbering without an active document", Command::kNumber, false, nullptr, "", {}, nullptr});
  c.push_back({"numbering a protected document", Command::kNumber, false,
               [](Builder& b) {
                 b.isProtected = true;
                 b.page(box(0, 0, 612, 792));
               },
               "", {}, nullptr});
  c.push_back({"font change with settings", Command::kChangeFont, true, &annotatedDocument, kSettings, {},
               [](const std::string& doc) { check(contains(doc, "Arial"), "a rich text names the change font"); }});
  c.push_back({"font change without a settings file", Command::kChangeFont, false, &annotatedDocument, "", {}, nullptr});
  c.push_back({"font change, settings in UTF-16 with a byte order mark", Command::kChangeFont, false, &annotatedDocument,
               std::string("\xFF\xFE[\0g\0l\0o\0b\0a\0l\0]\0\n\0c\0h\0a\0n\0g\0e\0 \0f\0o\0n\0t\0=\0T\0i\0m\0e\0s\0\n\0", 56),
               {}, [](const std::string& doc) { check(contains(doc, "Times"), "the UTF-16 settings file is read"); }});
  c.push_back({"export of the contents", Command::kExport, true, &annotatedDocument, "", {}, nullptr});
  c.push_back({"export of a protected document", Command::kExport, false,
               [](Builder& b) {
                 b.isProtected = true;
                 b.annot(b.page(box(0, 0, 612, 792)), "Text", box(1, 1, 2, 2), "t", "c");
               },
               "", {}, nullptr});
  c.push_back({"removal of the tagged stamps", Command::kRemoveTagged, true, &cleanDocument, "", {},
               [](const std::string& doc) { check(!contains(doc, "(aPage)"), "no annotation titled aPage is left"); }});
  c.push_back({"deletion of the pages without annotations", Command::kDeleteUnannotated, true, &cleanDocument, "", {},
               [](const std::string& doc) { check(!contains(doc, "page 4 "), "the empty page is gone"); }});
  c.push_back({"deletion without an active document", Command::kDeleteUnannotated, false, nullptr, "", {}, nullptr});
  c.push_back({"open dialog, a file chosen", Command::kOpenDialog, true, nullptr, "", {std::string("/C/Docs/other.pdf")},
               nullptr});
  c.push_back({"open dialog, cancelled", Command::kOpenDialog, false, nullptr, "", {std::nullopt}, nullptr});
  return c;
}

// --- one run ---

fs::path gScratch;
hostapi::Path gDialogResult = nullptr;
PathProc gDialogProc = nullptr;
void HOSTAPI_CDECL runOpenDialog(void*) { gDialogResult = gDialogProc(); }

fs::path settingsFile() { return gHostFolder / "plug_ins" / "Quillmark" / "ChangeFontSettings.ini"; }

void writeSettings(const std::string& bytes) {
  std::error_code ignored;
  fs::remove(settingsFile(), ignored);
  if (bytes.empty()) return;
  fs::create_directories(settingsFile().parent_path());
  std::ofstream out(settingsFile(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string heldText(const host::Host& h) {
  return h.counts() == host::Counts() ? "nothing" : h.counts().text();
}

struct Run {
  std::unique_ptr<host::Host> h;
  hostapi::Document doc = nullptr;
};

// Starts a host, loads the module, opens the case's document and runs its
// command, with the fault plan given. The log holds only the command's calls.
Run runCase(const Case& c, const host::FaultPlan& plan) {
  Run run;
  host::Controls controls;
  controls.callLog = true;
  run.h = std::make_unique<host::Host>(controls);
  host::Host& h = *run.h;
  host::memdoc::install(h);
  fs::remove_all(gScratch);
  fs::create_directories(gScratch / "Docs");
  h.files().mapDrive('C', gScratch.generic_string());
  writeSettings(c.settings);
  host::LoadResult r = load(h);
  if (!r.ok()) throw std::runtime_error("the module did not load");
  if (c.build) {
    Builder b;
    b.path = (gScratch / "Docs" / "case.pdf").generic_string();
    c.build(b);
    run.doc = host::memdoc::openWithView(h, std::move(b));
  }
  for (const auto& answer : c.answers) h.dialogs().answerOpen(answer);
  h.log().clear();
  h.controls.fault = plan;
  h.faults().resetInjected();
  gDialogResult = nullptr;
  gDialogProc = gProcs.openDialog;
  // The numbering is chosen through the menu; the host runs the others as it
  // runs an execute procedure.
  const hostapi::ExecuteProc procedures[] = {nullptr, gProcs.changeFont, gProcs.exportContents,
                                             gProcs.removeTagged, gProcs.deleteUnannotated, &runOpenDialog};
  if (c.command == Command::kNumber) {
    if (!h.chooseMenuItem("ADBE:set")) throw std::runtime_error("no menu item set");
  } else {
    h.runCommand(procedures[static_cast<int>(c.command)], nullptr);
  }
  h.controls.fault = host::FaultPlan();
  return run;
}

std::string reportFiles(host::Host& h) {
  std::string out;
  for (const std::string& file : h.files().openedFiles()) {
    std::ifstream in(fs::path(file), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out += "report " + h.files().independentText(file).value_or("(outside the drives)") + ", " +
           std::to_string(bytes.size()) + " bytes: " + escaped(bytes) + "\n";
  }
  return out;
}

void transcriptOf(const Case& c) {
  line("== " + std::string(c.name) + " [" + commandName(c.command) + "]");
  Run run = runCase(c, host::FaultPlan());
  host::Host& h = *run.h;
  const host::CommandOutcome& outcome = h.lastCommand();
  line("stopped by: " + (outcome.stopped() ? host::errorMessage(outcome.stopCode) : std::string("nothing")) +
       (outcome.reachedHost ? " (reached the host's frame)" : ""));
  line("calls:");
  for (const host::CallRecord& call : h.log().records()) line("  " + call.text());
  line("notes:");
  for (const std::string& note : h.notes().shown()) line("  " + escaped(note));
  for (const host::ShownOpenDialog& d : h.dialogs().openShown()) {
    line(std::string("dialog: record size ") +
         (d.recordSize == sizeof(hostapi::OpenDialogParams) ? "equals the platform's record size"
                                                            : std::to_string(d.recordSize)) +
         ", unnamed fields " + (d.zeroFieldsZero ? "zero" : "not zero") + ", title " +
         (d.title ? escaped(*d.title) : std::string("none")));
    for (const auto& f : d.filters) {
      std::string kinds;
      for (const auto& k : f.kinds) kinds += " " + escaped(k.extension);
      line("  filter " + (f.description ? escaped(*f.description) : std::string("none")) + ":" + kinds);
    }
  }
  if (c.command == Command::kOpenDialog) {
    const std::string* chosen = gDialogResult != nullptr ? h.dialogs().pathText(gDialogResult) : nullptr;
    line("chosen: " + (chosen != nullptr ? escaped(*chosen) : std::string("none")));
  }
  std::string document = run.doc != nullptr ? host::memdoc::dump(h, run.doc) : std::string();
  line("document:");
  if (run.doc == nullptr) line("  none open");
  gOut += document;
  gOut += reportFiles(h);
  line("held after the command: " + heldText(h));
  check(h.counts() == host::Counts(), std::string(c.name) + ": nothing held after the command");
  if (c.checks) c.checks(document);
  h.shutdown();
  line("held after unload: " + heldText(h));
  check(h.counts() == host::Counts(), std::string(c.name) + ": nothing held after unload");
}

// The command's k-th host call raises, for k = 1, 2, ... until a run meets
// no fault; once transient and once from that call on. One line per run.
void sweep(const Case& c) {
  line("== fault sweep: " + std::string(c.name) + " [" + commandName(c.command) + "]");
  for (bool persistent : {false, true}) {
    for (std::int64_t k = 1; k < 1000; ++k) {
      host::FaultPlan plan;
      plan.k = k;
      plan.code = host::kErrDamaged;
      plan.persistent = persistent;
      Run run = runCase(c, plan);
      host::Host& h = *run.h;
      if (h.faults().injected() == 0) break;
      std::string faulted;
      for (const host::CallRecord& call : h.log().records())
        if (call.faulted) {
          faulted = hostapi::entryInfo(call.id).name;
          break;
        }
      const std::vector<std::string>& notes = h.notes().shown();
      line(std::string(persistent ? "from " : "at ") + std::to_string(k) + " " + faulted + ": " +
           std::to_string(h.log().size()) + " calls, last note " +
           (notes.empty() ? std::string("none") : escaped(notes.back())) + "; held " + heldText(h));
      check(h.counts().pushedFrames == 0 && h.counts().openBrackets == 0,
            std::string(c.name) + ": frames and brackets closed after a fault at call " + std::to_string(k));
      h.shutdown();
    }
  }
}

// Where the scratch folder goes: the folder given, else a folder in memory
// where there is one (each report is synced to disk as it is closed, and the
// sweep writes hundreds), else the system's temporary folder.
fs::path scratchRoot(int argc, char** argv) {
  if (argc > 1) return fs::path(argv[1]);
#if !defined(_WIN32)
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
#endif
  return fs::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    findProcedures();
    std::random_device random;
    gScratch = scratchRoot(argc, argv) / ("qm-transcript-" + std::to_string(random()));
#if !defined(_WIN32)
    gHostFolder = gScratch / "host";
#endif
    std::vector<Case> all = cases();
    for (const Case& c : all) transcriptOf(c);
    for (const Case& c : all)
      if (c.swept) sweep(c);
  } catch (const std::exception& e) {
    line(std::string("FAIL the transcript stopped: ") + e.what());
    ++gFailures;
  }
  // Nothing stays behind: the scratch folder, and the settings file beside the program.
  std::error_code ignored;
  fs::remove(settingsFile(), ignored);
  fs::remove(settingsFile().parent_path(), ignored);  // only when empty
  if (!gScratch.empty()) fs::remove_all(gScratch, ignored);
  std::fwrite(gOut.data(), 1, gOut.size(), stdout);
  std::printf("%s: %d check(s) failed\n", gFailures == 0 ? "PASS" : "FAIL", gFailures);
  return gFailures == 0 ? 0 : 1;
}
