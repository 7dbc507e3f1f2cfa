// Stand-in for the module path query: the program file as if it lay in the
// folder that stands for the host executable's.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "winapi/controls.h"
#include "winapi/winapi.h"

namespace {

std::mutex gLock;
std::string gHostFolder;  // empty: the folder of the running program
bool gFails = false;

// The running program's file, or empty when the system does not say.
std::string programFile() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size) {
  if (module != nullptr || filename == nullptr || size == 0) return 0;
  std::string path;
  try {
    std::lock_guard<std::mutex> hold(gLock);
    if (gFails) return 0;
    std::string program = programFile();
    std::size_t slash = program.rfind('/');
    if (program.empty() || slash == std::string::npos) return 0;
    std::string folder = gHostFolder.empty() ? program.substr(0, slash) : gHostFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    path = folder + (folder == "/" ? "" : "/") + program.substr(slash + 1);
  } catch (...) {
    return 0;
  }
  // As the system does: cut to size - 1, always terminated, and the full size
  // answered when cut.
  if (path.size() < size) {
    std::memcpy(filename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(filename, path.data(), size - 1);
  filename[size - 1] = '\0';
  return size;
}

namespace winapi {

void setHostFolder(const std::string& folder) {
  // The system always answers a full path, so a relative folder is taken from
  // the current one.
  std::string full = folder;
  std::error_code ignored;
  if (!folder.empty()) full = std::filesystem::absolute(folder, ignored).string();
  if (full.empty()) full = folder;
  std::lock_guard<std::mutex> hold(gLock);
  gHostFolder = full;
}

std::string hostFolder() {
  std::string program = programFile();
  std::lock_guard<std::mutex> hold(gLock);
  if (!gHostFolder.empty()) return gHostFolder;
  std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

void setModuleFileNameFails(bool fails) {
  std::lock_guard<std::mutex> hold(gLock);
  gFails = fails;
}

}  // namespace winapi
