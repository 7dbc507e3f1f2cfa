// The settings file of the font change, for tests that need no host: where the
// folder that stands for the host executable's is, and writing the file in it.
// On Windows that folder is the test program's own; elsewhere a fresh
// temporary folder that the Windows stand-ins are pointed at.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "winapi/winapi.h"
#ifndef _WIN32
#include "winapi/controls.h"
#endif

namespace qmtest {

inline std::filesystem::path settingsHostFolder() {
#ifdef _WIN32
  char path[1024];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::filesystem::path(std::string(path, n)).parent_path();
#else
  // Made once per test program and removed when it ends.
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::random_device random;
      path = std::filesystem::temp_directory_path() /
             ("qmtest-host-" + std::to_string(random()) + std::to_string(random()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  winapi::setHostFolder(folder.path.string());
  return folder.path;
#endif
}

inline std::filesystem::path settingsFilePath() {
  return settingsHostFolder() / "plug_ins" / "Quillmark" / "ChangeFontSettings.ini";
}

// Writes the settings file with exactly these bytes.
inline void writeSettingsFile(const std::string& contents) {
  std::filesystem::path file = settingsFilePath();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline void removeSettingsFile() {
  std::error_code ignored;
  std::filesystem::remove(settingsFilePath(), ignored);
}

}  // namespace qmtest
