// Shared test helpers: loading the plug-in either way, the leak checks every
// fixture ends with, and running the quillmark command.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/host.h"

namespace qmtest {

// How the plug-in reaches the host.
enum class Loader { kStatic, kModuleFile };
std::string loaderName(const testing::TestParamInfo<Loader>& info);

std::string modulePath();  // build/bin/plug_ins/Quillmark.api
std::string toolPath();    // build/bin/quillmark

host::LoadResult loadPlugin(host::Host& h, Loader loader);

// After unload: no frames pushed, no blocks, no holds on menus, items and
// pages, no update bracket open, and no misuse the host noticed.
void expectNothingHeld(const host::Host& h);

// Lines of the call log that start with the entry name ("AcroView.releaseMenu").
std::vector<std::string> callsOf(const host::Host& h, const std::string& entry);
// Index of the first call-log line containing `text` at or after `from`, or -1.
int findCall(const host::Host& h, const std::string& text, int from = 0);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the tool with the arguments (no shell); captures both streams.
RunResult runTool(const std::vector<std::string>& args);

// A fresh empty folder under the test temp dir, removed by the caller if wanted.
std::string makeTempDir(const std::string& tag);

}  // namespace qmtest
