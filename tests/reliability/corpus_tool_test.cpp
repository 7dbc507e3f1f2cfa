// Every command of the quillmark program on every file of the corpus of real
// PDFs (damaged, encrypted and unusual ones among them), in parallel
// processes, each run within a time limit. Each run works, or fails with one
// clear line and a non-zero status; it never ends by a signal or hangs, a
// failed run leaves no file behind, and the input stays byte for byte as it
// was. The corpus folder is $QM_CORPUS_DIR, else the shared corpus beside the
// checkout; without it the test is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far above what any corpus file takes, even under the sanitizers.
constexpr auto kTimeLimit = std::chrono::seconds(120);

struct ToolCommand {
  const char* name;
  bool writesPdf;
};
const ToolCommand kCommands[] = {{"number", true},
                                 {"change-font", true},
                                 {"remove-tagged", true},
                                 {"delete-unannotated-pages", true},
                                 {"export-contents", false}};

struct Job {
  std::string file, command, folder, input;
  bool writesPdf = false;
  pid_t pid = -1;
  Clock::time_point started;
  int status = -1;
  bool timedOut = false;
};

// Exit status of qpdf --check on a file, opened with the password if any
// (an encrypted input is saved encrypted alike).
int checkWithPassword(const std::string& path, const std::string& password) {
  std::vector<std::string> args = {"qpdf", "--check", path};
  if (!password.empty()) args.insert(args.begin() + 1, "--password=" + password);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("qpdf", argv.data());
    ::_exit(127);
  }
  return qmtest::waitStatus(pid);
}

// The lines of standard error that say what failed: not notes, not warnings.
std::vector<std::string> errorLines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : qmtest::messageLines(err))
    if (line.rfind("quillmark: note: ", 0) != 0 && line.rfind("quillmark: ", 0) == 0) out.push_back(line);
  return out;
}

TEST(CorpusTool, EveryCommandWorksOrFailsWithOneLine) {
  bool explicitlyChosen = false;
  const std::string corpus = qmtest::corpusFolder(QM_DEFAULT_CORPUS_DIR, explicitlyChosen);
  if (!fs::is_directory(corpus)) {
    if (explicitlyChosen) FAIL() << "QM_CORPUS_DIR=" << corpus << " is not a folder";
    GTEST_SKIP() << "corpus folder " << corpus << " is absent; set QM_CORPUS_DIR=/path/to/corpus to run it";
  }
  const std::map<std::string, std::string> secret = qmtest::corpusPasswords(corpus);
  const std::string work = qmtest::makeTempDir("corpus-tool");
  const std::string hostDir = work + "/host";
  fs::create_directories(hostDir + "/plug_ins/Quillmark");
  qmtest::writeFile(hostDir + "/plug_ins/Quillmark/ChangeFontSettings.ini",
                    "[global]\ncheck font 1=MS Gothic\nchange font=Arial\nadd Rect top=10\nadd Rect right=20\n");

  std::vector<Job> jobs;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.path().extension() == ".pdf") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  for (const std::string& file : files)
    for (const ToolCommand& c : kCommands) {
      Job j;
      j.file = file;
      j.command = c.name;
      j.writesPdf = c.writesPdf;
      j.folder = work + "/" + std::to_string(jobs.size());
      fs::create_directories(j.folder);
      j.input = j.folder + "/" + file;
      fs::copy_file(corpus + "/" + file, j.input);
      jobs.push_back(j);
    }

  // Runs them, as many at once as there are processors.
  const std::size_t parallel = std::max(2u, std::thread::hardware_concurrency());
  std::size_t next = 0, running = 0;
  while (next < jobs.size() || running > 0) {
    while (running < parallel && next < jobs.size()) {
      Job& j = jobs[next++];
      std::vector<std::string> args = {j.command, j.input};
      if (j.writesPdf) args.push_back(j.folder + "/out.pdf");
      if (j.command == "change-font") args.insert(args.end(), {"--host-dir", hostDir});
      if (secret.count(j.file)) args.insert(args.end(), {"--password", secret.at(j.file)});
      j.pid = qmtest::startTool(args, qmtest::RunOptions(), work + "/" + std::to_string(&j - jobs.data()) + ".out",
                                work + "/" + std::to_string(&j - jobs.data()) + ".err");
      j.started = Clock::now();
      ++running;
    }
    bool reaped = false;
    for (Job& j : jobs) {
      if (j.pid <= 0) continue;
      int status = 0;
      pid_t done = ::waitpid(j.pid, &status, WNOHANG);
      if (done == 0 && Clock::now() - j.started > kTimeLimit) {
        ::kill(j.pid, SIGKILL);
        ::waitpid(j.pid, &status, 0);
        j.timedOut = true;
        done = j.pid;
      }
      if (done == j.pid) {
        j.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        j.pid = -1;
        --running;
        reaped = true;
      }
    }
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // What each file came to: worked with every command, or the first refusal.
  std::map<std::string, std::string> verdict;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    SCOPED_TRACE(j.file + " " + j.command);
    std::string err = qmtest::readFile(work + "/" + std::to_string(i) + ".err");
    EXPECT_FALSE(j.timedOut) << "still running after the time limit";
    EXPECT_LT(j.status, 128) << "ended by a signal\n" << err;
    EXPECT_EQ(qmtest::readFile(j.input), qmtest::readFile(corpus + "/" + j.file)) << "the input changed";
    std::vector<std::string> lines = errorLines(err);
    if (j.status == 0) {
      if (j.writesPdf) {
        ASSERT_TRUE(fs::exists(j.folder + "/out.pdf"));
        int check = checkWithPassword(j.folder + "/out.pdf", secret.count(j.file) ? secret.at(j.file) : "");
        EXPECT_TRUE(check == 0 || check == 3) << "qpdf --check " << check;
      }
      if (!verdict.count(j.file)) verdict[j.file] = "worked";
    } else {
      EXPECT_EQ(lines.size(), 1u) << err;
      // Nothing is left beside the input.
      EXPECT_EQ(qmtest::namesIn(j.folder), std::vector<std::string>{j.file});
      std::string reason = lines.empty() ? "(no line)" : lines.front();
      if (verdict[j.file].rfind("refused", 0) != 0) verdict[j.file] = "refused by " + j.command + ": " + reason;
    }
  }
  int worked = 0;
  for (const auto& [file, what] : verdict) {
    std::printf("%s: %s\n", file.c_str(), what.c_str());
    if (what == "worked") ++worked;
  }
  std::printf("%d files worked with every command, %zu were refused\n", worked, verdict.size() - worked);
  RecordProperty("worked", worked);
  RecordProperty("refused", static_cast<int>(verdict.size()) - worked);
  fs::remove_all(work);
}

}  // namespace
