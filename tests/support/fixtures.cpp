/*
 * Connects tests to a host, to the tool as a separate process, and to the file system and
 * environment around them. A misuse handler is installed while the program's statics are
 * initialized, so individual tests need not register it. runTool sends the child's streams to
 * files in a folder from makeTempDir, then reads them back after the child ends. SavedEnvironment
 * restores through setEnvironment, whose null value means unset.
 */
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool/linked_plugin.h"

namespace qmtest {

namespace {
// Every host a test leaves with misuse nobody read fails that test.
void failOnUnreadMisuse(const std::vector<std::string>& seen) {
  ADD_FAILURE() << seen.size() << " misuse(s) the host recorded and no check read, the first: " << seen.front();
}
// The variable exists for its initializer: the comma operator makes the call, then yields true.
const bool kMisuseFails = (host::Misuse::setUnreadHandler(&failOnUnreadMisuse), true);
}  // namespace

std::string loaderName(const testing::TestParamInfo<Loader>& info) {
  return info.param == Loader::kStatic ? "Linked" : "ModuleFile";
}

std::string modulePath() { return std::string(QM_BIN_DIR) + "/plug_ins/Quillmark.api"; }
std::string toolPath() { return std::string(QM_BIN_DIR) + "/quillmark"; }

host::LoadResult loadPlugin(host::Host& h, Loader loader) {
  if (loader == Loader::kStatic) return h.loadStatic(tool::linkedPlugin());
  return h.loadModuleFile(modulePath());
}

void expectNothingHeld(const host::Host& h) {
  host::Counts counts = h.counts();
  EXPECT_EQ(counts, host::Counts()) << counts.text()
                                    << (h.misuse().none() ? std::string() : "; misuse: " + h.misuse().seen().front());
}

std::vector<host::CallRecord> callsOf(const host::Host& h, hostapi::EntryId entry) {
  std::vector<host::CallRecord> out;
  for (const host::CallRecord& r : h.log().records())
    if (r.id == entry) out.push_back(r);
  return out;
}

// To step through repeated calls, pass the last result plus one as `from`; a `from` at or past the
// end gives -1.
int findCall(const host::Host& h, hostapi::EntryId entry, int from) {
  const auto& records = h.log().records();
  for (int i = from; i < static_cast<int>(records.size()); ++i)
    if (records[static_cast<std::size_t>(i)].id == entry) return i;
  return -1;
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

RunResult runTool(const std::vector<std::string>& args) {
  std::string dir = makeTempDir("run");
  std::string outPath = dir + "/out", errPath = dir + "/err";
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string tool = toolPath();
    argv.push_back(tool.data());
    // execv takes pointers to writable chars, so the arguments are copied; `copy` and `tool` must
    // stay alive until the call, since argv only points into them.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream flushing inherited
    // from the test process, which would otherwise run twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus its number, as shells do: SIGABRT, 6, gives 134.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  std::filesystem::remove_all(dir);
  return r;
}

void FolderTest::TearDown() { std::filesystem::remove_all(dir); }

std::vector<std::string> FolderTest::folder() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so sorting lets tests compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string makeTempDir(const std::string& tag) {
  std::string base = std::filesystem::temp_directory_path().string() + "/qmtest-" + tag + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

void setEnvironment(const char* name, const char* value) {
  if (value == nullptr)
    ::unsetenv(name);
  else
    ::setenv(name, value, 1);
}

SavedEnvironment::SavedEnvironment(std::vector<std::string> names) {
  for (std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    // The flag keeps a variable set to empty text apart from an unset one; both store "".
    saved_.push_back({std::move(name), value != nullptr ? value : "", value != nullptr});
  }
}

SavedEnvironment::~SavedEnvironment() {
  for (const Saved& s : saved_) setEnvironment(s.name.c_str(), s.set ? s.value.c_str() : nullptr);
}

}  // namespace qmtest
