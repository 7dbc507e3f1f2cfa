// Saves that fail or are cut short. With strace's fault injection each write,
// fsync, close, rename or link of a run fails in turn with "no space left" or
// an I/O error, once and from that call on; SIGKILL arrives at random moments
// of saving a large document; two runs save to one target at once. Each time
// the target is the old file byte for byte or a complete new one that qpdf
// checks clean, never missing; a failed save exits non-zero with one line and
// leaves no temporary file. A report file is never reported as written when a
// write of it failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

namespace fs = std::filesystem;

const char kOld[] = "the old target\n";

// Under the address sanitizer its runtime makes system calls of its own
// (writes to a pipe while it starts), which strace's injection counts too and
// which stop the program in the runtime: the injection tests need a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
bool skipInjection() { return kSanitized || std::system("strace -V >/dev/null 2>&1") != 0; }

// Runs argv (no shell) with both streams into files; returns the status.
qmtest::RunResult runArgv(const std::vector<std::string>& args, const std::string& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen((dir + "/out").c_str(), "w", stdout);
    std::freopen((dir + "/err").c_str(), "w", stderr);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  qmtest::RunResult r;
  r.status = qmtest::waitStatus(pid);
  r.out = qmtest::readFile(dir + "/out");
  r.err = qmtest::readFile(dir + "/err");
  return r;
}

// Whether the process has the save's temporary file in `folder` open (an
// unnamed file shows in /proc as "folder/#N (deleted)", a named one as its
// hidden name): the save has begun writing.
bool writingInto(pid_t pid, const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(folder + "/", 0) != 0) continue;
    std::string leaf = target.substr(folder.size() + 1);
    if (leaf.rfind("#", 0) == 0 || leaf.rfind(".qm-", 0) == 0) return true;
  }
  return false;
}

// Whether the child has ended (left to be reaped).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The lines that say what failed: not notes, not qpdf's warnings.
std::vector<std::string> errorLines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : qmtest::messageLines(err))
    if (line.rfind("quillmark: note: ", 0) != 0) out.push_back(line);
  return out;
}

class SaveFaults : public testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::makeTempDir("save-faults");
    fs::create_directories(dir + "/docs");
    qmtest::makePdf(dir + "/docs/in.pdf", qmtest::plainPages(3));
    input = qmtest::readFile(dir + "/docs/in.pdf");
  }
  void TearDown() override { fs::remove_all(dir); }

  // One run of the tool under strace with the fault; returns the run, and
  // whether strace injected anything.
  qmtest::RunResult faulted(const std::vector<std::string>& toolArgs, const std::string& call, const char* error, int n,
                            bool persistent, bool* injected) {
    std::string trace = dir + "/trace";
    std::vector<std::string> args = {
        "strace",
        "-f",
        "-qq",
        "-o",
        trace,
        "-e",
        "trace=" + call,
        "-e",
        "inject=" + call + ":error=" + error + ":when=" + std::to_string(n) + (persistent ? "+" : ""),
        qmtest::toolPath()};
    args.insert(args.end(), toolArgs.begin(), toolArgs.end());
    qmtest::RunResult r = runArgv(args, dir);
    *injected = qmtest::readFile(trace).find("(INJECTED)") != std::string::npos;
    return r;
  }

  std::string dir, input;
};

struct SyscallCase {
  const char* call;
  const char* error;
};
const SyscallCase kSaveCalls[] = {
    {"write", "ENOSPC"}, {"write", "EIO"},  {"fsync", "EIO"},     {"fsync", "ENOSPC"},
    {"close", "EIO"},    {"rename", "EIO"}, {"linkat", "ENOSPC"}, {"linkat", "EIO"},
};

TEST_F(SaveFaults, FailingWriteSyncCloseOrRenameKeepsOldOrWholeTarget) {
  if (skipInjection()) GTEST_SKIP() << "needs strace and a build without the sanitizers";
  int runs = 0, failedRuns = 0;
  for (bool incremental : {false, true})
    for (const SyscallCase& c : kSaveCalls)
      for (bool persistent : {false, true})
        for (int n = 1;; ++n) {
          SCOPED_TRACE(testing::Message() << (incremental ? "incremental " : "full ") << c.call << " " << c.error
                                          << (persistent ? " from call " : " at call ") << n);
          qmtest::writeFile(dir + "/docs/target.pdf", kOld);
          std::vector<std::string> args = {"number", dir + "/docs/in.pdf", dir + "/docs/target.pdf"};
          if (incremental) args.push_back("--incremental");
          bool injected = false;
          qmtest::RunResult r = faulted(args, c.call, c.error, n, persistent, &injected);
          // Every save makes each of these calls: the first one is always injected.
          if (n == 1) {
            ASSERT_TRUE(injected) << "strace injected nothing\n" << r.err;
          }
          ASSERT_LT(r.status, 128) << "ended by a signal\n" << r.err;
          ASSERT_TRUE(fs::exists(dir + "/docs/target.pdf")) << "the target went missing";
          std::string target = qmtest::readFile(dir + "/docs/target.pdf");
          if (r.status == 0) {
            EXPECT_EQ(qmtest::qpdfCheck(dir + "/docs/target.pdf"), 0);
            EXPECT_EQ(qmtest::readBack(dir + "/docs/target.pdf").annots.at(0).size(), 1u) << "not the new file";
          } else {
            EXPECT_EQ(target, kOld) << r.err;
            // Every write failing takes standard error with it: the line cannot be written.
            if (persistent && std::string(c.call) == "write")
              EXPECT_LE(errorLines(r.err).size(), 1u) << r.err;
            else
              EXPECT_EQ(errorLines(r.err).size(), 1u) << r.err;
            ++failedRuns;
          }
          EXPECT_EQ(qmtest::namesIn(dir + "/docs"), (std::vector<std::string>{"in.pdf", "target.pdf"}));
          EXPECT_EQ(qmtest::readFile(dir + "/docs/in.pdf"), input);
          ++runs;
          if (!injected) break;
          ASSERT_LT(n, 400);
        }
  std::printf("%d faulted saves, %d of them failed cleanly, the rest saved whole\n", runs, failedRuns);
  EXPECT_GT(failedRuns, 10);
}

// The contents export writes its report directly: a failed write is a host
// error the command shows, and the program never says it wrote the report
// unless every byte of it is there.
TEST_F(SaveFaults, AReportWhoseWriteFailedIsNeverReportedAsWritten) {
  if (skipInjection()) GTEST_SKIP() << "needs strace and a build without the sanitizers";
  std::vector<qmtest::FixturePage> pages(2);
  pages[0].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /RC (<p>one</p>) >>"};
  pages[1].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /RC (<p>two</p>) >>"};
  qmtest::makePdf(dir + "/docs/notes.pdf", pages);
  const std::string report = dir + "/docs/notes_annot_contens.txt";
  qmtest::RunResult clean = qmtest::runTool({"export-contents", dir + "/docs/notes.pdf"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string whole = qmtest::readFile(report);
  ASSERT_FALSE(whole.empty());
  int refused = 0, runs = 0;
  for (const char* call : {"write", "close"})
    for (bool persistent : {false, true})
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << call << (persistent ? " from call " : " at call ") << n);
        fs::remove(report);
        bool injected = false;
        qmtest::RunResult r =
            faulted({"export-contents", dir + "/docs/notes.pdf"}, call, "ENOSPC", n, persistent, &injected);
        if (n == 1) {
          ASSERT_TRUE(injected) << "strace injected nothing\n" << r.err;
        }
        ASSERT_LT(r.status, 128) << r.err;
        ++runs;
        bool claimed = r.status == 0 && r.out.find("notes_annot_contens.txt") != std::string::npos;
        if (claimed)
          EXPECT_EQ(qmtest::readFile(report), whole) << "reported as written, but not whole\n" << r.out << r.err;
        else
          ++refused;
        if (!injected) break;
        ASSERT_LT(n, 200);
      }
  std::printf("%d faulted report runs, %d not reported as written\n", runs, refused);
  EXPECT_GT(refused, 0);
}

// SIGKILL at random moments of saving a large document, full and
// incremental: the target is the old file or the whole new one, and no
// temporary file stays (an unnamed one vanishes with the process). The one
// moment no program can guard: killed between naming the finished file and
// renaming it, the process leaves the whole new file under its hidden name
// beside the old target.
TEST_F(SaveFaults, KilledAtRandomMomentsOfALargeSaveTheTargetIsOldOrWhole) {
  std::string make = "python3 '" + std::string(QM_SOURCE_DIR) + "/bench/make_pages.py' 4000 '" + dir + "/big.pdf'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string whole[2];
  long long took[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {"number", dir + "/big.pdf", dir + "/docs/whole.pdf"};
    if (i == 1) args.push_back("--incremental");
    auto t0 = std::chrono::steady_clock::now();
    qmtest::RunResult r = qmtest::runTool(args);
    took[i] = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.status, 0) << r.err;
    whole[i] = qmtest::readFile(dir + "/docs/whole.pdf");
    fs::remove(dir + "/docs/whole.pdf");
  }
  std::mt19937 random(14);
  int old = 0, complete = 0, named = 0;
  for (int run = 0; run < 40; ++run) {
    int kind = run % 2;
    SCOPED_TRACE(testing::Message() << (kind ? "incremental" : "full") << " run " << run);
    qmtest::writeFile(dir + "/docs/target.pdf", kOld);
    std::vector<std::string> args = {"number", dir + "/big.pdf", dir + "/docs/target.pdf"};
    if (kind) args.push_back("--incremental");
    // A random moment after the write began, up to about its end.
    std::uniform_int_distribution<long long> when(0, took[kind] / 2);
    pid_t pid = qmtest::startTool(args, qmtest::RunOptions(), dir + "/out", dir + "/err");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writingInto(pid, dir + "/docs") && !hasEnded(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(pid, SIGKILL);
    qmtest::waitStatus(pid);
    ASSERT_TRUE(fs::exists(dir + "/docs/target.pdf")) << "the target went missing";
    std::string target = qmtest::readFile(dir + "/docs/target.pdf");
    if (target == kOld) {
      ++old;
    } else {
      ++complete;
      // Whole: the same size as an uninterrupted save's and clean for qpdf.
      EXPECT_EQ(target.size(), whole[kind].size());
      EXPECT_EQ(qmtest::qpdfCheck(dir + "/docs/target.pdf"), 0);
    }
    std::vector<std::string> names = qmtest::namesIn(dir + "/docs");
    if (target == kOld && names.size() == 3 && names[0].rfind(".qm-", 0) == 0) {
      EXPECT_EQ(qmtest::readFile(dir + "/docs/" + names[0]), whole[kind]) << "a hidden file that is not the new one";
      fs::remove(dir + "/docs/" + names[0]);
      names.erase(names.begin());
      ++named;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"in.pdf", "target.pdf"}));
  }
  std::printf(
      "killed 40 times: %d left the old target (%d of them the new file named, not yet renamed), %d the whole new "
      "one\n",
      old, named, complete);
  // Most kills that kept the old target left nothing beside it.
  EXPECT_GT(old - named, named);
}

// Two runs saving to one target at once end with one complete file; a run
// reading the file another run is replacing reads the old or the new one.
TEST_F(SaveFaults, ConcurrentRunsOnOneTargetLeaveOneWholeFile) {
  std::string make = "python3 '" + std::string(QM_SOURCE_DIR) + "/bench/make_pages.py' 2000 '" + dir + "/big.pdf'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  fs::copy_file(dir + "/big.pdf", dir + "/docs/shared.pdf");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    qmtest::writeFile(dir + "/docs/target.pdf", kOld);
    pid_t a = qmtest::startTool({"number", dir + "/big.pdf", dir + "/docs/target.pdf"}, qmtest::RunOptions(),
                                dir + "/a.out", dir + "/a.err");
    pid_t b = qmtest::startTool({"remove-tagged", dir + "/big.pdf", dir + "/docs/target.pdf"}, qmtest::RunOptions(),
                                dir + "/b.out", dir + "/b.err");
    // A third run replaces the file a fourth one reads.
    pid_t c = qmtest::startTool({"number", "--replace-input", dir + "/docs/shared.pdf"}, qmtest::RunOptions(),
                                dir + "/c.out", dir + "/c.err");
    pid_t d = qmtest::startTool({"export-contents", dir + "/docs/shared.pdf"}, qmtest::RunOptions(), dir + "/d.out",
                                dir + "/d.err");
    EXPECT_EQ(qmtest::waitStatus(a), 0) << qmtest::readFile(dir + "/a.err");
    EXPECT_EQ(qmtest::waitStatus(b), 0) << qmtest::readFile(dir + "/b.err");
    EXPECT_EQ(qmtest::waitStatus(c), 0) << qmtest::readFile(dir + "/c.err");
    EXPECT_EQ(qmtest::waitStatus(d), 0) << "the reader met a half-replaced file: " << qmtest::readFile(dir + "/d.err");
    // One of the two, whole: numbered on every page, or not at all.
    EXPECT_EQ(qmtest::qpdfCheck(dir + "/docs/target.pdf"), 0);
    qmtest::Readback r = qmtest::readBack(dir + "/docs/target.pdf");
    ASSERT_EQ(r.pageCount, 2000);
    std::size_t first = r.annots[0].size();
    for (const auto& page : r.annots) ASSERT_EQ(page.size(), first) << "a mix of the two runs";
    EXPECT_EQ(qmtest::qpdfCheck(dir + "/docs/shared.pdf"), 0);
    fs::remove(dir + "/docs/shared_annot_contens.txt");
    std::vector<std::string> names = qmtest::namesIn(dir + "/docs");
    EXPECT_EQ(names, (std::vector<std::string>{"in.pdf", "shared.pdf", "target.pdf"}));
  }
}

}  // namespace
