// The Windows test host: loads plug_ins\Quillmark.api from beside itself the
// way the real host does (LoadLibraryA, GetProcAddress "PlugInMain"), runs the
// start-up, prints the menu tree, chooses "set" with no document, raises host
// errors inside InitCallback so that the jumps cross the DLL boundary, and
// unloads. One line per check; exit status 0 only when every check held.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "hostapi/handshake.h"

static_assert(sizeof(void*) == 4, "the Windows host is a 32-bit program, where the record layouts are checked");

namespace {

using Titles = std::vector<std::string>;

int gFailures = 0;

void check(bool held, const std::string& what) {
  std::printf("%s %s\n", held ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!held) ++gFailures;
}

std::string joined(const Titles& titles) {
  std::string out;
  for (const std::string& t : titles) out += (out.empty() ? "" : ", ") + t;
  return "{" + out + "}";
}

// plug_ins\Quillmark.api in the folder of this program.
std::string modulePath() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string path(self, n);
  std::size_t slash = path.find_last_of("\\/");
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "plug_ins\\Quillmark.api";
}

bool nothingHeld(const host::Host& h) { return h.counts() == host::Counts(); }

// The first call the fault plan made raise, or -1.
int faultIndex(const host::Host& h) {
  const std::vector<host::CallRecord>& log = h.log().records();
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].faulted) return static_cast<int>(i);
  return -1;
}

// Start-up, menu, "set" without a document, unload.
void startMenuAndUnload(const std::string& path) {
  host::Controls c;
  c.callLog = true;
  host::Host h(c);
  host::LoadResult r = h.loadModuleFile(path);
  check(r.plugInMain && r.pluginHandshakeVersion == hostapi::kHandshakeVersion,
        "PlugInMain answers handshake version 0x20000");
  check(r.handshake && r.setup && r.exportImport && r.init && r.hostErrorCode == 0,
        "handshake, setup, export/import and init all answer true");

  std::printf("%s", h.menus().tree().c_str());
  const Titles advanced = {"Accessibility", "Document Processing", "Numbering", "-", "Print Production", "Security"};
  check(h.menus().itemTitles("Advanced") == advanced,
        "Advanced holds Numbering at the marker's place: " + joined(h.menus().itemTitles("Advanced")));
  check(h.menus().itemTitles("ADBE:Numbering") == Titles{"set"},
        "Numbering holds only set: " + joined(h.menus().itemTitles("ADBE:Numbering")));

  std::size_t before = h.log().size();
  bool chosen = h.chooseMenuItem("ADBE:set");
  check(chosen && h.notes().shown().empty(), "set with no active document returns quietly, no note");
  check(h.log().size() == before + 1 && h.log().records().back().text() == "AcroView.activeDocView() -> null",
        "set asks for the active view and nothing else");

  h.shutdown();
  check(h.menus().itemTitles("ADBE:Numbering").empty() && h.menus().itemTitles("Advanced") == advanced,
        "unload takes set out, the submenu's entry stays");
  check(nothingHeld(h), "nothing held after unload");
}

// A host error at the k-th call of InitCallback, k = 1, 2, ... until a run
// meets none. The first call is made before the plug-in's frame and lands in
// the host's frame; the others land in the plug-in's handler, which answers
// false after releasing what it held.
void hostErrorsInsideInit(const std::string& path) {
  int inHostFrame = 0, inPluginHandler = 0, wrong = 0;
  bool clean = false;
  for (std::int64_t k = 1; k < 100 && !clean; ++k) {
    host::Controls c;
    c.callLog = true;
    c.fault.k = k;
    c.fault.phase = host::Phase::kInit;
    host::Host h(c);
    host::LoadResult r = h.loadModuleFile(path);
    int fault = faultIndex(h);
    if (r.init) {
      clean = fault < 0;
      if (!clean) ++wrong;
    } else if (!r.setup || fault < 0 || !h.notes().shown().empty() || h.frames().depth() != 0 ||
               h.menus().heldMenus() != 0 || h.menus().heldItems() != 0) {
      ++wrong;
    } else if (r.hostErrorCode != 0) {
      ++inHostFrame;
    } else {
      // Landed in the handler, which went on calling the host (its releases).
      if (fault + 1 < static_cast<int>(h.log().size()))
        ++inPluginHandler;
      else
        ++wrong;
    }
    h.shutdown();
    if (!nothingHeld(h)) ++wrong;
    if (wrong != 0) {
      std::printf("     fault at call %lld went wrong; call log:\n", static_cast<long long>(k));
      for (const host::CallRecord& call : h.log().records()) std::printf("       %s\n", call.text().c_str());
      break;
    }
  }
  check(wrong == 0 && clean, "every run of the fault sweep over InitCallback ended as expected");
  check(inHostFrame == 1, "a host error before the plug-in's frame lands in the host's frame");
  check(inPluginHandler >= 15, "host errors inside the frame land in the plug-in's handler across the DLL boundary (" +
                                   std::to_string(inPluginHandler) + " runs)");
}

// The system's exception-handler chain (the thread's list of handler
// registrations). A host built by a compiler that links its try blocks into it,
// as the real host's is, has registrations on the stack between the plug-in's
// setjmp and the raise; the jump must take them off the chain, or the chain is
// left pointing into dead stack.
struct HandlerRegistration {
  HandlerRegistration* next;
  void* handler;
};

extern "C" EXCEPTION_DISPOSITION __cdecl passOn(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
  return ExceptionContinueSearch;
}

// The chain's head is the first word of the thread's information block.
HandlerRegistration* handlerChain() {
  HandlerRegistration* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setHandlerChain(HandlerRegistration* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Stands for AcroView.menubarMenuByName, InitCallback's first call inside its
// frame: links a registration into the chain, as such a host's entry would,
// and raises with it still linked.
hostapi::Menu raiseUnderRegistration(hostapi::Menubar, const char*) {
  HandlerRegistration registration{handlerChain(), reinterpret_cast<void*>(&passOn)};
  setHandlerChain(&registration);
  host::raiseHostError(host::kErrGeneral);
}

void jumpOverHandlerRegistration(const std::string& path) {
  host::Host h;
  h.tables().implement<hostapi::EntryId::AcroView_menubarMenuByName>(&raiseUnderRegistration);
  HandlerRegistration* before = handlerChain();
  host::LoadResult r = h.loadModuleFile(path);
  bool chainRestored = handlerChain() == before;
  check(r.setup && !r.init && r.hostErrorCode == 0 && h.notes().shown().empty(),
        "a host error raised under a handler registration lands in the plug-in's handler");
  check(chainRestored, "the jump takes the skipped registration off the system's handler chain");
  h.shutdown();
  check(nothingHeld(h), "nothing held after that run");
}

// What the system's OutputDebugStringA hands a debugger: the exception
// DBG_PRINTEXCEPTION_C with the text's length and address, which a vectored
// handler sees before anyone else.
std::vector<std::string> gDebuggerLines;

LONG CALLBACK seeDebuggerLine(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  if (e->ExceptionCode == 0x40010006 && e->NumberParameters >= 2 && e->ExceptionInformation[1] != 0)
    gDebuggerLines.emplace_back(reinterpret_cast<const char*>(e->ExceptionInformation[1]));
  return EXCEPTION_CONTINUE_SEARCH;
}

// A table the host lacks: the handshake answers false after the debugger line
// (wsprintfA, OutputDebugStringA of the system).
void missingTable(const std::string& path) {
  host::Controls c;
  c.offers["PDMetadata"].present = false;
  host::Host h(c);
  gDebuggerLines.clear();
  void* handler = AddVectoredExceptionHandler(1, &seeDebuggerLine);
  host::LoadResult r = h.loadModuleFile(path);
  RemoveVectoredExceptionHandler(handler);
  check(r.plugInMain && !r.handshake && r.hostErrorCode == 0, "a missing table fails the handshake, no host error");
  check(gDebuggerLines == std::vector<std::string>{"failed on PDMetadata version 60000\n"},
        "the debugger sees one line, \"failed on PDMetadata version 60000\"" +
            std::string(gDebuggerLines.empty() ? " (it saw none)" : ""));
  h.shutdown();
  check(nothingHeld(h), "nothing held after the failed handshake");
}

}  // namespace

int main() {
  std::string path = modulePath();
  std::printf("module: %s\n", path.c_str());
  try {
    startMenuAndUnload(path);
    hostErrorsInsideInit(path);
    jumpOverHandlerRegistration(path);
    missingTable(path);
  } catch (const std::exception& e) {
    check(false, std::string("the host ran without an exception: ") + e.what());
  }
  std::printf("%s: %d check(s) failed\n", gFailures == 0 ? "PASS" : "FAIL", gFailures);
  return gFailures == 0 ? 0 : 1;
}
