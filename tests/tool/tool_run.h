// Running the quillmark command for the tool tests: in a chosen folder, as an
// ordinary user (through setpriv when the tests run as root), and starting it
// without waiting for it, for the signal test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace qmtest {

// The user the ordinary-user cases run as when the tests run as root.
constexpr const char* kOrdinaryUid = "65534";

// Where the cases that run as the ordinary user find the tool. The build tree
// may sit in a folder only root may enter (a clone in a home of mode 700, or
// in a mktemp -d folder), so the tool and its library are copied once into a
// folder of the system's temporary folder that every user may enter, removed
// at the end of the test program. When a folder on the way there cannot be
// searched by others, there is none and `why` says so in one line.
struct OrdinaryUserPlace {
  std::string dir;  // empty when there is none
  std::string tool;
  std::string why;
  OrdinaryUserPlace() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
      why = "no temporary folder: " + ec.message();
      return;
    }
    for (fs::path at = fs::absolute(temp, ec); !at.empty(); at = at.parent_path()) {
      struct stat info;
      if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
        why = "other users cannot enter " + at.string() + ", the way to the temporary folder";
        return;
      }
      if (at == at.root_path()) break;
    }
    std::string made = makeTempDir("ordinary");
    fs::path bin = fs::path(toolPath()).parent_path();
    for (const char* name : {"quillmark", "libqmwinapi.so"})
      if (fs::exists(bin / name)) fs::copy_file(bin / name, fs::path(made) / name, ec);
    fs::permissions(made, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    dir = made;
    tool = made + "/quillmark";
  }
  ~OrdinaryUserPlace() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  OrdinaryUserPlace(const OrdinaryUserPlace&) = delete;
  OrdinaryUserPlace& operator=(const OrdinaryUserPlace&) = delete;
};

inline const OrdinaryUserPlace& ordinaryUserPlace() {
  static OrdinaryUserPlace place;
  return place;
}

// Whether the tests run the ordinary-user cases: as root they need the
// place above (and setpriv); as another user they run as that user. When
// not, prints one line saying why and returns false.
inline bool canRunAsOrdinaryUser(const std::string& caseName) {
  if (::geteuid() != 0) return true;
  std::string why = ordinaryUserPlace().why;
  if (why.empty() && ::access("/usr/bin/setpriv", X_OK) != 0) why = "setpriv is missing (util-linux)";
  if (why.empty()) return true;
  std::printf("[ SKIPPED  ] %s: %s\n", caseName.c_str(), why.c_str());
  return false;
}

struct RunOptions {
  std::string cwd;            // empty: the test's own
  bool ordinaryUser = false;  // not root: through setpriv when the tests are root
};

// The argument vector that starts the tool the way `options` asks.
inline std::vector<std::string> toolCommand(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv;
  if (options.ordinaryUser && ::geteuid() == 0)
    argv = {"/usr/bin/setpriv", std::string("--reuid=") + kOrdinaryUid, std::string("--regid=") + kOrdinaryUid,
            "--clear-groups", ordinaryUserPlace().tool};
  else
    argv.push_back(toolPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Starts the tool with standard output and error into the files; returns its pid.
inline pid_t startTool(const std::vector<std::string>& args, const RunOptions& options, const std::string& outPath,
                       const std::string& errPath) {
  std::vector<std::string> command = toolCommand(args, options);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Exit status, or 128 + the signal that ended the process.
inline int waitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline RunResult runToolWith(const std::vector<std::string>& args, const RunOptions& options) {
  std::string dir = makeTempDir("run");
  RunResult r;
  r.status = waitStatus(startTool(args, options, dir + "/out", dir + "/err"));
  r.out = readAll(dir + "/out");
  r.err = readAll(dir + "/err");
  std::filesystem::remove_all(dir);
  return r;
}

// The lines of standard error that are not qpdf's warnings.
inline std::vector<std::string> messageLines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = err.substr(start, end - start);
    if (line.rfind("quillmark: warning: ", 0) != 0) lines.push_back(line);
  }
  if (start < err.size()) lines.push_back(err.substr(start));
  return lines;
}

// Names in a folder, sorted, hidden ones included.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qmtest
