// Running the quillmark command for the tool tests: in a chosen folder, as an
// ordinary user (through setpriv when the tests run as root), and starting it
// without waiting for it, for the signal test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace qmtest {

// The user the ordinary-user cases run as when the tests run as root.
constexpr const char* kOrdinaryUid = "65534";

struct RunOptions {
  std::string cwd;            // empty: the test's own
  bool ordinaryUser = false;  // not root: through setpriv when the tests are root
};

// The argument vector that starts the tool the way `options` asks.
inline std::vector<std::string> toolCommand(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv;
  if (options.ordinaryUser && ::geteuid() == 0)
    argv = {"/usr/bin/setpriv", std::string("--reuid=") + kOrdinaryUid, std::string("--regid=") + kOrdinaryUid,
            "--clear-groups"};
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
