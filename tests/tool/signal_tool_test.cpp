// Signals while quillmark saves a large document, in full and incrementally:
// SIGINT, SIGTERM and SIGKILL while it opens and numbers, early in the write
// and late in it. Afterwards the target is the old file or the whole new one,
// never a part, and nothing else is in its folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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
  for (SignalledRun& run : runs) {
    std::vector<std::string> args = {"number", *dir + "/big.pdf", run.folder + "/target.pdf"};
    if (run.mode == 1) args.push_back("--incremental");
    run.pid = qmtest::startTool(args, {}, run.folder + ".out", run.folder + ".err");
  }
  Clock::time_point start = Clock::now();
  for (bool pending = true; pending && Clock::now() - start < std::chrono::seconds(60);) {
    pending = false;
    for (SignalledRun& run : runs) {
      if (run.sent) continue;
      pending = true;
      long long written = temporarySize(run.pid, run.folder);
      const long long size = static_cast<long long>(whole[run.mode]->size());
      bool due = false;
      if (run.moment == Moment::kBeforeTheWrite)
        due = Clock::now() - start > std::chrono::milliseconds(50) && written < 0;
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

}  // namespace
