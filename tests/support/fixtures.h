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

// After unload: every count of the host is zero (no frames pushed, no
// blocks, no holds on menus, items and pages, no update bracket, file or
// text object open, and no misuse the host noticed).
void expectNothingHeld(const host::Host& h);

// The call log's records of one entry, in order.
std::vector<host::CallRecord> callsOf(const host::Host& h, hostapi::EntryId entry);
// Index of the first record of the entry at or after `from`, or -1.
int findCall(const host::Host& h, hostapi::EntryId entry, int from = 0);
// The notes the host showed.
inline const std::vector<std::string>& notes(const host::Host& h) { return h.notes().shown(); }

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the tool with the arguments (no shell); captures both streams.
RunResult runTool(const std::vector<std::string>& args);

// A fresh empty folder under the test temp dir, removed by the caller if wanted.
std::string makeTempDir(const std::string& tag);

// Sets the environment variable, or unsets it when `value` is null.
void setEnvironment(const char* name, const char* value);
// The environment variables named, as they were, put back when it goes: a
// test that chooses the host's ways (QM_PAGE_READER, QM_RECORDS) leaves them
// as it found them, also when an assertion ends it early.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::vector<std::string> names);
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name, value;
    bool set = false;
  };
  std::vector<Saved> saved_;
};

// A test in a fresh folder of its own, removed after it: its files by name
// and the names it holds (sorted), to see that no stray file stayed.
class FolderTest : public testing::Test {
 protected:
  explicit FolderTest(std::string tag) : tag_(std::move(tag)) {}
  void SetUp() override { dir = makeTempDir(tag_); }
  void TearDown() override;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::vector<std::string> folder() const;
  std::string dir;

 private:
  std::string tag_;
};

}  // namespace qmtest
