// Signals while quillmark saves a large document, in full and incrementally:
// SIGINT, SIGTERM and SIGKILL while it opens and numbers, early in the write
// and late in it. Afterwards the target is the old file or the whole new one,
// never a part, and nothing else is in its folder. A batch told to stop
// stops its workers, and one whose worker was killed says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Large enough that the write takes a while (about 8 MB written), small
// enough that nine runs stay within a few seconds.
constexpr int kPages = 10000;
const char kOld[] = "the old target\n";

// Bytes written so far into the save's temporary file in `folder` (an unnamed
// file shows in /proc as "folder/#N (deleted)", a named one as its name), or
// -1 while it has none.
long long temporarySize(pid_t pid, const std::string& folder) {
  std::error_code ec;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(folder + "/", 0) != 0) continue;
    std::string leaf = target.substr(folder.size() + 1);
    if (leaf.rfind("#", 0) != 0 && leaf.rfind(".qm-", 0) != 0) continue;
    struct stat info;
    if (::stat(e.path().c_str(), &info) == 0) return info.st_size;
  }
  return -1;
}

class SaveSignals : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(qmtest::makeTempDir("signals"));
    std::string make = "python3 '" + std::string(QM_SOURCE_DIR) + "/bench/make_pages.py' " + std::to_string(kPages) +
                       " '" + *dir + "/big.pdf'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The whole new files, from runs that nothing interrupts.
    fs::create_directory(*dir + "/whole");
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args = {"number", *dir + "/big.pdf", *dir + "/whole/target.pdf"};
      if (i == 1) args.push_back("--incremental");
      qmtest::RunResult r = qmtest::runTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      whole[i] = new std::string(qmtest::readFile(*dir + "/whole/target.pdf"));
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir);
    delete dir;
    delete whole[0];
    delete whole[1];
  }
  static std::string* dir;
  static std::string* whole[2];  // full, incremental
};
std::string* SaveSignals::dir = nullptr;
std::string* SaveSignals::whole[2] = {nullptr, nullptr};

enum class Moment { kBeforeTheWrite, kEarlyInTheWrite, kLateInTheWrite };

struct SignalledRun {
  int signal;
  Moment moment;
  int mode;  // 0 full, 1 incremental
  std::string folder;
  pid_t pid = -1;
  bool sent = false;
  bool wrote = false;  // the temporary file was seen before the signal
  int attempts = 0;    // runs that ended before the moment came
};

const char* nameOf(Moment m) {
  return m == Moment::kBeforeTheWrite ? "before the write" : m == Moment::kEarlyInTheWrite ? "early" : "late";
}

TEST_F(SaveSignals, NoStrayFileAndTheTargetIsOldOrNew) {
  ASSERT_NE(whole[0], nullptr);
  ASSERT_NE(whole[1], nullptr);
  std::vector<SignalledRun> runs;
  for (int mode : {0, 1})
    for (int signal : {SIGINT, SIGTERM, SIGKILL})
      for (Moment m : {Moment::kBeforeTheWrite, Moment::kEarlyInTheWrite, Moment::kLateInTheWrite}) {
        SignalledRun run{signal, m, mode, *dir + "/run" + std::to_string(runs.size())};
        fs::create_directory(run.folder);
        qmtest::writeFile(run.folder + "/target.pdf", kOld);
        runs.push_back(run);
      }
  // All at once: each is signalled when its own save reaches the moment.
  auto start = [&](SignalledRun& run) {
    std::vector<std::string> args = {"number", *dir + "/big.pdf", run.folder + "/target.pdf"};
    if (run.mode == 1) args.push_back("--incremental");
    run.pid = qmtest::startTool(args, {}, run.folder + ".out", run.folder + ".err");
  };
  for (SignalledRun& run : runs) start(run);
  // On a busy machine a save can end between two looks: that run then
  // saved whole, and runs again, a few times at most.
  constexpr int kAttempts = 5;
  Clock::time_point started = Clock::now();
  for (bool pending = true; pending && Clock::now() - started < std::chrono::seconds(60);) {
    pending = false;
    for (SignalledRun& run : runs) {
      if (run.sent) continue;
      pending = true;
      int ended = 0;
      if (run.attempts < kAttempts && ::waitpid(run.pid, &ended, WNOHANG) == run.pid) {
        SCOPED_TRACE(run.folder + " ended before its moment");
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << qmtest::readFile(run.folder + ".err");
        EXPECT_EQ(qmtest::namesIn(run.folder), std::vector<std::string>{"target.pdf"});
        EXPECT_TRUE(qmtest::readFile(run.folder + "/target.pdf") == *whole[run.mode]);
        ++run.attempts;
        qmtest::writeFile(run.folder + "/target.pdf", kOld);
        start(run);
        continue;
      }
      long long written = temporarySize(run.pid, run.folder);
      const long long size = static_cast<long long>(whole[run.mode]->size());
      bool due = false;
      if (run.moment == Moment::kBeforeTheWrite)
        due = Clock::now() - started > std::chrono::milliseconds(50) && written < 0;
      else if (run.moment == Moment::kEarlyInTheWrite)
        due = written > size / 20;
      else
        due = written > size * 4 / 5;
      if (due) {
        run.wrote = written > 0;
        ::kill(run.pid, run.signal);
        run.sent = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (SignalledRun& run : runs) {
    SCOPED_TRACE(std::string(run.mode == 1 ? "incremental, " : "full, ") + strsignal(run.signal) + ", " +
                 nameOf(run.moment));
    if (!run.sent) ::kill(run.pid, SIGKILL);
    int status = qmtest::waitStatus(run.pid);
    EXPECT_TRUE(run.sent) << "the save never reached the moment";
    EXPECT_EQ(status, 128 + run.signal) << qmtest::readFile(run.folder + ".err");
    if (run.moment != Moment::kBeforeTheWrite) {
      EXPECT_TRUE(run.wrote);
    }
    EXPECT_EQ(qmtest::namesIn(run.folder), std::vector<std::string>{"target.pdf"});
    std::string target = qmtest::readFile(run.folder + "/target.pdf");
    EXPECT_TRUE(target == kOld || target == *whole[run.mode]) << "a partial target of " << target.size() << " bytes";
  }
}

// The processes whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Waits until `count` workers of the batch run (at most 20 s); returns them.
std::vector<pid_t> workersOf(pid_t batch, std::size_t count) {
  std::vector<pid_t> workers;
  for (Clock::time_point start = Clock::now(); Clock::now() - start < std::chrono::seconds(20);) {
    workers = childrenOf(batch);
    if (workers.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return workers;
}

// SIGTERM to a batch of large documents while its workers save: every worker
// is stopped before the batch ends, each target is its old file or the whole
// new one, the summary is printed and the batch dies of SIGTERM.
TEST_F(SaveSignals, ABatchToldToStopStopsItsWorkersAndDiesOfTheSignal) {
  ASSERT_NE(whole[0], nullptr);
  std::string out = *dir + "/batch-out";
  fs::create_directory(out);
  std::vector<std::string> args = {"number", "--jobs", "4", "--out-dir", out};
  for (int i = 0; i < 4; ++i) {
    std::string name = "big" + std::to_string(i) + ".pdf";
    fs::copy_file(*dir + "/big.pdf", *dir + "/" + name, fs::copy_options::overwrite_existing);
    qmtest::writeFile(out + "/" + name, kOld);
    args.push_back(*dir + "/" + name);
  }
  pid_t batch = qmtest::startTool(args, {}, *dir + "/batch.out", *dir + "/batch.err");
  std::vector<pid_t> workers = workersOf(batch, 4);
  ASSERT_EQ(workers.size(), 4u);
  // Until the first worker writes its target, so that the stop meets saves.
  for (Clock::time_point start = Clock::now(); Clock::now() - start < std::chrono::seconds(20);) {
    bool writing = false;
    for (pid_t w : workers) writing = writing || temporarySize(w, out) > 0;
    if (writing) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(batch, SIGTERM);
  int status = qmtest::waitStatus(batch);
  Clock::time_point ended = Clock::now();
  std::string err = qmtest::readFile(*dir + "/batch.err");
  EXPECT_EQ(status, 128 + SIGTERM) << err;
  for (pid_t w : workers) {
    while (alive(w) && Clock::now() - ended < std::chrono::seconds(1))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(alive(w)) << "worker " << w << " outlived the batch by a second";
  }
  EXPECT_NE(err.find("of 4 files ran"), std::string::npos) << err;
  EXPECT_NE(err.find("the batch was stopped by SIGTERM"), std::string::npos) << err;
  // The signal met saves under way: they stopped, not ran to their end.
  EXPECT_NE(err.find("  stopped by SIGTERM\n"), std::string::npos) << err;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    std::string name = "big" + std::to_string(i) + ".pdf";
    names.push_back(name);
    std::string target = qmtest::readFile(out + "/" + name);
    EXPECT_TRUE(target == kOld || target == *whole[0]) << name << ": a partial target of " << target.size() << " bytes";
  }
  EXPECT_EQ(qmtest::namesIn(out), names);
}

// A worker killed before it hands back its result is a failure that names
// the file and the signal; the batch goes on with the others and exits 1.
TEST_F(SaveSignals, AWorkerKilledBeforeItReportsFailsTheBatchNamingIt) {
  std::string out = *dir + "/killed-out";
  fs::create_directory(out);
  fs::copy_file(*dir + "/big.pdf", *dir + "/first.pdf", fs::copy_options::overwrite_existing);
  fs::copy_file(*dir + "/big.pdf", *dir + "/second.pdf", fs::copy_options::overwrite_existing);
  pid_t batch =
      qmtest::startTool({"number", "--jobs", "1", "--out-dir", out, *dir + "/first.pdf", *dir + "/second.pdf"}, {},
                        *dir + "/killed.out", *dir + "/killed.err");
  std::vector<pid_t> workers = workersOf(batch, 1);
  ASSERT_EQ(workers.size(), 1u);
  ::kill(workers[0], SIGKILL);
  int status = qmtest::waitStatus(batch);
  std::string err = qmtest::readFile(*dir + "/killed.err");
  EXPECT_EQ(status, 1) << err;
  std::istringstream lines(err);
  std::string line, firstRow, secondRow;
  while (std::getline(lines, line)) {
    if (line.rfind(*dir + "/first.pdf ", 0) == 0) firstRow = line;
    if (line.rfind(*dir + "/second.pdf ", 0) == 0) secondRow = line;
  }
  EXPECT_NE(firstRow.find("FAILED: the run ended on SIGKILL before it said how it went"), std::string::npos) << err;
  EXPECT_NE(secondRow.find(" ok"), std::string::npos) << err;
  EXPECT_NE(err.find("1 of 2 files ran; failed: " + *dir + "/first.pdf"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out + "/first.pdf"));
}

}  // namespace
