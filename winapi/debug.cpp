// Stand-ins for the debugger output and the DLL entry's thread switch.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "winapi/controls.h"
#include "winapi/winapi.h"

namespace {
// Collects debugger text and counts thread-switch calls in process-wide state, which one mutex
// guards so that calls from several threads and the control functions below see it consistently.
std::mutex gLock;
std::string gSink;
bool gEcho = true;
int gDisableCount = 0;
}  // namespace

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE) {
  std::lock_guard<std::mutex> hold(gLock);
  ++gDisableCount;
  return FALSE;
}

extern "C" void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> hold(gLock);
  gSink += text;
  // Echoed while the lock is still held, so standard error shows the texts in the order the sink
  // stores them.
  if (gEcho) std::fputs(text, stderr);
}

extern "C" int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  // The system's version never writes more than 1024 bytes.
  constexpr int kMaxOutput = 1024;
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kMaxOutput, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length of the uncut text: 1500 characters give 1023 here, what was
  // stored before the terminator.
  return n < kMaxOutput ? n : kMaxOutput - 1;
}

namespace winapi {

std::string takeDebugOutput() {
  std::lock_guard<std::mutex> hold(gLock);
  std::string out;
  // Swapping under the lock reads and empties the sink in one step, so text added meanwhile by
  // another thread waits for the next take.
  out.swap(gSink);
  return out;
}

void setDebugEcho(bool on) {
  std::lock_guard<std::mutex> hold(gLock);
  gEcho = on;
}

int disableThreadLibraryCallsCount() {
  std::lock_guard<std::mutex> hold(gLock);
  return gDisableCount;
}

}  // namespace winapi
